#include "OnDeviceTranscriber.h"

#include "core/Log.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFileInfo>

namespace {
QString setting(const char* key)
{
    return Platform::get().defaults().string(QString::fromLatin1(key));
}

QString supportDir()
{
    return Platform::get().paths().appSupportDir();
}
} // namespace

OnDeviceTranscriber& OnDeviceTranscriber::shared()
{
    static OnDeviceTranscriber instance;
    return instance;
}

QString OnDeviceTranscriber::plainModelDir()
{
    const QString dir = setting("onDevicePlainModelDir");
    if (dir.isEmpty() || !QFileInfo::exists(dir + "/encoder.int8.onnx"))
        return {};
    return dir;
}

QString OnDeviceTranscriber::blobPath()
{
    const QString p = setting("onDeviceBlobPath");
    return p.isEmpty() ? supportDir() + "/tavi-asr.bin" : p;
}

QString OnDeviceTranscriber::vadPath()
{
    const QString p = setting("onDeviceVadPath");
    return p.isEmpty() ? supportDir() + "/silero_vad.onnx" : p;
}

QString OnDeviceTranscriber::runtimeDir()
{
    return supportDir() + "/.rt";
}

bool OnDeviceTranscriber::modelAvailable()
{
    return (!plainModelDir().isEmpty() || QFileInfo(blobPath()).isFile()) && QFileInfo(vadPath()).isFile();
}

void OnDeviceTranscriber::preload()
{
    // The recogniser arrives with the on-device engine; until then there is nothing to load.
    Log::i(QStringLiteral("端上模型加载尚不可用"));
}

void OnDeviceTranscriber::cleanup()
{
    const QString dir = runtimeDir();
    if (QFileInfo::exists(dir))
        QDir(dir).removeRecursively();
}
