#pragma once
#include "../SystemSound.h"

#include <QStringList>

class FakeSystemSound : public SystemSound {
public:
    void play(const QString& file, Skipped skipped = {}) override
    {
        m_played.append(file);
        if (!m_skip.isEmpty() && skipped)
            skipped(m_skip);
    }
    QStringList m_played;
    // When set, every sound is reported as skipped for this reason.
    QString m_skip;
};
