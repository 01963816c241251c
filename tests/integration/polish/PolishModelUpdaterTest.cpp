// The polish model updater against the fake service over real TLS.
#include "engines/Backend.h"
#include "engines/OnDevicePolisher.h"
#include "engines/PolishModelUpdater.h"
#include "fixtures/fakeservice/FakeService.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/FakeSystemLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>

using Reply = FakeService::Reply;

// Registered so that update_data can carry a Reply column into QFETCH.
Q_DECLARE_METATYPE(Reply)

namespace {

// This is the installed platform's settings store; the updater's URL, token, switch and versions
// are all read and written through it.
Defaults& defaults() { return Platform::get().defaults(); }

// initTestCase lowers the updater's size limit to this value. update_data probes both sides of it:
// a 1001-byte download is installed, while a 1000-byte one is discarded and logged as "(1000B)".
constexpr qint64 kThreshold = 1000;
// init writes this to the package path; finding it unchanged afterwards shows that nothing was
// installed.
const QByteArray kOldPackage = "old package, still whole";

// Returns an empty array when the file cannot be opened, so a missing package differs from both
// kOldPackage and any download.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class PolishModelUpdaterTest : public QObject {
    Q_OBJECT
    FakeService m_svc;

    // Matches a substring of any log line, so callers can pass a prefix such as the failure lines
    // ending in ": ".
    bool logged(const QString& part) const
    {
        for (const QString& l : FakePlatform::installed().systemLog().lines())
            if (l.contains(part))
                return true;
        return false;
    }

    // The service's URL is known only at run time, so update() puts this in place of the
    // "<package>" placeholder.
    QString packageUrl() const { return m_svc.baseURL() + "/models/polish.bin"; }

    // Waits up to 30 s for the updater's running flag to clear, so the checks that follow see the
    // finished result of the background work.
    void runCheck()
    {
        PolishModelUpdater::checkAndDownload();
        QTRY_VERIFY_WITH_TIMEOUT(!PolishModelUpdater::running(), 30000);
    }

    void installOldPackage()
    {
        // The directory is created first. Truncation makes sure that a longer package left by an
        // earlier row is fully overwritten.
        const QString p = OnDevicePolisher::blobPath();
        QVERIFY(QDir().mkpath(QFileInfo(p).absolutePath()));
        QFile f(p);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(kOldPackage);
    }

private slots:
    void initTestCase()
    {
        // Runs once. It installs a fresh fake platform, starts the service, makes the process
        // accept its TLS certificate and lowers the size limit.
        FakePlatform::installFresh();
        QVERIFY(m_svc.start());
        m_svc.trustInProcess();
        PolishModelUpdater::setMinPackageBytesForTests(kThreshold);
    }

    void init()
    {
        // A check left running from the previous test must end before the settings are cleared, or
        // it could write into this test's state.
        QTRY_VERIFY(!PolishModelUpdater::running());
        // Every setting is removed, then the URL, the token and version 3 (both installed and
        // decrypted) are set as the baseline for each test.
        for (const QString& key : defaults().keys())
            defaults().remove(key);
        defaults().setValue("baseURL", m_svc.baseURL());
        defaults().setValue("token", "tok-1");
        defaults().setValue("polishModelVersion", 3);
        defaults().setValue("polishDecryptedVersion", 3);
        m_svc.reset();
        FakePlatform::installed().systemLog().reset();
        installOldPackage();
    }

    void noCheckWhen_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("switched off") << "polishModelAutoUpdate" << QVariant(false);
        // An empty token stands for a signed-out user.
        QTest::newRow("signed out") << "token" << QVariant(QString());
    }

    void noCheckWhen()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        defaults().setValue(key, value);
        PolishModelUpdater::checkAndDownload();
        // Decided before anything leaves this thread: no check is under way.
        QVERIFY(!PolishModelUpdater::running());
        QVERIFY(m_svc.requests().isEmpty());
    }

    void asksForTheInstalledVersion()
    {
        // An answer with update false must not trigger a download.
        m_svc.enqueue("/api/ondevice/model", Reply::json({{"update", false}, {"version", 3}, {"url", ""}}));
        runCheck();
        const QList<FakeService::Request> got = m_svc.requests("/api/ondevice/model");
        QCOMPARE(got.size(), 1);
        // The check is a GET carrying kind, the installed version 3 and the device id as query
        // items, and it sends no x-token header.
        QCOMPARE(got[0].method, QByteArray("GET"));
        QCOMPARE(got[0].query.queryItemValue("kind"), QString("polish"));
        QCOMPARE(got[0].query.queryItemValue("ver"), QString("3"));
        QCOMPARE(got[0].query.queryItemValue("device"), Backend::deviceId());
        QVERIFY(got[0].header("x-token").isEmpty());
        QCOMPARE(readAll(OnDevicePolisher::blobPath()), kOldPackage);
    }

    void update_data()
    {
        // Each row gives the check answer, the download reply, whether it should be installed, and
        // a log fragment; an empty fragment checks no particular line.
        QTest::addColumn<QJsonObject>("info");
        QTest::addColumn<Reply>("download");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("logLine");

        const QByteArray big(kThreshold + 1, 'p');
        const QJsonObject v4{{"update", true}, {"version", 4}, {"url", "<package>"}};
        QTest::newRow("one byte over the limit")
            << v4 << Reply::raw(big, 200, "application/octet-stream") << true << "TAVI 整理模型 v4 下载完成 → 下次启用";
        QTest::newRow("exactly the limit")
            << v4 << Reply::raw(big.left(kThreshold), 200, "application/octet-stream") << false
            << QString("TAVI 整理模型文件异常(%1B),丢弃").arg(kThreshold);
        QTest::newRow("error page, however large") << v4 << Reply::raw(big, 404) << false << "TAVI 整理模型下载失败: HTTP 404";
        QTest::newRow("connection cut") << v4 << Reply::resets() << false << "TAVI 整理模型下载失败: ";
        QTest::newRow("update without url")
            << QJsonObject{{"update", true}, {"version", 4}, {"url", ""}} << Reply::raw(big) << false << QString();
        QTest::newRow("no update") << QJsonObject{{"update", false}, {"version", 4}, {"url", "<package>"}}
                                   << Reply::raw(big) << false << QString();
        // An empty object stands for an answer that is not a JSON object; update() serves "[]" in
        // its place.
        QTest::newRow("answer not an object") << QJsonObject{} << Reply::raw(big) << false << "TAVI 整理模型检查失败: ";
    }

    void update()
    {
        QFETCH(QJsonObject, info);
        QFETCH(Reply, download);
        QFETCH(bool, installed);
        QFETCH(QString, logLine);
        if (info.value("url") == QJsonValue("<package>"))
            info["url"] = packageUrl();
        m_svc.enqueue("/api/ondevice/model", info.isEmpty() ? Reply::raw("[]", 200, "application/json") : Reply::json(info));
        m_svc.enqueue("/models/polish.bin", download);

        runCheck();

        const QString package = OnDevicePolisher::blobPath();
        // A download is expected only when the answer says update and gives a non-empty URL. In
        // the "update without url" and "no update" rows the package is never requested.
        const bool offered = info.value("update").toBool() && !info.value("url").toString().isEmpty();
        // (a cut connection is tried once more by the network stack)
        QCOMPARE(m_svc.requests("/models/polish.bin").isEmpty(), !offered);
        if (installed) {
            // On install, the package holds exactly the downloaded bytes and is readable and
            // writable by its owner only. The model version becomes 4 and the decrypted version is
            // reset to 0.
            QCOMPARE(readAll(package), download.body);
            struct stat st {};
            QCOMPARE(::stat(QFile::encodeName(package).constData(), &st), 0);
            QCOMPARE(int(st.st_mode & 0777), 0600);
            QCOMPARE(defaults().intOr("polishModelVersion", -1), 4);
            QCOMPARE(defaults().intOr("polishDecryptedVersion", -1), 0);
            QVERIFY(logged("TAVI 整理模型有新版 v4(本地 v3),后台下载…"));
        } else {
            // Otherwise the old package and both versions stay at the baseline.
            QCOMPARE(readAll(package), kOldPackage);
            QCOMPARE(defaults().intOr("polishModelVersion", -1), 3);
            QCOMPARE(defaults().intOr("polishDecryptedVersion", -1), 3);
        }
        if (!logLine.isEmpty())
            QVERIFY2(logged(logLine), qPrintable(FakePlatform::installed().systemLog().lines().join('\n')));
        // Nothing half-written is left beside the package.
        QCOMPARE(QDir(QFileInfo(package).absolutePath()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QFileInfo(package).fileName()});
    }

    void oneCheckAtATime()
    {
        // The answer is delayed 500 ms, so the second call comes while the first check is still
        // waiting; exactly one request may reach the service.
        m_svc.enqueue("/api/ondevice/model", Reply::json({{"update", false}, {"version", 3}, {"url", ""}}).after(500));
        PolishModelUpdater::checkAndDownload();
        PolishModelUpdater::checkAndDownload();
        QTRY_VERIFY_WITH_TIMEOUT(!PolishModelUpdater::running(), 30000);
        QCOMPARE(m_svc.requests("/api/ondevice/model").size(), 1);
    }
};

QTEST_GUILESS_MAIN(PolishModelUpdaterTest)
#include "PolishModelUpdaterTest.moc"
