/*
 * Puts the sherpa-onnx offline recogniser, set up for a Qwen3-ASR model, behind SpeechRecognizer.
 * create checks the shared library and the model folder, fills the complete
 * OfflineRecognizerConfig and builds the recogniser; recognize then runs one short-lived stream
 * per segment. Library calls that may throw go through guarded, so a C++ exception becomes a
 * message instead of leaving through the C API.
 */
#include "SherpaRecognizer.h"

#include "SherpaOnnx.h"

#include "core/Log.h"

#include <QFile>
#include <QFileInfo>

#include <climits>
#include <exception>

namespace {
using namespace SherpaOnnxApi;

// onnxruntime throws on a model file it cannot parse, and the C API lets the exception
// through: uncaught, it would end the process.
template <typename F>
bool guarded(F&& call, QString* what)
{
    // Returns true only when the call finished; on an exception *what gets its trimmed message, or
    // a fixed text for an exception not derived from std::exception.
    try {
        call();
        return true;
    } catch (const std::exception& e) {
        *what = QString::fromLocal8Bit(e.what()).trimmed();
    } catch (...) {
        *what = QStringLiteral("未知异常");
    }
    return false;
}

// What is wrong with the model folder before the library sees it; empty when nothing.
QString checkModelDir(const QString& dir)
{
    // Files are checked in this order and the first problem is returned; a zero-byte file is
    // rejected here rather than inside onnxruntime.
    for (const char* name : {"conv_frontend.onnx", "encoder.int8.onnx", "decoder.int8.onnx"}) {
        const QFileInfo file(dir + "/" + QLatin1String(name));
        if (!file.isFile())
            return file.filePath() + ": 不存在";
        if (file.size() == 0)
            return file.filePath() + ": 是空文件";
    }
    if (!QFileInfo(dir + "/tokenizer").isDir())
        return dir + "/tokenizer: 不是目录";
    return {};
}
} // namespace

std::unique_ptr<SpeechRecognizer> SherpaRecognizer::create(const QString& modelDir, QString* error)
{
    auto fail = [&](const QString& why) -> std::unique_ptr<SpeechRecognizer> {
        if (error)
            *error = why;
        return nullptr;
    };
    QString problem;
    const Functions* api = SherpaOnnx::api(&problem);
    if (!api)
        return fail(problem);
    problem = checkModelDir(modelDir);
    if (!problem.isEmpty())
        return fail(QStringLiteral("识别模型不可用: ") + problem);

    // These buffers own the bytes the config points at and must live until createOfflineRecognizer
    // returns, which they do as locals of create.
    const QByteArray convFrontend = QFile::encodeName(modelDir + "/conv_frontend.onnx");
    const QByteArray encoder = QFile::encodeName(modelDir + "/encoder.int8.onnx");
    const QByteArray decoder = QFile::encodeName(modelDir + "/decoder.int8.onnx");
    const QByteArray tokenizer = QFile::encodeName(modelDir + "/tokenizer");
    const char* none = "";

    // Value-initialisation zeroes every field; the assignments below give each unused model family
    // empty-string paths, so qwen3Asr is the only family with files.
    OfflineRecognizerConfig c {};
    // The 16000 sample rate matches the rate recognize passes with every waveform.
    c.feat = {16000, 80};
    OfflineModelConfig& m = c.model;
    m.transducer = {none, none, none};
    m.paraformer = {none};
    m.nemoCtc = {none};
    m.whisper = {none, none, none, none, 0, 0, 0};
    m.tdnn = {none};
    m.tokens = none;
    m.numThreads = 4;
    m.debug = 0;
    m.provider = "cpu";
    m.modelType = none;
    m.modelingUnit = "cjkchar";
    m.bpeVocab = none;
    m.teleSpeechCtc = none;
    m.senseVoice = {none, none, 0};
    m.moonshine = {none, none, none, none, none};
    m.fireRedAsr = {none, none};
    m.dolphin = {none};
    m.zipformerCtc = {none};
    m.canary = {none, none, none, none, 0};
    m.wenetCtc = {none};
    m.omnilingual = {none};
    m.medAsr = {none};
    m.funAsrNano = {none, none, none, none, none, none, 0, 0.0f, 0.0f, 0, none, 0, none};
    m.fireRedAsrCtc = {none};
    // The four paths point into the buffers above; the numbers fill maxTotalLen, maxNewTokens,
    // temperature, topP and seed in Qwen3AsrModel's field order.
    m.qwen3Asr = {convFrontend.constData(), encoder.constData(), decoder.constData(), tokenizer.constData(),
                  512, 128, 1e-6f, 0.8f, 42, none};
    m.cohereTranscribe = {none, none, none, 0, 0};
    c.lm = {none, 1.0f};
    c.decodingMethod = "greedy_search";
    c.maxActivePaths = 4;
    c.hotwordsFile = none;
    c.hotwordsScore = 1.5f;
    c.ruleFsts = none;
    c.ruleFars = none;
    c.blankPenalty = 0.0f;
    c.homophoneReplacer = {none, none, none};

    const OfflineRecognizer* recognizer = nullptr;
    QString thrown;
    // Two distinct failures: an exception carries its message, while a plain null return gets only
    // a generic reason.
    if (!guarded([&] { recognizer = api->createOfflineRecognizer(&c); }, &thrown))
        return fail(QStringLiteral("识别模型无法加载 (%1): %2").arg(modelDir, thrown));
    if (!recognizer)
        return fail(QStringLiteral("识别模型无法加载 (%1): 配置或文件不对").arg(modelDir));
    return std::unique_ptr<SpeechRecognizer>(new SherpaRecognizer(api, recognizer));
}

// Takes ownership of recognizer; the destructor frees it through the same function table.
SherpaRecognizer::SherpaRecognizer(const Functions* api, const OfflineRecognizer* recognizer)
    : m_api(api)
    , m_recognizer(recognizer)
{
}

SherpaRecognizer::~SherpaRecognizer()
{
    m_api->destroyOfflineRecognizer(m_recognizer);
}

QString SherpaRecognizer::recognize(const std::vector<float>& samples)
{
    // Nothing reaches the library for an empty segment or one whose length does not fit the
    // int32_t count, for example 3e9 samples.
    if (samples.empty() || samples.size() > size_t(INT32_MAX))
        return {};
    const OfflineStream* stream = m_api->createOfflineStream(m_recognizer);
    if (!stream)
        return {};
    QString text;
    QString thrown;
    guarded([&] {
        m_api->acceptWaveformOffline(stream, 16000, samples.data(), int32_t(samples.size()));
        m_api->decodeOfflineStream(m_recognizer, stream);
        if (const OfflineRecognizerResult* r = m_api->getOfflineStreamResult(stream)) {
            if (r->text)
                text = QString::fromUtf8(r->text);
            m_api->destroyOfflineRecognizerResult(r);
        }
    }, &thrown);
    // The stream is destroyed whether or not the guarded block threw; after an exception the error
    // is logged and whatever text had been set is returned, usually empty.
    m_api->destroyOfflineStream(stream);
    if (!thrown.isEmpty())
        Log::i(QStringLiteral("ASR 识别出错: ") + thrown);
    return text;
}
