/*
 * Puts the sherpa-onnx voice-activity detector, configured through its Silero slot, behind
 * VoiceActivityDetector. create checks the library and the model file and builds the detector from
 * Config; callers then feed samples with acceptWaveform, may call flush, and drain finished speech
 * segments one at a time with popSegment. The destructor releases the detector through the same
 * function table.
 */
#include "SherpaVoiceDetector.h"

#include "SherpaOnnx.h"

#include <QFile>
#include <QFileInfo>

#include <exception>

using namespace SherpaOnnxApi;

std::unique_ptr<VoiceActivityDetector> SherpaVoiceDetector::create(const QString& modelPath, const Config& config, QString* error)
{
    auto fail = [&](const QString& why) -> std::unique_ptr<VoiceActivityDetector> {
        if (error)
            *error = why;
        return nullptr;
    };
    QString problem;
    const Functions* api = SherpaOnnx::api(&problem);
    if (!api)
        return fail(problem);
    const QFileInfo file(modelPath);
    if (!file.isFile() || file.size() == 0)
        return fail(QStringLiteral("VAD 模型不可用: ") + modelPath + (file.exists() ? ": 是空文件" : ": 不存在"));

    // model must outlive createVoiceActivityDetector because c.silero points into its bytes.
    const QByteArray model = QFile::encodeName(modelPath);
    VadModelConfig c {};
    c.silero = {model.constData(), config.threshold, config.minSilenceSeconds, config.minSpeechSeconds,
                config.windowSize, config.maxSpeechSeconds};
    c.sampleRate = config.sampleRate;
    c.numThreads = config.threads;
    c.provider = "cpu";
    c.debug = 0;
    // The second detector stays off: its model path is empty.
    c.second = {"", 0.5f, 0.25f, 0.5f, 256, 5.0f};

    const Vad* vad = nullptr;
    QString thrown;
    // onnxruntime throws on a model it cannot parse; the C API lets it through.
    try {
        vad = api->createVoiceActivityDetector(&c, config.bufferSeconds);
    } catch (const std::exception& e) {
        thrown = QString::fromLocal8Bit(e.what()).trimmed();
    } catch (...) {
        thrown = QStringLiteral("未知异常");
    }
    // A null detector without an exception still fails, with a generic reason in place of an
    // exception message.
    if (!vad)
        return fail(QStringLiteral("VAD 模型无法加载 (%1): %2").arg(modelPath, thrown.isEmpty() ? QStringLiteral("配置或文件不对") : thrown));
    return std::unique_ptr<VoiceActivityDetector>(new SherpaVoiceDetector(api, vad));
}

SherpaVoiceDetector::SherpaVoiceDetector(const Functions* api, const SherpaOnnxApi::Vad* vad)
    : m_api(api)
    , m_vad(vad)
{
}

SherpaVoiceDetector::~SherpaVoiceDetector()
{
    m_api->destroyVoiceActivityDetector(m_vad);
}

void SherpaVoiceDetector::acceptWaveform(const float* samples, int count)
{
    // A null pointer or a count of zero or less is dropped rather than passed to the library.
    if (samples && count > 0)
        m_api->vadAcceptWaveform(m_vad, samples, count);
}

void SherpaVoiceDetector::flush()
{
    m_api->vadFlush(m_vad);
}

// Copies the front segment's samples into *samples (cleared when it has none), frees that segment,
// then pops it. True means one segment was consumed, even when front returned null; passing null
// samples simply discards the segment.
bool SherpaVoiceDetector::popSegment(std::vector<float>* samples)
{
    if (m_api->vadEmpty(m_vad))
        return false;
    if (const SpeechSegment* s = m_api->vadFront(m_vad)) {
        if (samples) {
            if (s->samples && s->n > 0)
                samples->assign(s->samples, s->samples + s->n);
            else
                samples->clear();
        }
        m_api->destroySpeechSegment(s);
    }
    m_api->vadPop(m_vad);
    return true;
}
