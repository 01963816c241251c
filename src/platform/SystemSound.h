#pragma once
#include <QString>

#include <functional>

class SystemSound {
public:
    // Why a sound was not played (the audio server did not answer, an unreadable file);
    // called at most once, on any thread.
    using Skipped = std::function<void(const QString& why)>;
    virtual ~SystemSound() = default;
    // Plays a sound file without waiting for it; does nothing when unsupported.
    virtual void play(const QString& file, Skipped skipped = {}) { (void)file; (void)skipped; }
};
