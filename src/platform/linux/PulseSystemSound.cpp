#include "PulseSystemSound.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>
#include <QUrl>

PulseSystemSound::~PulseSystemSound()
{
    for (const QPointer<QSoundEffect>& e : std::as_const(m_effects))
        delete e.data();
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
    QPointer<QSoundEffect>& effect = m_effects[file];
    if (!effect) {
        effect = new QSoundEffect(QCoreApplication::instance());
        effect->setSource(QUrl::fromLocalFile(file));
    }
    // Loading is asynchronous; play() is remembered until the file is ready.
    effect->stop();
    effect->play();
}
