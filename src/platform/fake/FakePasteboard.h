#pragma once
#include "../Pasteboard.h"

#include <QMutex>

class FakePasteboard : public Pasteboard {
public:
    PasteboardContents save() override { QMutexLocker l(&m_mutex); return m_contents; }
    void restore(const PasteboardContents& c) override { QMutexLocker l(&m_mutex); m_contents = c; }
    void clear() override { QMutexLocker l(&m_mutex); m_contents = {}; }
    void setText(const QString& t) override
    {
        QMutexLocker l(&m_mutex);
        m_contents = {};
        m_contents.formats.append({QStringLiteral("text/plain"), t.toUtf8()});
    }
    QString text() override
    {
        QMutexLocker l(&m_mutex);
        for (const auto& f : m_contents.formats)
            if (f.first == QLatin1String("text/plain"))
                return QString::fromUtf8(f.second);
        return {};
    }
    // Test helper: put any format on the board.
    void put(const QString& mime, const QByteArray& data)
    {
        QMutexLocker l(&m_mutex);
        m_contents.formats.append({mime, data});
    }

private:
    QMutex m_mutex;
    PasteboardContents m_contents;
};
