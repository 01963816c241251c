/*
 * Keeps clipboard contents as a list of (MIME type, bytes) formats in memory, every access under
 * one mutex so the code being tested and the test may use it from different threads. Text is held
 * as a single "text/plain" format in UTF-8. Saves and clears are counted and restores are
 * timestamped on a clock started when the object is made, so tests can check how often and when
 * the clipboard was touched.
 */
#pragma once
#include "../Pasteboard.h"

#include <QElapsedTimer>
#include <QMutex>
#include <atomic>

// A clipboard in memory. Tests make the owner fail to answer (m_failSave) or refuse our
// text (m_failSet), and read when restores happened.
class FakePasteboard : public Pasteboard {
public:
    PasteboardSave save(const PasteboardLimits& limits) override
    {
        QMutexLocker l(&m_mutex);
        ++m_saves;
        // A failing save returns an unsuccessful result carrying an error text; the attempt still
        // counts in m_saves.
        if (m_failSave)
            return {false, {}, {}, QStringLiteral("超时")};
        // Otherwise the contents are cut down by PasteboardFormats::fit to the caller's byte
        // limit.
        return PasteboardFormats::fit(m_contents, limits.maxBytes);
    }
    bool restore(const PasteboardContents& c) override
    {
        QMutexLocker l(&m_mutex);
        // The time, in milliseconds from m_clock, is taken before the contents are replaced.
        m_restores.append(m_clock.elapsed());
        m_contents = c;
        return true;
    }
    bool clear() override
    {
        QMutexLocker l(&m_mutex);
        ++m_clears;
        m_contents = {};
        return true;
    }
    bool setText(const QString& t) override
    {
        QMutexLocker l(&m_mutex);
        if (m_failSet)
            return false;
        // Setting text replaces every format with the one text format, as a fresh copy does.
        m_contents = {};
        m_contents.formats.append({QStringLiteral("text/plain"), t.toUtf8()});
        return true;
    }
    bool holdsText(const QString& t) override
    {
        QMutexLocker l(&m_mutex);
        // True only when the clipboard holds exactly that text and nothing else; an extra format,
        // such as one added with put(), makes it false.
        return m_contents.formats.size() == 1 && m_contents.formats.first().first == QLatin1String("text/plain")
            && m_contents.formats.first().second == t.toUtf8();
    }

    // Test helpers.
    QString text()
    {
        QMutexLocker l(&m_mutex);
        // The first text/plain format wins; empty when there is none.
        for (const auto& f : m_contents.formats)
            if (f.first == QLatin1String("text/plain"))
                return QString::fromUtf8(f.second);
        return {};
    }
    PasteboardContents contents()
    {
        QMutexLocker l(&m_mutex);
        return m_contents;
    }
    // Puts contents there as another program would (not counted as a restore).
    void copy(const PasteboardContents& c)
    {
        QMutexLocker l(&m_mutex);
        m_contents = c;
    }
    void put(const QString& mime, const QByteArray& data)
    {
        QMutexLocker l(&m_mutex);
        // Adds a format beside the existing ones without clearing them.
        m_contents.formats.append({mime, data});
    }
    // Milliseconds since this clipboard was made, one per restore().
    QList<qint64> restores()
    {
        QMutexLocker l(&m_mutex);
        return m_restores;
    }
    int clears()
    {
        QMutexLocker l(&m_mutex);
        return m_clears;
    }
    int saves()
    {
        QMutexLocker l(&m_mutex);
        return m_saves;
    }
    qint64 now() const { return m_clock.elapsed(); }

    std::atomic<bool> m_failSave = false;
    std::atomic<bool> m_failSet = false;

private:
    QMutex m_mutex;
    PasteboardContents m_contents;
    // The lambda starts the timer as the member is initialised, so restore times and now() count
    // from construction.
    QElapsedTimer m_clock = [] { QElapsedTimer t; t.start(); return t; }();
    QList<qint64> m_restores;
    int m_clears = 0;
    int m_saves = 0;
};
