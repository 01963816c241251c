#pragma once
#include "VoiceActivityDetector.h"
#include "VoiceSession.h"

#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// One on-device utterance as the capture thread, the two queues and the main thread see it.
struct OnDeviceUtterance {
    quint64 id = 0;
    VoiceSession::Callbacks callbacks; // called on the main thread only
    // Completed, failed, cancelled or superseded: every late result is dropped.
    std::atomic<bool> done{false};
    // Nobody listens any more (cancelled or superseded): nothing queued to the main thread is delivered.
    std::atomic<bool> dropped{false};
    std::mutex lock; // guards the two lists below, held only to copy or append
    std::vector<float> allSamples;
    QStringList confirmed;
    std::unique_ptr<VoiceActivityDetector> vad; // used on the processing queue only

    // The one terminal path that wins; every other one finds it taken.
    bool claim()
    {
        bool expected = false;
        return done.compare_exchange_strong(expected, true);
    }
    void drop()
    {
        done = true;
        dropped = true;
    }
    QString joined()
    {
        std::lock_guard l(lock);
        return confirmed.join(QLatin1Char(' '));
    }
};
