#pragma once
#include "../SystemSound.h"

#include <QHash>

class QSoundEffect;

// Short sounds through QSoundEffect on the application thread; one effect per file is
// kept so a repeated chime does not reload it.
class PulseSystemSound : public SystemSound {
public:
    ~PulseSystemSound() override;
    void play(const QString& file) override;

private:
    void playHere(const QString& file);
    QHash<QString, QSoundEffect*> m_effects;
};
