/*
 * Runs the optional on-device polish: a llama-server child on port m_port, driven from one worker
 * thread that owns the process, the network manager and every job. A polish request is turned into
 * a Job that starts the server when needed. The job polls /health until the server is ready or the
 * time limit passes, checks that the port belongs to the child, and then posts the chat request.
 * When the model ships as an encrypted blob, it is decrypted off the worker under m_fileLock to a
 * runtime file. That plaintext is removed once the server has loaded it. m_epoch, bumped by stop,
 * invalidates every launch and job still under way.
 */
#include "OnDevicePolisher.h"

#include "ListeningPort.h"
#include "ModelPackage.h"
#include "PolishGuards.h"

#include "core/Dispatch.h"
#include "core/Log.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// Settings keys: the GGUF, blob and server keys name override paths; the last two hold version
// numbers that decide when the blob is decrypted again.
const QString kGgufKey = QStringLiteral("tavi_polish_gguf");
const QString kBlobKey = QStringLiteral("tavi_polish_blob");
const QString kServerKey = QStringLiteral("tavi_llama_server");
const QString kModelVersionKey = QStringLiteral("polishModelVersion");
const QString kDecryptedVersionKey = QStringLiteral("polishDecryptedVersion");

std::mutex g_decryptorLock;
// The default decryptor unpacks with the built-in polish key. setDecryptor replaces it, under
// g_decryptorLock.
OnDevicePolisher::Decryptor g_decryptor = [](const QString& package, const QString& target, QString& error) {
    return ModelPackage::unpackPolish(package, ModelPackage::polishKey(), target, &error);
};

QString base()
{
    return Platform::get().paths().appSupportDir();
}

QString pathSetting(const QString& key)
{
    Platform& p = Platform::get();
    const QString v = p.defaults().string(key);
    // An unset setting stays empty, which callers read as no override; a set one has a leading
    // tilde expanded.
    return v.isEmpty() ? v : p.paths().expandTilde(v);
}

quint16 portFromEnvironment()
{
    bool ok = false;
    const uint p = qEnvironmentVariable("TAVI_POLISH_PORT").toUInt(&ok);
    // "8080" gives 8080, while "0", "70000", "abc" or an unset variable give kDefaultPort.
    return ok && p > 0 && p < 65536 ? quint16(p) : OnDevicePolisher::kDefaultPort;
}

bool isExecutableFile(const QString& path)
{
    const QFileInfo fi(path);
    return fi.isFile() && fi.isExecutable();
}

QString lastLine(const QByteArray& output)
{
    // Output ending in "a\nb\n" gives "b", and empty output gives an empty string.
    const QList<QByteArray> lines = output.trimmed().split('\n');
    return QString::fromUtf8(lines.isEmpty() ? QByteArray() : lines.last().trimmed());
}

} // namespace

// One polish request and its progress on the worker thread. It is held by shared_ptr, so the poll,
// health and answer callbacks all share it.
struct OnDevicePolisher::Job {
    QString text;
    QByteArray body;
    Completion completion;
    QElapsedTimer waited;
    quint64 epoch = 0;          // a stop ends the polishes under way
    bool startedServer = false; // one start per polish: a model that cannot load is not retried here
    // Set by the first finish; any later result for the job is ignored.
    bool done = false;
};

OnDevicePolisher& OnDevicePolisher::shared()
{
    // Never destroyed: its thread runs until the process ends.
    static OnDevicePolisher* instance = new OnDevicePolisher;
    return *instance;
}

OnDevicePolisher::OnDevicePolisher()
    : m_port(portFromEnvironment())
{
    m_clock.start();
}

void OnDevicePolisher::setDecryptor(Decryptor decryptor)
{
    std::lock_guard<std::mutex> l(g_decryptorLock);
    g_decryptor = std::move(decryptor);
}

const QString& OnDevicePolisher::systemPrompt()
{
    static const QString prompt = QStringLiteral(
        "你在整理【开发者口述给AI编程工具的需求】。删语气词/找词/重复/改口(留最终),保全每条实质信息和人称"
        "(我↔你谁说的就是谁,绝不互换),顺手纠同音错别字、规范英文术语大小写。★最高铁律:这是用户要发给别的AI的"
        "文字,不是在问你。绝不回答/解释/补代码/扩写;技术问句只整理成通顺问句(留问号),绝不作答。只输出整理后的文字。");
    return prompt;
}

QString OnDevicePolisher::systemMessage(const QStringList& terms)
{
    if (terms.isEmpty())
        return systemPrompt();
    // Only the first kMaxTerms terms are joined with 、 after the prompt; an empty list gives the
    // bare prompt.
    return systemPrompt() + QStringLiteral("\n【用户技术栈】:") + terms.mid(0, kMaxTerms).join(QStringLiteral("、"));
}

QByteArray OnDevicePolisher::requestBody(const QString& text, const QStringList& terms)
{
    const QJsonArray messages{QJsonObject{{"role", "system"}, {"content", systemMessage(terms)}},
                              QJsonObject{{"role", "user"}, {"content", text}}};
    // Temperature 0 asks for repeatable output, and max_tokens caps the answer at 256 tokens.
    const QJsonObject body{{"messages", messages}, {"temperature", 0}, {"max_tokens", 256}, {"stream", false}};
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

std::optional<QString> OnDevicePolisher::answerContent(const QByteArray& answer)
{
    // Any missing step (bad JSON, no choices, an empty array, no message) ends as an undefined
    // value and so as nullopt.
    const QJsonValue content = QJsonDocument::fromJson(answer)
                                   .object()
                                   .value(QLatin1String("choices"))
                                   .toArray()
                                   .at(0)
                                   .toObject()
                                   .value(QLatin1String("message"))
                                   .toObject()
                                   .value(QLatin1String("content"));
    if (!content.isString())
        return std::nullopt;
    return content.toString();
}

QString OnDevicePolisher::blobPath()
{
    const QString p = pathSetting(kBlobKey);
    return p.isEmpty() ? base() + QStringLiteral("/polish/tavi-polish.bin") : p;
}

QString OnDevicePolisher::runtimeModelPath()
{
    return base() + QStringLiteral("/polish/.rt/polish.gguf");
}

// The order is the GGUF setting, then the blob, then the plain default file. The blob case
// decrypts first and can take long. It returns the runtime path even when decryption failed, which
// launch then reports as a missing model file.
QString OnDevicePolisher::modelPath()
{
    const QString plain = pathSetting(kGgufKey);
    if (!plain.isEmpty())
        return plain;
    if (QFileInfo(blobPath()).isFile()) {
        ensureDecrypted();
        return runtimeModelPath();
    }
    return base() + QStringLiteral("/polish/polish-kelan-v3-Q6_K.gguf");
}

bool OnDevicePolisher::installed()
{
    const QString server = serverPath();
    if (server.isEmpty() || !isExecutableFile(server))
        return false;
    const QString plain = pathSetting(kGgufKey);
    if (!plain.isEmpty())
        return QFileInfo(plain).isFile();
    // Only the server is checked for being executable here; the model needs only an existing GGUF
    // setting target, blob or default file.
    return QFileInfo(blobPath()).isFile() || QFileInfo(base() + QStringLiteral("/polish/polish-kelan-v3-Q6_K.gguf")).isFile();
}

QString OnDevicePolisher::serverPath()
{
    const QString set = pathSetting(kServerKey);
    if (!set.isEmpty())
        return set;
    Platform& p = Platform::get();
    for (const QString& candidate : {p.paths().resourcesDir() + QStringLiteral("/llama/llama-server"),
                                     base() + QStringLiteral("/llama/llama-server")}) {
        if (isExecutableFile(candidate))
            return candidate;
    }
    // When nothing is found, this returns an empty string, which callers treat as no server.
    return QStandardPaths::findExecutable(QStringLiteral("llama-server"));
}

void OnDevicePolisher::ensureDecrypted()
{
    // Holding m_fileLock keeps the worker's plaintext removal from running while the file is being
    // written.
    std::lock_guard<std::mutex> l(m_fileLock);
    Defaults& d = Platform::get().defaults();
    const QString target = runtimeModelPath();
    const qint64 version = d.intOr(kModelVersionKey, 0);
    // With no stored versions both sides are 0, so an existing runtime file is reused. A changed
    // model version forces a fresh decryption.
    if (QFileInfo::exists(target) && d.intOr(kDecryptedVersionKey, 0) == version)
        return;
    const QString package = blobPath();
    if (!QFileInfo(package).isFile())
        return;
    QString problem;
    if (!Paths::makePrivateDir(QFileInfo(target).absolutePath(), &problem)) {
        Log::i(QStringLiteral("TAVI 整理模型解密失败: ") + problem);
        return;
    }
    Decryptor decrypt;
    {
        std::lock_guard<std::mutex> dl(g_decryptorLock);
        // Copied so the decryption, which may be long, runs without holding the decryptor lock.
        decrypt = g_decryptor;
    }
    QString error;
    if (!decrypt) {
        error = QStringLiteral("解密模块未接入");
    } else if (decrypt(package, target, error)) {
        Paths::makePrivateFile(target);
        // The version is recorded only after a successful decryption, so a failure is retried on
        // the next call.
        d.setValue(kDecryptedVersionKey, version);
        Log::i(QStringLiteral("TAVI 端上整理模型解密就绪 v%1 (%2MB)").arg(version).arg(QFileInfo(target).size() / 1048576));
        return;
    }
    Log::i(QStringLiteral("TAVI 整理模型解密失败: ") + (error.isEmpty() ? QStringLiteral("未知错误") : error));
}

void OnDevicePolisher::onWorker(std::function<void()> fn)
{
    {
        std::lock_guard<std::mutex> l(m_threadLock);
        // The thread and its context object are made on first use. Everything later queued through
        // m_context runs on that thread.
        if (!m_thread) {
            m_thread = new QThread;
            m_thread->setObjectName(QStringLiteral("xin.zentel.tavi.polish"));
            m_context = new QObject;
            m_context->moveToThread(m_thread);
            m_thread->start();
        }
    }
    QMetaObject::invokeMethod(m_context, std::move(fn), Qt::QueuedConnection);
}

QNetworkAccessManager& OnDevicePolisher::network()
{
    if (!m_nam) {
        m_nam = new QNetworkAccessManager(m_context);
        m_nam->setProxy(QNetworkProxy::NoProxy);
    }
    return *m_nam;
}

void OnDevicePolisher::ensureServer()
{
    onWorker([this] { startServerOnWorker(); });
}

bool OnDevicePolisher::startAllowed()
{
    const qint64 now = m_clock.elapsed();
    // Start times older than 60 s are dropped. The call is refused while kMaxStartsPerMinute
    // starts remain in that window.
    while (!m_startTimes.empty() && now - m_startTimes.front() >= 60000)
        m_startTimes.pop_front();
    return int(m_startTimes.size()) < kMaxStartsPerMinute;
}

void OnDevicePolisher::startServerOnWorker()
{
    // m_launching covers the time spent finding the model on another thread, so a second poll
    // cannot start a second launch.
    if (m_started || m_launching)
        return;
    if (!startAllowed()) {
        Log::i(QStringLiteral("TAVI 端上整理 server 起失败: 一分钟内已起 %1 次,稍后再试").arg(kMaxStartsPerMinute));
        return;
    }
    const QString server = serverPath();
    if (server.isEmpty()) {
        Log::i(QStringLiteral("TAVI 端上整理 server 起失败: 找不到 llama-server(设置 tavi_llama_server 或放进 PATH)"));
        return;
    }
    if (!isExecutableFile(server)) {
        Log::i(QStringLiteral("TAVI 端上整理 server 起失败: ") + server + QStringLiteral(" 不是可执行文件"));
        return;
    }
    // Finding the model may mean decrypting gigabytes: never on this thread, which has
    // the server and every request to look after.
    m_launching = true;
    const quint64 epoch = m_epoch;
    // modelPath can block on decryption, so it runs through onBackground. Its result comes back to
    // the worker with the epoch taken here.
    onBackground([this, server, epoch] {
        const QString model = modelPath();
        onWorker([this, server, model, epoch] { launch(server, model, epoch); });
    });
}

void OnDevicePolisher::launch(const QString& server, const QString& model, quint64 epoch)
{
    // stopOnWorker has already cleared m_launching, so nothing is left to reset.
    if (epoch != m_epoch)
        return; // stopped meanwhile
    m_launching = false;
    if (m_started)
        return;
    if (!QFileInfo(model).isFile()) {
        Log::i(QStringLiteral("TAVI 端上整理 server 起失败: 模型文件不存在 ") + model);
        return;
    }
    // Whoever answers on the port gets the user's words: it has to be our own child.
    if (ListeningPort::holder(m_port) == ListeningPort::Holder::Other) {
        Log::i(QStringLiteral("TAVI 端上整理 server 起失败: 端口 %1 已被其他程序占用").arg(m_port));
        return;
    }
    // Counted before the process starts, so failed starts also count towards the per-minute limit.
    m_startTimes.push_back(m_clock.elapsed());

    auto* proc = new QProcess(m_context);
    proc->setProgram(server);
    // Standard llama-server options: the model file, GPU layers, the port, chat templates, a
    // context of 2048 tokens, no web UI and 4 threads.
    proc->setArguments({"-m", model, "-ngl", "99", "--port", QString::number(m_port), "--jinja", "-c", "2048",
                        "--no-webui", "-t", "4"});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Release builds of llama.cpp keep their shared libraries beside the program.
    const QString libDir = QFileInfo(server).absolutePath();
    const QString libPath = env.value(QStringLiteral("LD_LIBRARY_PATH"));
    // "/opt/llama" and an existing "/usr/lib" give "/opt/llama:/usr/lib"; with none set, just
    // "/opt/llama".
    env.insert(QStringLiteral("LD_LIBRARY_PATH"), libPath.isEmpty() ? libDir : libDir + ':' + libPath);
    proc->setProcessEnvironment(env);
    // The server logs every request; read it all as it comes so the pipe never fills, and
    // keep the tail to say why it ended.
    proc->setProcessChannelMode(QProcess::MergedChannels);
    proc->setStandardInputFile(QProcess::nullDevice());
    const pid_t parent = ::getpid();
    // Runs in the child between fork and exec. The getppid check catches a parent that died before
    // prctl took effect, since the child is then no longer ours.
    proc->setChildProcessModifier([parent] {
        // Dies with us, even when we are killed outright. The signal follows the thread
        // that started the child: ours lives as long as the process.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
    });
    m_outputTail.clear();
    QObject::connect(proc, &QProcess::readyReadStandardOutput, proc, [this, proc] {
        m_outputTail.append(proc->readAllStandardOutput());
        // Only the last 4096 bytes are kept; the rest of the output is read just to drain the
        // pipe.
        if (m_outputTail.size() > 4096)
            m_outputTail = m_outputTail.right(4096);
    });
    QObject::connect(proc, &QProcess::finished, proc, [this, proc](int code, QProcess::ExitStatus status) {
        serverExited(proc, code, status == QProcess::CrashExit);
    });
    proc->start();
    if (!proc->waitForStarted(5000)) {
        Log::i(QStringLiteral("TAVI 端上整理 server 起失败: ") + proc->errorString());
        // Disconnected before the delete, so no signal of the failed process reaches serverExited.
        proc->disconnect();
        delete proc;
        return;
    }
    m_proc = proc;
    m_started = true;
    m_pid = proc->processId();
    // The new pid must prove again, in serverIsOurs, that it holds the port.
    m_verifiedPid = 0;
    m_loadedModelPath = model;
    // A new server loads the plaintext again; it must leave the disk again too.
    m_runtimeCleaned = false;
    Log::i(QStringLiteral("TAVI 端上整理 server 已起 :%1").arg(m_port));
}

void OnDevicePolisher::serverExited(QProcess* proc, int code, bool crashed)
{
    // A process that is no longer current is ignored; stopOnWorker disconnects the ones it ends
    // anyway.
    if (proc != m_proc)
        return;
    const QString why = lastLine(m_outputTail);
    Log::i(QStringLiteral("TAVI 端上整理 server 已退出(%1 %2)%3")
               .arg(crashed ? QStringLiteral("信号") : QStringLiteral("退出码"))
               .arg(code)
               .arg(why.isEmpty() ? QString() : QStringLiteral(": ") + why));
    m_proc = nullptr;
    m_started = false;
    m_pid = 0;
    m_verifiedPid = 0;
    // deleteLater, because this runs inside the process's own finished signal.
    proc->deleteLater();
}

void OnDevicePolisher::polish(const QString& text, const QStringList& terms, Completion completion)
{
    auto job = std::make_shared<Job>();
    job->text = text.trimmed();
    // A null completion becomes a no-op, so finish can always call it.
    job->completion = completion ? std::move(completion) : [](std::optional<QString>) {};
    if (job->text.isEmpty()) {
        // Blank text is answered with nullopt at once, and the worker is never involved.
        onMain([c = std::move(job->completion)] { c(std::nullopt); });
        return;
    }
    job->body = requestBody(job->text, terms);
    onWorker([this, job] {
        job->waited.start();
        // The epoch is taken when the job reaches the worker. A stop that runs after this ends the
        // job at its next step.
        job->epoch = m_epoch;
        poll(job);
    });
}

bool OnDevicePolisher::serverIsOurs()
{
    const qint64 pid = m_pid.load();
    if (!m_started || pid <= 0)
        return false;
    // A pid already checked is accepted without looking at the socket tables again.
    if (m_verifiedPid == pid)
        return true;
    switch (ListeningPort::holder(m_port, pid)) {
    case ListeningPort::Holder::Process:
        m_verifiedPid = pid;
        return true;
    case ListeningPort::Holder::Unknown:
        return true; // no socket tables to look at: the running child is all we can check
    default:
        return false;
    }
}

void OnDevicePolisher::poll(const std::shared_ptr<Job>& job)
{
    const int limit = m_readyTimeoutMs.load();
    const auto again = [this, job, limit] {
        // The job gives up when the next poll would reach the limit. With a limit of 30 s, a poll
        // that would start at or past 30 s never happens.
        if (job->waited.elapsed() + kHealthPollMs >= limit) {
            Log::i(QStringLiteral("TAVI 端上整理 server %1 秒内未就绪").arg(limit / 1000.0));
            finish(job, std::nullopt);
            return;
        }
        QTimer::singleShot(kHealthPollMs, m_context, [this, job] { poll(job); });
    };
    if (job->epoch != m_epoch) {
        finish(job, std::nullopt);
        return;
    }
    // Each job starts the server at most once. A server that dies again is restarted only by a
    // later job.
    if (!m_started && !m_launching && !job->startedServer) {
        // Never started, or it died since: start it again (as often as the limit allows).
        job->startedServer = true;
        startServerOnWorker();
    }
    // Neither started nor launching means the start was refused or failed at once.
    if (!m_started && !m_launching) {
        finish(job, std::nullopt); // why is in the log already
        return;
    }
    // While launching, polling goes on until the launch ends or the time runs out.
    if (!m_started) {
        again();
        return;
    }
    QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1/health").arg(m_port)));
    // The remaining time, kept between 100 and 2000 ms. With a 30000 ms limit and 1000 ms waited
    // this is 2000; with 29950 waited it is 100.
    req.setTransferTimeout(std::max(100, std::min(2000, limit - int(job->waited.elapsed()))));
    QNetworkReply* reply = network().get(req);
    QObject::connect(reply, &QNetworkReply::finished, m_context, [this, job, reply, again] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray body = reply->readAll();
        // A 200 answer whose body contains "ok" counts as ready; anything else, failures included,
        // polls again.
        if (status == 200 && QString::fromUtf8(body).contains(QLatin1String("ok"))) {
            if (!serverIsOurs()) {
                Log::i(QStringLiteral("TAVI 端上整理 server 端口 %1 上回答的不是我们起的 server,不发送").arg(m_port));
                finish(job, std::nullopt);
                return;
            }
            // Passing the health check means the model is loaded, so its plaintext can leave the
            // disk.
            cleanRuntimePlaintextIfNeeded();
            send(job);
            return;
        }
        again();
    });
}

void OnDevicePolisher::send(const std::shared_ptr<Job>& job)
{
    QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1/v1/chat/completions").arg(m_port)));
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    req.setTransferTimeout(kRequestTimeoutMs);
    QNetworkReply* reply = network().post(req, job->body);
    // The transfer time-out counts silence only; the whole request has the same bound.
    auto* limit = new QTimer(reply);
    limit->setSingleShot(true);
    QObject::connect(limit, &QTimer::timeout, reply, &QNetworkReply::abort);
    limit->start(kRequestTimeoutMs);
    QObject::connect(reply, &QNetworkReply::finished, m_context, [this, job, reply] {
        reply->deleteLater();
        const QByteArray answer = reply->readAll();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // 0 means no HTTP answer arrived at all, as with a refused connection or an abort by the
        // timer.
        if (status == 0) {
            Log::i(QStringLiteral("TAVI 端上整理请求失败: ") + reply->errorString());
            finish(job, std::nullopt);
            return;
        }
        const std::optional<QString> content = answerContent(answer);
        // Any status whose body has a string content counts as an answer; only a missing content
        // fails.
        if (!content) {
            Log::i(QStringLiteral("TAVI 端上整理回答无法解析(HTTP %1, %2 字节)").arg(status).arg(answer.size()));
            finish(job, std::nullopt);
            return;
        }
        // The polished text is passed on only as far as PolishGuards::accept lets it through.
        finish(job, PolishGuards::accept(job->text, *content));
    });
}

void OnDevicePolisher::finish(const std::shared_ptr<Job>& job, std::optional<QString> result)
{
    if (job->done)
        return;
    job->done = true;
    // The completion is moved out and always runs on the main thread.
    onMain([c = std::move(job->completion), result = std::move(result)] { c(result); });
}

void OnDevicePolisher::cleanRuntimePlaintextIfNeeded()
{
    if (m_runtimeCleaned)
        return;
    // Busy means a package is being decrypted: the next polish looks again.
    std::unique_lock<std::mutex> l(m_fileLock, std::try_to_lock);
    if (!l.owns_lock())
        return;
    const QString runtime = runtimeModelPath();
    // Only a server that loaded the runtime path has plaintext of ours to remove.
    if (m_loadedModelPath != runtime || !QFileInfo::exists(runtime))
        return;
    // The flag is set before the removal, so a failed removal is not tried again until the next
    // launch.
    m_runtimeCleaned = true;
    if (QFile::remove(runtime))
        Log::i(QStringLiteral("TAVI 端上整理模型明文已从磁盘清除(server内存照跑)"));
}

void OnDevicePolisher::stop()
{
    {
        std::lock_guard<std::mutex> l(m_threadLock);
        if (!m_thread)
            return;
    }
    // Called on the worker itself, it runs directly, since a blocking queued call to one's own
    // thread would deadlock. Other threads wait until the stop is done.
    if (QThread::currentThread() == m_thread)
        stopOnWorker();
    else
        QMetaObject::invokeMethod(m_context, [this] { stopOnWorker(); }, Qt::BlockingQueuedConnection);
}

void OnDevicePolisher::stopOnWorker()
{
    // Jobs and pending launches from before this point see a changed epoch and end.
    ++m_epoch;
    m_launching = false;
    if (QProcess* proc = m_proc) {
        m_proc = nullptr;
        // Disconnected so that its finished signal does not reach serverExited or the output
        // reader.
        proc->disconnect();
        proc->terminate();
        // The server gets 800 ms to end after terminate; after that it is killed, with 300 ms
        // more.
        if (!proc->waitForFinished(800)) {
            proc->kill();
            proc->waitForFinished(300);
        }
        delete proc;
        Log::i(QStringLiteral("TAVI 端上整理 server 已停"));
    }
    m_started = false;
    m_pid = 0;
    m_verifiedPid = 0;
    // The limit is for servers that keep dying, not for deliberate stops.
    m_startTimes.clear();
    // The plaintext of a server that never got healthy would otherwise stay behind.
    std::unique_lock<std::mutex> l(m_fileLock, std::try_to_lock);
    // Skipped while a decryption holds the lock, and only when the loaded model was the runtime
    // file.
    if (l.owns_lock() && m_loadedModelPath == runtimeModelPath())
        QFile::remove(runtimeModelPath());
}
