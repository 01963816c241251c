/*
 * Tests how the voice session engine is chosen and built. decide maps the useOnDevice setting and
 * model availability to Stream or OnDevice. make calls the matching factory, logs the choice to
 * the system log, and falls back to the stream factory when the on-device one is missing or builds
 * nothing. With neither factory, the session it returns fails on start. The file also checks where
 * the transcriber finds its model and voice-activity detector, and the RMS-to-level formula.
 */
#include "engines/OnDeviceTranscriber.h"
#include "engines/SherpaOnnx.h"
#include "engines/VoiceSessionChoice.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/FakeSystemLog.h"
#include "core/Log.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using Engine = VoiceSessionChoice::Engine;
// Registered so Engine can be a data-table column.
Q_DECLARE_METATYPE(Engine)

namespace {
// A session that does nothing and only carries a tag, so a test can tell which factory built the
// object make returned.
class Tagged : public VoiceSession {
public:
    explicit Tagged(QString tag) : m_tag(std::move(tag)) {}
    void start(Callbacks) override {}
    void finish() override {}
    void cancel() override {}
    float level() const override { return 0; }
    std::optional<QByteArray> bufferedWav() const override { return std::nullopt; }
    QString m_tag;
};
} // namespace

class VoiceSessionChoiceTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

    // Writes or deletes tavi-asr.bin and silero_vad.onnx in the app support folder. The decide
    // rows assert that modelAvailable() follows the present flag. Deleting a file that is not
    // there just fails quietly.
    void installModel(bool present)
    {
        const QString dir = Platform::get().paths().appSupportDir();
        QDir().mkpath(dir);
        for (const char* name : {"/tavi-asr.bin", "/silero_vad.onnx"}) {
            QFile f(dir + name);
            if (present) {
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write("x");
            } else {
                f.remove();
            }
        }
    }

private slots:
    void initTestCase()
    {
        qputenv("TAVI_HOME", m_home.path().toUtf8());
        FakePlatform::installFresh();
    }

    // Only a real boolean false turns the on-device engine off. An absent value, the string
    // "false" and the integer 0 all leave it on. Without the model, every row gets Stream.
    void decide_data()
    {
        QTest::addColumn<QVariant>("useOnDevice");
        QTest::addColumn<bool>("model");
        QTest::addColumn<Engine>("engine");
        const QVariant absent;
        const QVariant notBool(QStringLiteral("false"));
        QTest::newRow("absent, model") << absent << true << Engine::OnDevice;
        QTest::newRow("absent, no model") << absent << false << Engine::Stream;
        QTest::newRow("true, model") << QVariant(true) << true << Engine::OnDevice;
        QTest::newRow("true, no model") << QVariant(true) << false << Engine::Stream;
        QTest::newRow("false, model") << QVariant(false) << true << Engine::Stream;
        QTest::newRow("false, no model") << QVariant(false) << false << Engine::Stream;
        QTest::newRow("string \"false\", model") << notBool << true << Engine::OnDevice;
        QTest::newRow("integer 0, model") << QVariant(qint64(0)) << true << Engine::OnDevice;
        QTest::newRow("string, no model") << notBool << false << Engine::Stream;
    }

    void decide()
    {
        QFETCH(QVariant, useOnDevice);
        QFETCH(bool, model);
        QFETCH(Engine, engine);
        Defaults& d = Platform::get().defaults();
        d.setValue("useOnDevice", useOnDevice);
        installModel(model);
        QCOMPARE(OnDeviceTranscriber::modelAvailable(), model);
        QCOMPARE(VoiceSessionChoice::decide(d, OnDeviceTranscriber::modelAvailable()), engine);
    }

    // With useOnDevice false, the stream factory is used even though the model is installed. After
    // the setting is removed, the on-device factory is used. Each choice is checked by its exact
    // system-log line.
    void makeBuildsTheChosenEngineAndSaysSo()
    {
        auto& log = FakePlatform::installed().systemLog();
        Defaults& d = Platform::get().defaults();
        auto stream = [] { return std::make_unique<Tagged>("stream"); };
        auto onDevice = [] { return std::make_unique<Tagged>("ondevice"); };

        d.setValue("useOnDevice", false);
        installModel(true);
        // Resetting the fake log makes the contains check see only the lines from the make call
        // that follows.
        log.reset();
        auto s = VoiceSessionChoice::make(stream, onDevice);
        QCOMPARE(static_cast<Tagged*>(s.get())->m_tag, QStringLiteral("stream"));
        QVERIFY(log.lines().contains("TAVI 语音会话=服务器流式 StreamSession"));

        d.remove("useOnDevice");
        log.reset();
        s = VoiceSessionChoice::make(stream, onDevice);
        QCOMPARE(static_cast<Tagged*>(s.get())->m_tag, QStringLiteral("ondevice"));
        QVERIFY(log.lines().contains("TAVI 语音会话=端上转写 OnDeviceSession"));
    }

    // Two ways the on-device engine can be unbuildable: no factory at all, or a factory that
    // returns a null pointer.
    void unbuildableOnDeviceEngineFallsBackToTheServer_data()
    {
        QTest::addColumn<bool>("factoryGiven");
        QTest::newRow("no on-device factory") << false;
        QTest::newRow("factory builds nothing") << true;
    }

    void unbuildableOnDeviceEngineFallsBackToTheServer()
    {
        QFETCH(bool, factoryGiven);
        auto& log = FakePlatform::installed().systemLog();
        Platform::get().defaults().remove("useOnDevice");
        installModel(true);
        log.reset();
        // A default-constructed Factory is empty. It stays that way for the "no on-device factory"
        // row.
        VoiceSessionChoice::Factory onDevice;
        if (factoryGiven)
            onDevice = [] { return std::unique_ptr<VoiceSession>(); };
        auto s = VoiceSessionChoice::make([] { return std::make_unique<Tagged>("stream"); }, onDevice);
        // dynamic_cast confirms the session really is a Tagged, which makes the static_cast on the
        // next line valid.
        QVERIFY(dynamic_cast<Tagged*>(s.get()));
        QCOMPARE(static_cast<Tagged*>(s.get())->m_tag, QStringLiteral("stream"));
        // The fallback writes two lines: one saying the on-device engine was unavailable, then the
        // usual stream-choice line.
        QVERIFY(log.lines().contains("TAVI 语音会话=端上引擎不可用,改用服务器流式"));
        QVERIFY(log.lines().contains("TAVI 语音会话=服务器流式 StreamSession"));
        // The model files are removed so later tests start from no model.
        installModel(false);
    }

    // Setting onDevicePlainModelDir alone is not enough; plainModelDir() stays empty until
    // encoder.int8.onnx exists there. Even then, modelAvailable() also needs an existing file at
    // onDeviceVadPath. Here the encoder file stands in as that file. Both settings are removed at
    // the end.
    void plainModelDirNeedsItsEncoder()
    {
        Defaults& d = Platform::get().defaults();
        installModel(false);
        QTemporaryDir plain;
        d.setValue("onDevicePlainModelDir", plain.path());
        QVERIFY(OnDeviceTranscriber::plainModelDir().isEmpty());
        QFile enc(plain.path() + "/encoder.int8.onnx");
        QVERIFY(enc.open(QIODevice::WriteOnly));
        enc.close();
        QCOMPARE(OnDeviceTranscriber::plainModelDir(), plain.path());
        // Still needs the voice-activity model.
        d.setValue("onDeviceVadPath", plain.path() + "/no-vad.onnx");
        QVERIFY(!OnDeviceTranscriber::modelAvailable());
        d.setValue("onDeviceVadPath", enc.fileName());
        QVERIFY(OnDeviceTranscriber::modelAvailable());
        d.remove("onDevicePlainModelDir");
        d.remove("onDeviceVadPath");
    }

    // Nothing downloads the detector model: a copy in the data folder wins, else the one
    // shipped with the app serves, so a downloaded package alone makes the model available.
    void detectorModelShipsWithTheApp()
    {
        // An empty path means this build has no bundled detector model, and the test is skipped.
        const QString shipped = SherpaOnnx::sileroModelPath();
        if (shipped.isEmpty())
            QSKIP("no detector model in this build (scripts/setup fetches it)");
        installModel(false);
        // With no copy in the support folder, vadPath() is the bundled file. Writing only
        // tavi-asr.bin is then enough for modelAvailable(). Once silero_vad.onnx is present in the
        // support folder, vadPath() points there instead.
        QCOMPARE(OnDeviceTranscriber::vadPath(), shipped);
        const QString support = Platform::get().paths().appSupportDir();
        QFile blob(support + "/tavi-asr.bin");
        QVERIFY(blob.open(QIODevice::WriteOnly));
        blob.close();
        QVERIFY(OnDeviceTranscriber::modelAvailable());
        installModel(true);
        QCOMPARE(OnDeviceTranscriber::vadPath(), support + "/silero_vad.onnx");
        installModel(false);
    }

    // make with two null factories still returns a session, since it is dereferenced. Its start
    // reports through onFail. QTRY_VERIFY keeps the event loop running, so the callback may arrive
    // later.
    void missingEngineFailsEveryStart()
    {
        auto s = VoiceSessionChoice::make(nullptr, nullptr);
        bool failed = false;
        VoiceSession::Callbacks cb;
        cb.onFail = [&] { failed = true; };
        s->start(cb);
        QTRY_VERIFY(failed);
    }

    // The rows fit a scale that is linear in decibels, from 0 at -55 dB to 1 at 0 dB. -27.5 dB
    // lands midway at 0.5, and 4.0 (about +12 dB) is clamped to 1.
    void levelFormula_data()
    {
        QTest::addColumn<double>("rms");
        QTest::addColumn<float>("level");
        QTest::newRow("silence floors at 0") << 0.0 << 0.0f;
        QTest::newRow("full scale is 1") << 1.0 << 1.0f;
        QTest::newRow("-27.5 dB is half") << std::pow(10.0, -27.5 / 20.0) << 0.5f;
        QTest::newRow("above full scale clamps") << 4.0 << 1.0f;
    }

    void levelFormula()
    {
        QFETCH(double, rms);
        QFETCH(float, level);
        // A 1e-4 tolerance allows for float rounding in the logarithm.
        QVERIFY(qAbs(VoiceSession::levelFromRms(rms) - level) < 1e-4f);
    }
};

QTEST_GUILESS_MAIN(VoiceSessionChoiceTest)
#include "VoiceSessionChoiceTest.moc"
