#pragma once
#include "../KeySynth.h"

#include <QList>
#include <QMutex>

class FakeKeySynth : public KeySynth {
public:
    struct Posted {
        int keyCode;
        bool down;
        quint64 flags;
        /* Default equality lets a test compare a whole list of expected events at once. */
        bool operator==(const Posted&) const = default;
    };
    bool available() override { return m_available; }
    bool post(int keyCode, bool down, quint64 flags) override
    {
        /* When unavailable the event is refused and not recorded. */
        if (!m_available)
            return false;
        QMutexLocker l(&m_mutex);
        m_posted.append({keyCode, down, flags});
        return true;
    }
    QList<Posted> posted() const { QMutexLocker l(&m_mutex); return m_posted; }
    void reset() { QMutexLocker l(&m_mutex); m_posted.clear(); }
    bool m_available = true;

private:
    mutable QMutex m_mutex;
    QList<Posted> m_posted;
};
