// The recognition package download against the fake service over real TLS: what is
// installed, what is thrown away, and that a failure never costs the user a package.
#include "engines/ModelDownloadTransfer.h"
#include "engines/OnDeviceModelDownloader.h"
#include "engines/OnDeviceTranscriber.h"
#include "fixtures/fakeservice/FakeService.h"
#include "platform/Defaults.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/FakeSystemLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using Reply = FakeService::Reply;
// Registers Reply as a metatype so it can be a QTest data column read with QFETCH.
Q_DECLARE_METATYPE(FakeService::Reply)

namespace {
const QString kModelPath = QStringLiteral("/models/tavi-core-v1.bin");
constexpr int kWaitMs = 120000; // a 100 MB transfer on a busy machine
// Written as an earlier install. Failures must leave these exact bytes in place.
const QByteArray kOldPackage = "the package installed before";

// What one startIfNeeded reported.
struct Run {
    // fractions holds every progress value in the order reported. done stays empty until the
    // finish callback fires.
    QList<double> fractions;
    std::optional<bool> done;
};

// The permission bits (st_mode & 07777) of a path, such as 0700 or 0600, or -1 when stat fails.
int modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    // Creates the parent folders first. A QVERIFY failure returns only from this helper.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Returns empty bytes when the file is missing or cannot be opened.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

class OnDeviceModelDownloaderTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    FakeService m_svc;

    Defaults& defaults() { return Platform::get().defaults(); }
    QStringList log() const { return FakePlatform::installed().systemLog().lines(); }
    OnDeviceModelDownloader& downloader() { return OnDeviceModelDownloader::shared(); }
    QString blob() const { return OnDeviceTranscriber::blobPath(); }
    // The partial file path, derived by ModelDownloadTransfer from the package path.
    QString part() const { return ModelDownloadTransfer::partPath(OnDeviceTranscriber::blobPath()); }
    QString supportDir() const { return Platform::get().paths().appSupportDir(); }

    // Returns right after startIfNeeded. The callbacks hold the shared Run, so it stays valid even
    // if they fire after this case has moved on.
    std::shared_ptr<Run> start(const QString& token = QStringLiteral("tok-1"))
    {
        auto run = std::make_shared<Run>();
        downloader().startIfNeeded(token, [run](double f) { run->fractions.append(f); },
                                   [run](bool ok) { run->done = ok; });
        return run;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // The packages written here are large; they go with this folder at the end.
        qputenv("TAVI_HOME", m_home.path().toUtf8());
        QVERIFY(m_svc.start());
        m_svc.trustInProcess();
    }

    // Each case gets a freshly installed fake platform, a reset service, and a download URL on
    // that service.
    void init()
    {
        FakePlatform::installFresh();
        m_svc.reset();
        defaults().setValue("onDeviceBlobURL", m_svc.baseURL() + kModelPath);
        // The detector model of this home only, never the copy shipped with the app.
        defaults().setValue("onDeviceVadPath", supportDir() + "/silero_vad.onnx");
        // A download left running by an earlier case would make this case's start be ignored.
        QVERIFY(!downloader().isDownloading());
    }

    void cleanup()
    {
        // Stops any transfer before its folder is deleted.
        downloader().shutdown();
        QDir(supportDir()).removeRecursively();
    }

    void modelPresent_doneAtOnceWithoutRequest()
    {
        // With the package and the detector model both present, done(true) arrives inside
        // startIfNeeded itself.
        writeFile(blob(), "package");
        writeFile(OnDeviceTranscriber::vadPath(), "vad");
        auto run = start();
        QVERIFY(run->done.has_value() && *run->done);
        QVERIFY(!downloader().isDownloading());
        // Processes pending events once, so a request started by mistake would show up before the
        // check.
        QCoreApplication::processEvents();
        QVERIFY(m_svc.requests().isEmpty());
        QCOMPARE(readFile(blob()), QByteArray("package"));
    }

    void secondStartDuringDownload_isIgnored()
    {
        // A 5-byte body, far below the size rule, makes the first run fail. The ignored second
        // start receives neither progress nor done.
        m_svc.enqueue(kModelPath, Reply::raw("small"));
        auto first = start();
        QVERIFY(downloader().isDownloading());
        auto second = start();
        QTRY_VERIFY_WITH_TIMEOUT(first->done.has_value(), kWaitMs);
        QCOMPARE(*first->done, false);
        QCoreApplication::processEvents();
        QVERIFY(!second->done.has_value());
        QVERIFY(second->fractions.isEmpty());
        QCOMPARE(m_svc.requests(kModelPath).size(), 1);
    }

    void sizeRule_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("line");
        // The rule is strict: 100,000,000 bytes is discarded and one byte more is installed.
        // 100,000,001 / 1,048,576 ≈ 95.4, which is logged as 95MB.
        QTest::newRow("exactly 100,000,000: discarded") << qint64(100000000) << false
                                                        << QStringLiteral("TAVI 模型下载文件异常(仅 100000000 字节),丢弃");
        QTest::newRow("100,000,001: installed") << qint64(100000001) << true << QStringLiteral("TAVI 端上模型下载完成 → %1 (95MB)");
    }

    void sizeRule()
    {
        QFETCH(qint64, bytes);
        QFETCH(bool, installed);
        QFETCH(QString, line);
        // The support folder must not exist yet, so the 0700 mode checked below is the one the
        // downloader gives it.
        QVERIFY(!QFileInfo::exists(supportDir()));
        m_svc.enqueue(kModelPath, Reply::sized(bytes, 'm'));
        auto run = start();
        QTRY_VERIFY_WITH_TIMEOUT(run->done.has_value(), kWaitMs);
        QCOMPARE(*run->done, installed);
        QVERIFY(!downloader().isDownloading());
        if (line.contains("%1"))
            line = line.arg(blob());
        QVERIFY2(log().contains(line), qPrintable(log().join('\n')));

        // No part file may remain. The folder must be 0700 and an installed package 0600.
        QCOMPARE(QFileInfo(blob()).isFile(), installed);
        QVERIFY(!QFileInfo::exists(part()));
        QCOMPARE(modeOf(supportDir()), 0700);
        if (installed) {
            QCOMPARE(QFileInfo(blob()).size(), bytes);
            QCOMPARE(modeOf(blob()), 0600);
        }

        // Progress only grows and reaches the end.
        QVERIFY(!run->fractions.isEmpty());
        // The check is strict, so two equal fractions in a row fail as well.
        for (qsizetype i = 1; i < run->fractions.size(); ++i)
            QVERIFY2(run->fractions[i] > run->fractions[i - 1], qPrintable(QString::number(i)));
        QVERIFY(run->fractions.first() > 0);
        QVERIFY(run->fractions.last() >= 0.99 && run->fractions.last() <= 1.0);
    }

    void failure_leavesNothingAndKeepsWhatWasThere_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<bool>("hadPackage");
        QTest::addColumn<QString>("line");
        QTest::newRow("404") << Reply::raw("no such model", 404) << false << QStringLiteral("TAVI 模型下载出错: HTTP 404");
        QTest::newRow("500 over an installed package") << Reply::code(500) << true << QStringLiteral("TAVI 模型下载出错: HTTP 500");
        // A 503 with a body larger than the size limit still fails, so the status is checked and
        // not only the size.
        QTest::newRow("a large error page") << Reply::sized(100000001, 'e', 503) << true << QStringLiteral("TAVI 模型下载出错: HTTP 503");
        QTest::newRow("connection cut before an answer") << Reply::resets() << true << QStringLiteral("TAVI 模型下载出错: ");
        // Past the size limit, yet short of what was announced.
        QTest::newRow("connection cut mid-body") << Reply::sized(100000100, 'm').cutAfter(100000050) << true
                                                 << QStringLiteral("TAVI 模型下载出错: ");
    }

    void failure_leavesNothingAndKeepsWhatWasThere()
    {
        QFETCH(Reply, reply);
        QFETCH(bool, hadPackage);
        QFETCH(QString, line);
        if (hadPackage)
            writeFile(blob(), kOldPackage);
        // A partial file of a run that was killed.
        writeFile(part(), "stale");
        m_svc.enqueue(kModelPath, reply);
        auto run = start();
        QTRY_VERIFY_WITH_TIMEOUT(run->done.has_value(), kWaitMs);
        QCOMPARE(*run->done, false);
        // The log line only has to start with the expected text, since connection errors append
        // their own reason.
        QVERIFY2(!log().filter(QRegularExpression("^" + QRegularExpression::escape(line))).isEmpty(), qPrintable(log().join('\n')));
        // The stale part and any new part are both gone after the failure.
        QVERIFY(!QFileInfo::exists(part()));
        if (hadPackage)
            QCOMPARE(readFile(blob()), kOldPackage);
        else
            QVERIFY(!QFileInfo::exists(blob()));
    }

    // Where the package cannot go: told in the log, and nothing half-written stays.
    void unusableTarget_fails_data()
    {
        QTest::addColumn<QString>("blocker"); // a file or folder in the way, under the support folder
        QTest::addColumn<QString>("target");  // the package path, under the support folder
        QTest::addColumn<QString>("line");
        // A file named models blocks creating the folder models/. In the second row, a folder
        // already holds the package's own name.
        QTest::newRow("folder is a file") << QStringLiteral("models") << QStringLiteral("models/tavi-asr.bin")
                                          << QStringLiteral("TAVI 模型落地失败: 无法创建目录 ");
        QTest::newRow("a folder holds the name") << QStringLiteral("tavi-asr.bin/") << QStringLiteral("tavi-asr.bin")
                                                 << QStringLiteral("TAVI 模型落地失败: ");
    }

    void unusableTarget_fails()
    {
        QFETCH(QString, blocker);
        QFETCH(QString, target);
        QFETCH(QString, line);
        const QString dir = supportDir();
        // A trailing slash in blocker means create a folder; otherwise a file is written.
        if (blocker.endsWith('/'))
            QVERIFY(QDir().mkpath(dir + "/" + blocker));
        else
            writeFile(dir + "/" + blocker, "in the way");
        defaults().setValue("onDeviceBlobPath", dir + "/" + target);
        // A body large enough to pass the size rule, so only the target can cause the failure.
        m_svc.setDefault(kModelPath, Reply::sized(100000001, 'm'));
        auto run = start();
        QTRY_VERIFY_WITH_TIMEOUT(run->done.has_value(), kWaitMs);
        QCOMPARE(*run->done, false);
        QVERIFY2(!log().filter(QRegularExpression("^" + QRegularExpression::escape(line))).isEmpty(), qPrintable(log().join('\n')));
        // isFile rather than exists, because in the second row a folder holds the package path.
        QVERIFY(!QFileInfo(blob()).isFile());
        QVERIFY(!QFileInfo::exists(part()));
    }

    void tokenJoinsTheQuery_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QStringList>("items"); // name=value, fully decoded, in order
        QTest::newRow("no query") << QString() << QStringLiteral("tok-1") << QStringList{"token=tok-1"};
        // A token containing +, &, =, /, é and a space must arrive decoded as a single item, after
        // the items already in the URL.
        QTest::newRow("existing query") << QStringLiteral("?edition=cn&v=2") << QStringLiteral("a+b&c=d/é 1")
                                        << QStringList{"edition=cn", "v=2", "token=a+b&c=d/é 1"};
        // An empty token adds no token item at all.
        QTest::newRow("signed out") << QStringLiteral("?edition=cn") << QString() << QStringList{"edition=cn"};
    }

    void tokenJoinsTheQuery()
    {
        QFETCH(QString, suffix);
        QFETCH(QString, token);
        QFETCH(QStringList, items);
        defaults().setValue("onDeviceBlobURL", m_svc.baseURL() + kModelPath + suffix);
        // A 404 is enough here, since only the request's query is checked.
        m_svc.enqueue(kModelPath, Reply::code(404));
        auto run = start(token);
        QTRY_VERIFY_WITH_TIMEOUT(run->done.has_value(), kWaitMs);
        const QList<FakeService::Request> got = m_svc.requests(kModelPath);
        QCOMPARE(got.size(), 1);
        QStringList seen;
        // Decoding fully lets the comparison use the raw token text.
        for (const auto& [name, value] : got[0].query.queryItems(QUrl::FullyDecoded))
            seen << name + "=" + value;
        QCOMPARE(seen, items);
        // The token never reaches the log.
        const QStringList started = log().filter("TAVI 开始下载端上模型: ");
        QCOMPARE(started.size(), 1);
        QVERIFY(started[0].startsWith("TAVI 开始下载端上模型: " + m_svc.baseURL() + kModelPath));
        if (!token.isEmpty()) {
            // The logged address shows the token masked as ***. Neither the raw nor the
            // percent-encoded token may appear in any log line.
            QVERIFY(started[0].endsWith("token=***"));
            const QString all = log().join('\n');
            QVERIFY(!all.contains(token));
            QVERIFY(!all.contains(QString::fromLatin1(QUrl::toPercentEncoding(token))));
        }
    }

    void unusableAddress_failsWithoutRequest_data()
    {
        QTest::addColumn<QString>("url");
        // A bare file name and an ftp address. Each must be logged together with the address, and
        // no request may reach the service.
        QTest::newRow("not an address") << QStringLiteral("tavi-core-v1.bin");
        QTest::newRow("not http") << QStringLiteral("ftp://127.0.0.1/tavi-core-v1.bin");
    }

    void unusableAddress_failsWithoutRequest()
    {
        QFETCH(QString, url);
        defaults().setValue("onDeviceBlobURL", url);
        auto run = start();
        QTRY_VERIFY_WITH_TIMEOUT(run->done.has_value(), kWaitMs);
        QCOMPARE(*run->done, false);
        QVERIFY(log().contains("TAVI 模型下载出错: 下载地址不可用: " + url));
        QVERIFY(m_svc.requests().isEmpty());
    }

    void defaultAddress()
    {
        defaults().remove("onDeviceBlobURL");
        // With the key removed, the built-in address is used. A value of two spaces falls back the
        // same way, checked here by its file name only.
        QCOMPARE(OnDeviceModelDownloader::modelURL(), QStringLiteral("https://models.tavi.zentel.xin/tavi-core-v1.bin"));
        defaults().setValue("onDeviceBlobURL", "  ");
        QVERIFY(OnDeviceModelDownloader::modelURL().endsWith("/tavi-core-v1.bin"));
    }

    void shutdownDuringDownload_removesPartAndAllowsANewStart()
    {
        // This reply never answers, so the transfer stays open until shutdown.
        m_svc.enqueue(kModelPath, Reply::hangs());
        auto first = start();
        // Waits for both the request and the part file, so shutdown meets a transfer in progress.
        QTRY_VERIFY_WITH_TIMEOUT(!m_svc.requests(kModelPath).isEmpty(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(part()), kWaitMs);
        downloader().shutdown();
        QVERIFY(!downloader().isDownloading());
        // The part file may disappear only after shutdown returns, hence the wait.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(part()), kWaitMs);

        m_svc.enqueue(kModelPath, Reply::code(404));
        auto second = start();
        QTRY_VERIFY_WITH_TIMEOUT(second->done.has_value(), kWaitMs);
        QCOMPARE(*second->done, false);
        QCoreApplication::processEvents();
        // Shutdown did not report to the first run's done callback, and a new start after it still
        // runs to its end.
        QVERIFY(!first->done.has_value());
        QVERIFY(!QFileInfo::exists(blob()));
    }

    void cleanupTestCase()
    {
        // Stops anything the last case left running before the support folder is removed.
        downloader().shutdown();
        QDir(supportDir()).removeRecursively();
    }
};

QTEST_GUILESS_MAIN(OnDeviceModelDownloaderTest)
#include "OnDeviceModelDownloaderTest.moc"
