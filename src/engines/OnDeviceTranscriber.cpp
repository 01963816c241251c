/*
 * Locates the on-device speech model, loads it once and turns float sample segments into cleaned
 * text. Every load and every recognition is posted to one serial queue, so preload() and
 * transcribe() never run the recognizer at the same time. m_loadLock also guards the recognizer,
 * factory and unpacker against the setters called from other threads. Loading prefers a plain
 * model folder; otherwise it decrypts the packaged blob into the runtime folder, builds the
 * recognizer and then deletes the decrypted files. Each raw result passes through stripAsrTags,
 * deLoop and looksLikeHotwordDump before it is returned.
 */
#include "OnDeviceTranscriber.h"

#include "ModelPackage.h"
#include "ScriptedRecognizer.h"
#include "SherpaOnnx.h"
#include "SherpaRecognizer.h"
#include "core/Log.h"
#include "platform/Platform.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>

namespace {
// Reads a string default by its Latin-1 name; the callers treat an empty result as unset and fall
// back to a built-in location.
QString setting(const char* key)
{
    return Platform::get().defaults().string(QString::fromLatin1(key));
}

QString supportDir()
{
    return Platform::get().paths().appSupportDir();
}

// Built once on first use from hotwords() with each term trimmed; duplicates collapse, so each
// term counts at most once in looksLikeHotwordDump.
const QSet<QString>& hotwordSet()
{
    static const QSet<QString> set = [] {
        QSet<QString> s;
        for (const QString& w : OnDeviceTranscriber::hotwords())
            s.insert(w.trimmed());
        return s;
    }();
    return set;
}
} // namespace

OnDeviceTranscriber::OnDeviceTranscriber()
    : m_asrQueue(QStringLiteral("xin.zentel.tavi.ondevice.asr"))
{
    // The default factory builds the recognizer from a folder, and the default unpacker decrypts
    // with the package key; tests swap both through the setters before the first load.
    m_factory = [](const QString& dir, QString* error) { return SherpaRecognizer::create(dir, error); };
    m_unpacker = [](const QString& package, const QString& dir, QString* error) {
        return ModelPackage::unpackAsr(package, ModelPackage::asrKey(), dir, error);
    };
}

OnDeviceTranscriber& OnDeviceTranscriber::shared()
{
    // Never destroyed: a recognition still running at exit must not hold the exit up.
    static auto* instance = new OnDeviceTranscriber;
    return *instance;
}

const QStringList& OnDeviceTranscriber::hotwords()
{
    static const QStringList list = {
        "Claude", "Claude Code", "Codex", "GPT", "ChatGPT", "DeepSeek", "Gemini", "Cursor", "Copilot", "LLM", "Agent",
        "prompt", "token", "embedding", "RAG", "Ollama", "Docker", "Kubernetes", "K8s", "Nginx", "Redis", "MySQL",
        "PostgreSQL", "MongoDB", "Linux", "Ubuntu", "Jetson", "frp", "SSH", "Python", "JavaScript", "TypeScript", "Java",
        "Kotlin", "Swift", "Go", "Rust", "Node.js", "npm", "pip", "React", "Vue", "FastAPI", "Flask", "Django", "API",
        "SDK", "CLI", "UI", "JSON", "SQL", "HTTP", "HTTPS", "URL", "Git", "GitHub", "GitLab", "Gitee", "VS Code", "Xcode",
        "Android", "iOS"};
    return list;
}

QString OnDeviceTranscriber::plainModelDir()
{
    const QString dir = setting("onDevicePlainModelDir");
    // The folder counts only if it holds the encoder file, so a setting that points at the wrong
    // place falls back to the encrypted package.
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
    if (!p.isEmpty())
        return p;
    const QString downloaded = supportDir() + "/silero_vad.onnx";
    if (QFileInfo(downloaded).isFile())
        return downloaded;
    // Nothing ever downloads the detector model: the copy shipped with the app serves.
    const QString shipped = SherpaOnnx::sileroModelPath();
    return shipped.isEmpty() ? downloaded : shipped;
}

QString OnDeviceTranscriber::runtimeDir()
{
    return supportDir() + "/.rt";
}

QString OnDeviceTranscriber::scriptedRecognizerPath()
{
    return qEnvironmentVariable("TAVI_SCRIPTED_RECOGNIZER");
}

bool OnDeviceTranscriber::modelAvailable()
{
    // The VAD model is required in every case, while a scripted recogniser needs nothing else.
    if (!QFileInfo(vadPath()).isFile())
        return false;
    if (!scriptedRecognizerPath().isEmpty())
        return true;
    return !plainModelDir().isEmpty() || QFileInfo(blobPath()).isFile();
}

void OnDeviceTranscriber::setRecognizerFactory(RecognizerFactory factory)
{
    // Taking the load lock keeps a swap from racing a load that is reading the factory on the
    // recognition queue.
    std::lock_guard lock(m_loadLock);
    m_factory = std::move(factory);
}

void OnDeviceTranscriber::setUnpacker(Unpacker unpacker)
{
    std::lock_guard lock(m_loadLock);
    m_unpacker = std::move(unpacker);
}

void OnDeviceTranscriber::preload()
{
    // Nothing is reported here; the outcome shows later through loadFailed() and ready().
    m_asrQueue.async([this] { loadIfNeeded(); });
}

bool OnDeviceTranscriber::loadFailed(QString* why) const
{
    // m_loadFailed is atomic and read without a lock; only the reason string needs m_reasonLock.
    if (!m_loadFailed)
        return false;
    if (why) {
        std::lock_guard lock(m_reasonLock);
        *why = m_failReason;
    }
    return true;
}

void OnDeviceTranscriber::loadIfNeeded()
{
    // Held for the whole load, so a second caller waits and then finds m_recognizer set. A failed
    // load leaves m_recognizer null, so every later call retries from scratch.
    std::lock_guard lock(m_loadLock);
    if (m_recognizer)
        return;
    // The reason is written before the flag under the same lock, so a reader that sees the flag
    // set then finds the reason.
    auto fail = [this](const QString& why) {
        std::lock_guard l(m_reasonLock);
        m_failReason = why;
        m_loadFailed = true;
    };
    if (!modelAvailable()) {
        Log::i(QStringLiteral("端上模型不在,跳过加载"));
        fail(QStringLiteral("端上模型不在"));
        return;
    }
    QElapsedTimer clock;
    clock.start();

    const QString scripted = scriptedRecognizerPath();
    const QString plain = plainModelDir();
    QString dir;
    bool fromPackage = false;
    // Source order: the plain folder first, then the package whenever there is no scripted
    // recogniser or the blob exists. With a scripted recogniser and no blob, dir stays empty.
    if (!plain.isEmpty()) {
        dir = plain;
        m_usingPlainBigModel = true;
        Log::i(QStringLiteral("端上用明文模型目录: ") + dir);
    } else if (scripted.isEmpty() || QFileInfo(blobPath()).isFile()) {
        dir = decryptModel();
        if (dir.isEmpty()) {
            Log::i(QStringLiteral("解密失败,端上不可用"));
            fail(QStringLiteral("模型解密失败"));
            return;
        }
        m_usingPlainBigModel = false;
        fromPackage = true;
    }

    QString error;
    // A scripted recogniser takes precedence over the factory even when a model folder was found.
    if (!scripted.isEmpty())
        m_recognizer = ScriptedRecognizer::fromFile(scripted, &error);
    else if (m_factory)
        m_recognizer = m_factory(dir, &error);
    else
        error = QStringLiteral("识别库未接入");
    m_ready = m_recognizer != nullptr;

    if (m_recognizer) {
        // m_loadFailed is cleared only on success, so an earlier failure stays visible until a
        // load works.
        m_loadFailed = false;
        if (fromPackage) {
            // Once the recognizer holds the model, the decrypted copy on disk is deleted and
            // m_decryptedDir is cleared, so a later decryptModel() unpacks again.
            QDir(runtimeDir()).removeRecursively();
            m_decryptedDir.clear();
            Log::i(QStringLiteral("端上模型明文已从磁盘清除(只在内存)"));
        }
    } else {
        Log::i(QStringLiteral("端上识别器创建失败: ") + error);
        fail(error);
    }
    Log::i(QStringLiteral("端上模型(解密+加载) %1 耗时 %2ms").arg(m_recognizer ? QStringLiteral("成功") : QStringLiteral("失败")).arg(clock.elapsed()));
}

QString OnDeviceTranscriber::decryptModel()
{
    // Reuses an earlier unpack while its folder still exists. It is called only from loadIfNeeded,
    // under m_loadLock.
    if (!m_decryptedDir.isEmpty() && QFileInfo(m_decryptedDir).isDir())
        return m_decryptedDir;
    const QString blob = blobPath();
    if (!QFileInfo(blob).isReadable()) {
        Log::i(QStringLiteral("找不到加密模型 blob"));
        return {};
    }
    const QString dir = runtimeDir();
    QString error;
    if (!m_unpacker(blob, dir, &error)) {
        Log::i(QStringLiteral("模型解密失败: ") + error);
        return {};
    }
    m_decryptedDir = dir;
    return dir;
}

void OnDeviceTranscriber::transcribe(std::vector<float> samples, Completion done)
{
    // The samples move into the task, so the caller keeps no shared buffer. A null completion is
    // skipped, but the text is still computed.
    m_asrQueue.async([this, samples = std::move(samples), done = std::move(done)] {
        const QString text = recognize(samples);
        if (done)
            done(text);
    });
}

QString OnDeviceTranscriber::recognize(const std::vector<float>& samples)
{
    // The load runs first, so the first segment may wait for decryption. Empty input then returns
    // empty text without calling the recognizer.
    loadIfNeeded();
    if (!m_recognizer || samples.empty())
        return {};
    // Tags are stripped before loop detection, so markup cannot break up a repeated run, and the
    // hotword check sees the shortened text.
    const QString text = stripAsrTags(m_recognizer->recognize(samples));
    const QString d = deLoop(text);
    if (d != text)
        Log::i(QStringLiteral("ASR 去复读: %1→%2字").arg(text.toUcs4().size()).arg(d.toUcs4().size()));
    if (Platform::get().defaults().boolOr(QStringLiteral("tavi_debug_text"), false))
        Log::i(QStringLiteral("ASR raw=「") + d + QStringLiteral("」"));
    // A result naming six or more hotwords is discarded as empty text.
    if (looksLikeHotwordDump(d)) {
        Log::i(QStringLiteral("ASR 热词泄漏拦截(命中≥6术语)→丢弃"));
        return {};
    }
    return d;
}

void OnDeviceTranscriber::cleanup()
{
    const QString dir = runtimeDir();
    if (QFileInfo::exists(dir))
        QDir(dir).removeRecursively();
    // Also clears m_decryptedDir, so the next decryptModel() unpacks afresh instead of returning a
    // deleted folder.
    m_decryptedDir.clear();
}

QString OnDeviceTranscriber::stripAsrTags(const QString& text)
{
    QString t = text;
    const QString marker = QStringLiteral("<asr_text>");
    // Keeps only the text after the last marker, then removes every remaining <...> span. For
    // example, "<|zh|><asr_text>你好<x>" gives "你好". A '<' with no later '>' stops the removal and
    // stays in the text.
    const qsizetype last = t.lastIndexOf(marker);
    if (last >= 0)
        t = t.mid(last + marker.size());
    for (;;) {
        const qsizetype open = t.indexOf(QLatin1Char('<'));
        if (open < 0)
            break;
        const qsizetype close = t.indexOf(QLatin1Char('>'), open + 1);
        if (close < 0)
            break;
        t.remove(open, close - open + 1);
    }
    return t.trimmed();
}

QString OnDeviceTranscriber::deLoop(const QString& text)
{
    // Works on code points, so a surrogate pair counts as one unit.
    const QList<uint> c = text.toUcs4();
    const qsizetype n = c.size();
    if (n < 8)
        return text;
    // Looks for the shortest block of 2 to 16 code points that repeats four times back to back,
    // and cuts the text right after its first copy. Example: "好的好的好的好的谢谢" has n=10 and maxL=3; at
    // L=2 and s=0 the block matches at 2, 4 and 6, so the result is "好的". Texts under 8 code
    // points are returned unchanged.
    const qsizetype maxL = std::min<qsizetype>(n / 3, 16);
    for (qsizetype L = 2; L <= maxL; ++L) {
        for (qsizetype s = 0; s <= n - 4 * L; ++s) {
            bool loops = true;
            for (qsizetype k = 1; k <= 3 && loops; ++k)
                for (qsizetype i = 0; i < L; ++i)
                    if (c[s + i] != c[s + k * L + i]) {
                        loops = false;
                        break;
                    }
            if (loops) {
                // Keeps the prefix before the loop plus one copy of the block and drops everything
                // after it.
                const QList<uint> head = c.mid(0, s + L);
                return QString::fromUcs4(reinterpret_cast<const char32_t*>(head.constData()), head.size());
            }
        }
    }
    return text;
}

bool OnDeviceTranscriber::looksLikeHotwordDump(const QString& text)
{
    int hits = 0;
    // Counts distinct terms found as case-sensitive substrings. A longer term also hits its parts,
    // so "JavaScript" counts for both "Java" and "JavaScript". Returns as soon as six are found.
    for (const QString& term : hotwordSet())
        if (!term.isEmpty() && text.contains(term) && ++hits >= 6)
            return true;
    return false;
}
