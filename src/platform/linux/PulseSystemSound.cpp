#include "PulseSystemSound.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSoundEffect>
#include <QThread>
#include <QUrl>

PulseSystemSound::~PulseSystemSound()
{
    qDeleteAll(m_effects);
}

void PulseSystemSound::play(const QString& file)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || file.isEmpty())
        return;
    if (QThread::currentThread() == app->thread())
        playHere(file);
    else
        QMetaObject::invokeMethod(app, [this, file] { playHere(file); }, Qt::QueuedConnection);
}

void PulseSystemSound::playHere(const QString& file)
{
    if (!QFileInfo::exists(file))
        return;
    QSoundEffect*& effect = m_effects[file];
    if (!effect) {
        effect = new QSoundEffect;
        effect->setSource(QUrl::fromLocalFile(file));
    }
    // Loading is asynchronous; play() is remembered until the file is ready.
    effect->stop();
    effect->play();
}
