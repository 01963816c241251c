// The local polisher against the fake llama-server: a real child process, real HTTP on
// loopback, a port of the test's own.
#include "engines/OnDevicePolisher.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/FakeSystemLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>

namespace {

Defaults& defaults() { return Platform::get().defaults(); }
OnDevicePolisher& polisher() { return OnDevicePolisher::shared(); }

// Filled by the polish callback: done marks that it ran, and text stays empty when the polisher
// gave no answer.
struct Outcome {
    bool done = false;
    std::optional<QString> text;
};

// Yields n distinct terms term0 to term(n-1), so the 40-term cap shows in the expected prompt.
QStringList terms(int n)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << QStringLiteral("term%1").arg(i);
    return out;
}

// Permission bits of path, e.g. 0700 for an owner-only directory, or -1 when stat fails.
int mode(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// Gone, or a zombie waiting for a parent that does not reap.
bool processGone(qint64 pid)
{
    // Signal 0 only probes for the process; ESRCH means there is no such process.
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        return true;
    // Otherwise the state letter in /proc/<pid>/stat follows the command name in parentheses plus
    // a space. It is found after the last ')' in case the name holds one, and Z marks a zombie.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // A stat file that cannot be opened also counts as gone.
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray s = stat.readAll();
    return s.mid(s.lastIndexOf(')') + 2, 1) == "Z";
}

} // namespace

class OnDevicePolisherTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    quint16 m_port = 0;
    QString m_fake;
    QString m_model;

    QString file(const QString& name) const { return m_dir.filePath(name); }

    // Rewrites the file named by FAKELLAMA_SCRIPT for the fake server; an empty object gives its
    // default behaviour.
    void script(const QJsonObject& s)
    {
        QFile f(file("script.json"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(s).toJson());
    }

    // One JSON object per non-empty line of the request log, in file order; a missing file yields
    // an empty list.
    QList<QJsonObject> chatRequests() const
    {
        QList<QJsonObject> out;
        QFile f(file("requests.jsonl"));
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray& line : f.readAll().split('\n'))
                if (!line.isEmpty())
                    out << QJsonDocument::fromJson(line).object();
        return out;
    }

    // The fake server's record of its launch (argv, env, pid); empty when no server started.
    QJsonObject record() const
    {
        QFile f(file("record.json"));
        return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
    }

    QStringList log() const { return FakePlatform::installed().systemLog().lines(); }
    bool logged(const QString& part) const
    {
        for (const QString& l : log())
            if (l.contains(part))
                return true;
        return false;
    }

    // Starts a polish without waiting; the shared Outcome outlives this call, so the callback can
    // write to it whenever it runs.
    std::shared_ptr<Outcome> start(const QString& text, const QStringList& t = {})
    {
        auto out = std::make_shared<Outcome>();
        polisher().polish(text, t, [out](std::optional<QString> r) {
            out->text = std::move(r);
            out->done = true;
        });
        return out;
    }

    std::optional<QString> polishNow(const QString& text, const QStringList& t = {})
    {
        const std::shared_ptr<Outcome> out = start(text, t);
        // Generous: a loaded machine may take seconds to start the fake.
        if (!QTest::qWaitFor([&] { return out->done; }, 40000))
            qFatal("polish never completed");
        return out->text;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Asks the kernel for a free loopback port and releases it for the polisher; the variable
        // is set before installFresh, and the next check confirms the polisher took that port.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        m_port = probe.serverPort();
        probe.close();
        qputenv("TAVI_POLISH_PORT", QByteArray::number(m_port));
        FakePlatform::installFresh();
        QCOMPARE(polisher().port(), m_port);

        // The fixture binaries are looked up under TAVI_TEST_BIN.
        m_fake = qEnvironmentVariable("TAVI_TEST_BIN") + "/tests/fixtures/fakellama";
        QVERIFY2(QFileInfo(m_fake).isExecutable(), qPrintable(m_fake));
        m_model = file("model.gguf");
        QFile model(m_model);
        QVERIFY(model.open(QIODevice::WriteOnly));
        model.write("GGUF");
        qputenv("FAKELLAMA_RECORD", file("record.json").toUtf8());
        qputenv("FAKELLAMA_REQUESTS", file("requests.jsonl").toUtf8());
        qputenv("FAKELLAMA_SCRIPT", file("script.json").toUtf8());
    }

    void init()
    {
        // Runs before every case. It stops any server left by the previous case, restores the
        // default ready timeout and wipes all defaults. Then it points the polisher at the fake
        // server and model again and clears the script, request log, record and system log.
        polisher().stop();
        polisher().setReadyTimeoutMs(OnDevicePolisher::kReadyTimeoutMs);
        for (const QString& key : defaults().keys())
            defaults().remove(key);
        defaults().setValue("tavi_llama_server", m_fake);
        defaults().setValue("tavi_polish_gguf", m_model);
        script({});
        QFile::remove(file("requests.jsonl"));
        QFile::remove(file("record.json"));
        FakePlatform::installed().systemLog().reset();
    }

    void cleanupTestCase() { polisher().stop(); }

    void request_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("termCount");
        QTest::addColumn<QJsonObject>("script");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QString>("result");

        const QString raw = QStringLiteral("嗯那个我们明天下午三点开会讨论预算");
        const QString clean = QStringLiteral("我们明天下午三点开会讨论预算");
        // 50 terms are given, but the system prompt expected in request() lists only the first 40.
        QTest::newRow("50 terms, first 40 sent") << raw << 50 << QJsonObject{} << true << raw;
        QTest::newRow("no terms, prompt alone") << raw << 0 << QJsonObject{} << true << raw;
        // With an empty script the fake echoes the user text, so the result equals the trimmed
        // input, and the text sent is trimmed too.
        QTest::newRow("input trimmed") << "  \n" + raw + "\t " << 3 << QJsonObject{} << true << raw;
        QTest::newRow("fixed answer, trimmed")
            << raw << 1 << QJsonObject{{"mode", "fixed"}, {"content", "\n " + clean + " \n"}} << true << clean;
        // An answer that is only whitespace counts as no answer.
        QTest::newRow("whitespace-only answer") << raw << 1 << QJsonObject{{"mode", "fixed"}, {"content", " \n\t "}} << false << QString();
        // The polisher refuses an answer with this content, so nullopt comes back even though the
        // server replied.
        QTest::newRow("guard rejects an answer") << raw << 1
                                                 << QJsonObject{{"mode", "fixed"}, {"content", "请提供您想表达的内容"}} << false << QString();
        QTest::newRow("malformed answer") << raw << 1 << QJsonObject{{"mode", "malformed"}} << false << QString();
        QTest::newRow("no choices") << raw << 1 << QJsonObject{{"mode", "nochoices"}} << false << QString();
        // The fake becomes healthy only after 1200 ms; the default ready timeout still lets the
        // polish through.
        QTest::newRow("slow to become healthy") << raw << 0 << QJsonObject{{"readyMs", 1200}} << true << raw;
    }

    void request()
    {
        QFETCH(QString, text);
        QFETCH(int, termCount);
        QFETCH(QJsonObject, script);
        QFETCH(bool, answered);
        QFETCH(QString, result);
        this->script(script);

        const std::optional<QString> got = polishNow(text, terms(termCount));
        QCOMPARE(got.has_value(), answered);
        if (answered)
            QCOMPARE(*got, result);

        // Exactly one chat request is sent, also in the rows without an answer.
        const QList<QJsonObject> sent = chatRequests();
        QCOMPARE(sent.size(), 1);
        const QJsonObject body = sent[0];
        const QJsonArray messages = body.value("messages").toArray();
        QCOMPARE(messages.size(), 2);
        QString system = OnDevicePolisher::systemPrompt();
        // Terms, if any, follow the system prompt on a new line, joined by 、 and capped at 40.
        if (termCount > 0)
            system += "\n【用户技术栈】:" + terms(std::min(termCount, 40)).join("、");
        QCOMPARE(messages[0].toObject(), (QJsonObject{{"role", "system"}, {"content", system}}));
        QCOMPARE(messages[1].toObject(), (QJsonObject{{"role", "user"}, {"content", text.trimmed()}}));
        QCOMPARE(body.value("temperature").toDouble(-1), 0.0);
        QCOMPARE(body.value("max_tokens").toInt(), 256);
        QCOMPARE(body.value("stream"), QJsonValue(false));
        // Four fields in all: messages, temperature, max_tokens and stream; any extra field fails
        // the case.
        QCOMPARE(body.size(), 4);
    }

    void whitespaceInputContactsNothing()
    {
        // Whitespace-only input gives nullopt without starting a server or sending a request.
        QCOMPARE(polishNow(" \n\t  "), std::nullopt);
        QVERIFY(!polisher().running());
        QVERIFY(!QFileInfo::exists(file("record.json")));
        QVERIFY(chatRequests().isEmpty());
    }

    void healthWithoutOkIsNotReady()
    {
        // A health reply without status ok does not count as ready; the short timeout ends the
        // wait.
        script({{"healthBody", R"({"status":"starting"})"}});
        polisher().setReadyTimeoutMs(1500);
        QCOMPARE(polishNow("我们明天开会讨论预算"), std::nullopt);
        QVERIFY(chatRequests().isEmpty());
        // The failure is written to the system log.
        QVERIFY(logged("未就绪"));
    }

    void launchesWithTheServersCommandLine()
    {
        // The server's LD_LIBRARY_PATH starts with the fake's own directory and keeps the
        // inherited value after a colon.
        qputenv("LD_LIBRARY_PATH", "/opt/other/lib");
        QVERIFY(polishNow("我们明天开会讨论预算").has_value());
        qunsetenv("LD_LIBRARY_PATH");
        const QJsonObject rec = record();
        // The exact argument list in order: the model after -m, -ngl 99, the test's port, --jinja,
        // -c 2048, --no-webui and -t 4.
        const QStringList argv{"-m", m_model, "-ngl", "99", "--port", QString::number(m_port), "--jinja",
                               "-c", "2048", "--no-webui", "-t", "4"};
        QCOMPARE(rec.value("argv").toVariant().toStringList(), argv);
        QCOMPARE(rec.value("env").toObject().value("LD_LIBRARY_PATH").toString(),
                 QFileInfo(m_fake).absolutePath() + ":/opt/other/lib");
        // The pid the child recorded for itself matches the one the polisher reports.
        QCOMPARE(rec.value("pid").toInteger(), polisher().serverPid());
        QVERIFY(logged(QStringLiteral("TAVI 端上整理 server 已起 :%1").arg(m_port)));
    }

    void serverThatDiedIsStartedAgain()
    {
        QVERIFY(polishNow("我们明天开会讨论预算").has_value());
        const qint64 first = polisher().serverPid();
        QVERIFY(first > 0);
        // Killed outside the polisher's control; the next polish must notice and start a new
        // process.
        QCOMPARE(::kill(pid_t(first), SIGKILL), 0);
        QVERIFY(polishNow("我们后天开会讨论方案").has_value());
        const qint64 second = polisher().serverPid();
        QVERIFY(second > 0 && second != first);
        // The exit log line may appear after the second polish has finished, hence the retrying
        // check.
        QTRY_VERIFY(logged("TAVI 端上整理 server 已退出"));
    }

    void serverThatKeepsDyingIsNotStartedForever()
    {
        // dieAfterMs 0 makes every started server die. The loop runs at most kMaxStartsPerMinute +
        // 1 polishes and stops as soon as the limit shows in the log.
        script({{"dieAfterMs", 0}});
        for (int i = 0; i <= OnDevicePolisher::kMaxStartsPerMinute && !logged("一分钟内已起"); ++i)
            QCOMPARE(polishNow("我们明天开会讨论预算"), std::nullopt);
        QVERIFY(logged("一分钟内已起"));
        QVERIFY(!polisher().running());
        // A deliberate stop lifts the limit.
        polisher().stop();
        script({});
        QVERIFY(polishNow("我们明天开会讨论预算").has_value());
    }

    void stopLeavesNoProcess_data()
    {
        QTest::addColumn<QJsonObject>("script");
        QTest::newRow("idle server") << QJsonObject{};
        QTest::newRow("request hanging") << QJsonObject{{"mode", "hang"}};
    }

    void stopLeavesNoProcess()
    {
        QFETCH(QJsonObject, script);
        this->script(script);
        const std::shared_ptr<Outcome> pending = start("我们明天开会讨论预算");
        // Waits until the request reaches the server or the polish ends, so stop hits a server
        // that is running.
        QTRY_VERIFY_WITH_TIMEOUT(pending->done || chatRequests().size() == 1, 40000);
        const qint64 pid = polisher().serverPid();
        QVERIFY(pid > 0);
        polisher().stop();
        QVERIFY(!polisher().running());
        // processGone also accepts a zombie, since a child not yet reaped still has a pid.
        QVERIFY(processGone(pid));
        // A pending polish still gets its callback after stop.
        QTRY_VERIFY(pending->done);
    }

    void serverDiesWithItsOwner()
    {
        QProcess host;
        // The host process runs the polisher and prints the server's pid as a line "pid N".
        host.start(qEnvironmentVariable("TAVI_TEST_BIN") + "/tests/fixtures/polishhost", {m_fake, m_model});
        QVERIFY(host.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(host.canReadLine(), 40000);
        const QByteArray line = host.readLine().trimmed();
        QVERIFY2(line.startsWith("pid "), line.constData());
        // The digits after the four-character "pid " prefix.
        const qint64 server = line.mid(4).toLongLong();
        QVERIFY(!processGone(server));
        // Killed outright: no exit steps run, the server must still go.
        host.kill();
        QVERIFY(host.waitForFinished());
        QTRY_VERIFY_WITH_TIMEOUT(processGone(server), 20000);
    }

    void stopEndsPolishesWaitingForTheServer()
    {
        // readyMs 60000 keeps the server from becoming ready, so both polishes are still waiting
        // when stop comes.
        script({{"readyMs", 60000}});
        const std::shared_ptr<Outcome> first = start("我们明天开会讨论预算");
        QTRY_VERIFY_WITH_TIMEOUT(polisher().running(), 40000);
        const std::shared_ptr<Outcome> second = start("我们后天开会讨论方案");
        polisher().stop();
        QTRY_VERIFY(first->done && second->done);
        QCOMPARE(first->text, std::nullopt);
        QCOMPARE(second->text, std::nullopt);
        QVERIFY(!polisher().running());
        // Either the server never wrote its record, or the pid in that record is gone.
        QVERIFY(!QFileInfo::exists(file("record.json")) || processGone(record().value("pid").toInteger()));
    }

    void portHeldByAnotherProgram()
    {
        // A stranger that looks just like a ready server.
        QTcpServer stranger;
        // Takes the very port the polisher was given through TAVI_POLISH_PORT before any server
        // starts.
        QVERIFY(stranger.listen(QHostAddress::LocalHost, m_port));
        int chats = 0;
        connect(&stranger, &QTcpServer::newConnection, this, [&] {
            QTcpSocket* s = stranger.nextPendingConnection();
            connect(s, &QTcpSocket::readyRead, s, [s, &chats] {
                const QByteArray in = s->readAll();
                if (in.contains("chat/completions"))
                    ++chats;
                // Health gets status ok and anything else gets a chat answer, so only the check of
                // who holds the port can tell this listener apart.
                const QByteArray body = in.contains("/health") ? R"({"status":"ok"})"
                                                               : R"({"choices":[{"message":{"content":"陌生人"}}]})";
                s->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size())
                         + "\r\nConnection: close\r\n\r\n" + body);
                s->disconnectFromHost();
            });
        });
        polisher().setReadyTimeoutMs(2000);
        QCOMPARE(polishNow("我们明天开会讨论预算"), std::nullopt);
        // No chat request reached the stranger, and the log names the port.
        QCOMPARE(chats, 0);
        QVERIFY(!polisher().running());
        QVERIFY(logged(QStringLiteral("端口 %1").arg(m_port)));

        stranger.close();
        // With the port free again, the fake server starts and answers.
        QVERIFY(polishNow("我们明天开会讨论预算").has_value());
    }

    void packageDecryptedThenRemovedFromDisk()
    {
        // With no model path set and a version given, the polisher turns to the package at
        // blobPath, as the checks below show.
        defaults().remove("tavi_polish_gguf");
        defaults().setValue("polishModelVersion", 7);
        const QString package = OnDevicePolisher::blobPath();
        QVERIFY(QDir().mkpath(QFileInfo(package).absolutePath()));
        QFile p(package);
        QVERIFY(p.open(QIODevice::WriteOnly));
        // Bytes that are not a valid package: decryption fails and no plaintext is written.
        p.write("sealed");
        p.close();
        const QString plain = OnDevicePolisher::runtimeModelPath();

        // A package that is not one: it cannot be opened and nothing starts.
        QCOMPARE(polishNow("我们明天开会讨论预算"), std::nullopt);
        QVERIFY(logged("TAVI 整理模型解密失败: "));
        QVERIFY(!polisher().running());
        QVERIFY(!QFileInfo::exists(plain));

        // A real one, sealed with our key by the packaging tool.
        const QString gguf = QFileInfo(package).absolutePath() + "/model.gguf";
        QFile g(gguf);
        QVERIFY(g.open(QIODevice::WriteOnly));
        g.write("GGUF fake weights");
        g.close();
        // The fixture seals the model into the package with a version 7 header; exit code 0 means
        // it succeeded.
        QCOMPARE(QProcess::execute(qEnvironmentVariable("TAVI_TEST_BIN") + "/tests/fixtures/makemodelpackage",
                                   {"--header", "{\"v\":7}", "polish", package, gguf}), 0);
        QFile::remove(gguf);
        // Never healthy: the plaintext stays while the server might still load it...
        script({{"healthBody", "starting"}});
        polisher().setReadyTimeoutMs(1000);
        QCOMPARE(polishNow("我们明天开会讨论预算"), std::nullopt);
        // The server received the decrypted path as its -m argument.
        QCOMPARE(record().value("argv").toArray().at(1).toString(), plain);
        // The plaintext directory is owner-only (0700) and the file is owner read/write (0600).
        QCOMPARE(mode(QFileInfo(plain).absolutePath()), 0700);
        QCOMPARE(mode(plain), 0600);
        // The decrypted version is kept in defaults.
        QCOMPARE(defaults().intOr("polishDecryptedVersion", -1), 7);
        QVERIFY(logged("TAVI 端上整理模型解密就绪 v7 (0MB)"));
        // ...and goes with the server.
        polisher().stop();
        // Stopping the server removes the plaintext.
        QVERIFY(!QFileInfo::exists(plain));

        // Healthy: the plaintext leaves the disk, also after the server had to be restarted.
        script({});
        polisher().setReadyTimeoutMs(OnDevicePolisher::kReadyTimeoutMs);
        QVERIFY(polishNow("我们明天开会讨论预算").has_value());
        QVERIFY(!QFileInfo::exists(plain));
        QVERIFY(logged("TAVI 端上整理模型明文已从磁盘清除(server内存照跑)"));
        // A server restarted after a kill must not leave the plaintext behind either.
        QCOMPARE(::kill(pid_t(polisher().serverPid()), SIGKILL), 0);
        QVERIFY(polishNow("我们后天开会讨论方案").has_value());
        QVERIFY(!QFileInfo::exists(plain));
        QFile::remove(package);
    }
};

QTEST_GUILESS_MAIN(OnDevicePolisherTest)
#include "OnDevicePolisherTest.moc"
