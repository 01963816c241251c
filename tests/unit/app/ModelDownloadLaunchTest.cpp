// When launch starts the on-device model download, and what the status icon's tool tip
// says while it runs and once it has ended.
#include "../support/FakeProfile.h"

#include "app/AppDelegate.h"
#include "engines/OnDeviceTranscriber.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/FakeSystemLog.h"
#include "ui/StatusItem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace {
// The system log line expected once a download succeeds; both end tests look for it.
const QString kReadyLine = QStringLiteral("TAVI 端上模型已就绪,下次启动启用端上转写");

// Creates an empty file, making its folders first. A failed QVERIFY returns only from this helper,
// not from the calling test.
void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
}
} // namespace

class ModelDownloadLaunchTest : public QObject {
    Q_OBJECT
    FakeProfile m_profile;
    // Rebuilt in every init and destroyed in cleanup; endAfterTheControllerIsGone destroys it
    // early on purpose.
    std::unique_ptr<AppDelegate> m_app;
    // What the scripted downloader was asked for.
    QStringList m_tokens;
    // The progress and end callbacks of the latest start; null until the starter is called.
    std::function<void(double)> m_progress;
    std::function<void(bool)> m_done;

    Defaults& defaults() { return Platform::get().defaults(); }
    QString toolTip() const { return m_app->statusItem()->toolTip(); }
    // The lines the app wrote to the fake system log, read fresh on each call.
    QStringList log() const { return FakePlatform::installed().systemLog().lines(); }

private slots:
    void initTestCase()
    {
        m_profile.install();
    }

    void init()
    {
        m_profile.reset();
        FakePlatform::installed().systemLog().reset();
        // The detector model of this home only, never the copy shipped with the app.
        defaults().setValue("onDeviceVadPath", QFileInfo(OnDeviceTranscriber::blobPath()).absolutePath() + "/silero_vad.onnx");
        // Deletes the model folder so every test starts with the model missing.
        QDir(QFileInfo(OnDeviceTranscriber::blobPath()).absolutePath()).removeRecursively();
        m_tokens.clear();
        m_progress = nullptr;
        m_done = nullptr;
        m_app = std::make_unique<AppDelegate>(false);
        // Stands in for the real downloader. Each start records its token and keeps both
        // callbacks, so the test decides when progress and the end arrive.
        m_app->setModelDownloadStarter([this](const QString& token, std::function<void(double)> progress, std::function<void(bool)> done) {
            m_tokens << token;
            m_progress = std::move(progress);
            m_done = std::move(done);
        });
        m_app->setupMenu();
        // The status item may only exist after events are processed, so the check retries until it
        // does.
        QTRY_VERIFY(m_app->statusItem());
    }

    void cleanup()
    {
        m_app.reset();
    }

    void startsOnlyWhenWantedAndMissing_data()
    {
        QTest::addColumn<QVariantMap>("settings");
        QTest::addColumn<bool>("modelPresent");
        QTest::addColumn<QStringList>("started");
        // A download starts only with a token, with the model missing, and with useOnDevice not
        // set to false. A value of another type such as "no" does not count as off.
        QTest::newRow("signed in, model missing") << QVariantMap{{"token", "tok"}} << false << QStringList{"tok"};
        QTest::newRow("on-device asked for") << QVariantMap{{"token", "tok"}, {"useOnDevice", true}} << false << QStringList{"tok"};
        QTest::newRow("on-device of another type") << QVariantMap{{"token", "tok"}, {"useOnDevice", "no"}} << false << QStringList{"tok"};
        QTest::newRow("on-device turned off") << QVariantMap{{"token", "tok"}, {"useOnDevice", false}} << false << QStringList{};
        // The model counts as present only when both the transcriber blob and the detector file
        // exist.
        QTest::newRow("model present") << QVariantMap{{"token", "tok"}} << true << QStringList{};
        QTest::newRow("signed out") << QVariantMap{} << false << QStringList{};
    }

    void startsOnlyWhenWantedAndMissing()
    {
        QFETCH(QVariantMap, settings);
        QFETCH(bool, modelPresent);
        QFETCH(QStringList, started);
        for (auto it = settings.begin(); it != settings.end(); ++it)
            defaults().setValue(it.key(), it.value());
        if (modelPresent) {
            touch(OnDeviceTranscriber::blobPath());
            touch(OnDeviceTranscriber::vadPath());
        }
        m_app->maybeDownloadModel();
        // One recorded token per start, so an empty list means no download began.
        QCOMPARE(m_tokens, started);
    }

    void toolTipFollowsTheDownload_data()
    {
        QTest::addColumn<QList<double>>("fractions");
        QTest::addColumn<QStringList>("shown"); // the tool tip after each fraction
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("finally");
        // The percentage is rounded down, not to the nearest: 0.004 shows 0%, 0.424 shows 42% and
        // 0.999 shows 99%, not 100%.
        QTest::newRow("to the end")
            << QList<double>{0.0, 0.004, 0.424, 0.999, 1.0}
            << QStringList{"音豆 · 语音模型下载中 0%", "音豆 · 语音模型下载中 0%", "音豆 · 语音模型下载中 42%",
                           "音豆 · 语音模型下载中 99%", "音豆 · 语音模型下载中 100%"}
            << true << QStringLiteral("音豆 · 端上语音模型已就绪(重启启用)");
        // A failure, with or without progress, returns the tool tip to the plain app name and
        // writes no ready line.
        QTest::newRow("failed half way") << QList<double>{0.5} << QStringList{"音豆 · 语音模型下载中 50%"} << false
                                         << QStringLiteral("音豆");
        QTest::newRow("failed before any progress") << QList<double>{} << QStringList{} << false << QStringLiteral("音豆");
    }

    void toolTipFollowsTheDownload()
    {
        QFETCH(QList<double>, fractions);
        QFETCH(QStringList, shown);
        QFETCH(bool, success);
        QFETCH(QString, finally);
        defaults().setValue("token", "tok");
        m_app->maybeDownloadModel();
        // maybeDownloadModel must have reached the starter, or there is nothing to drive.
        QVERIFY(m_progress && m_done);
        for (qsizetype i = 0; i < fractions.size(); ++i) {
            m_progress(fractions[i]);
            QCOMPARE(toolTip(), shown[i]);
        }
        m_done(success);
        QCOMPARE(toolTip(), finally);
        // The ready line is logged exactly when the download succeeded.
        QCOMPARE(log().contains(kReadyLine), success);
    }

    void endAfterTheControllerIsGone()
    {
        defaults().setValue("token", "tok");
        m_app->maybeDownloadModel();
        QVERIFY(m_progress && m_done);
        // Both callbacks must stay callable after the AppDelegate is gone, and a successful end
        // still writes the ready line.
        m_app.reset();
        m_progress(0.3);
        m_done(true);
        QVERIFY(log().contains(kReadyLine));
    }
};

QTEST_MAIN(ModelDownloadLaunchTest)
#include "ModelDownloadLaunchTest.moc"
