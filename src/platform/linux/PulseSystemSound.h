#pragma once
#include "../SystemSound.h"

#include <QHash>
#include <QPointer>
#include <QSoundEffect>

// Short sounds through QSoundEffect on the application thread; one effect per file is
// kept so a repeated chime does not reload it. The effects belong to the application
// object: the audio backend goes away with it, and so must they.
class PulseSystemSound : public SystemSound {
public:
    ~PulseSystemSound() override;
    void play(const QString& file) override;

private:
    void playHere(const QString& file);
    QHash<QString, QPointer<QSoundEffect>> m_effects;
};
