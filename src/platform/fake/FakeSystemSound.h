#pragma once
#include "../SystemSound.h"

#include <QStringList>

class FakeSystemSound : public SystemSound {
public:
    void play(const QString& file) override { m_played.append(file); }
    QStringList m_played;
};
