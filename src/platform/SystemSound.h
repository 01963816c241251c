#pragma once
#include <QString>

class SystemSound {
public:
    virtual ~SystemSound() = default;
    // Plays a sound file without blocking; does nothing when unsupported.
    virtual void play(const QString& file) { (void)file; }
};
