// Local mode against the signed-in behaviour: who may dictate, on which engine, with
// which polish, whether anything goes to the service, and whose history it is.
#include "engines/LocalMode.h"
#include "engines/OnDevicePolisher.h"
#include "engines/OnDeviceTranscriber.h"
#include "platform/fake/FakePlatform.h"
#include "userdata/Store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using Engine = VoiceSessionChoice::Engine;
using Polish = LocalMode::Polish;
// Both enums are declared as metatypes so plan_data can use them as table columns and plan can
// read them back with QFETCH.
Q_DECLARE_METATYPE(Engine)
Q_DECLARE_METATYPE(Polish)

class LocalModeTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    // Holds the fake model and polisher files. It is kept apart from m_home, which initTestCase
    // sets as TAVI_HOME, so install can wipe its "model" subfolder without touching anything else.
    QTemporaryDir m_files;

    // Writes a one-line shell header as the file's content. With executable set, the owner gets
    // read, write and execute permission; install asks for this only for the llama-server file.
    static void writeFile(const QString& path, bool executable = false)
    {
        QFile f(path);
        // A failing QVERIFY in this helper returns from the helper only. The failure is still
        // recorded, but the calling test goes on running.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n");
        f.close();
        if (executable)
            f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // Puts the fake installation into a known state for each data row. Earlier files and settings
    // are removed first; then the settings are pointed at newly written files or at paths that do
    // not exist. The two plan checks right after it confirm which state was reached.
    void install(bool model, bool polisher)
    {
        Defaults& d = Platform::get().defaults();
        const QString plain = m_files.path() + "/model";
        // Without this, a model written for an earlier row would still be on disk, and a no-model
        // row could find it.
        QDir(plain).removeRecursively();
        d.remove("onDevicePlainModelDir");
        d.remove("onDeviceVadPath");
        if (model) {
            QDir().mkpath(plain);
            writeFile(plain + "/encoder.int8.onnx");
            writeFile(plain + "/vad.onnx");
            d.setValue("onDevicePlainModelDir", plain);
            d.setValue("onDeviceVadPath", plain + "/vad.onnx");
        } else {
            // With no model, the voice-activity path is still set, but to a file that is never
            // written. The availability check then looks at this path rather than at any other
            // detector file.
            d.setValue("onDeviceVadPath", m_files.path() + "/no-vad.onnx");
        }
        d.remove("tavi_llama_server");
        d.remove("tavi_polish_gguf");
        if (polisher) {
            writeFile(m_files.path() + "/llama-server", true);
            writeFile(m_files.path() + "/polish.gguf");
            d.setValue("tavi_llama_server", m_files.path() + "/llama-server");
            d.setValue("tavi_polish_gguf", m_files.path() + "/polish.gguf");
        } else {
            // The server path is set to a file that is never written, and the gguf key stays
            // removed. OnDevicePolisher::installed() then reports false.
            d.setValue("tavi_llama_server", m_files.path() + "/no-server");
        }
    }

private slots:
    // TAVI_HOME is set before installFresh so the fake platform's folders land in the temporary
    // home. The username is what Store::acct() returns in the rows that are not in local mode.
    void initTestCase()
    {
        qputenv("TAVI_HOME", m_home.path().toUtf8());
        FakePlatform::installFresh();
        Platform::get().defaults().setValue("username", "alice");
    }

    // Columns are the inputs (token, localMode, model, polisher) followed by the expected plan:
    // allowed, engine, polish, uploads and the account name.
    void plan_data()
    {
        QTest::addColumn<bool>("token");
        QTest::addColumn<bool>("localMode");
        QTest::addColumn<bool>("model");
        QTest::addColumn<bool>("polisher");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<Engine>("engine");
        QTest::addColumn<Polish>("polish");
        QTest::addColumn<bool>("uploads");
        QTest::addColumn<QString>("account");

        const auto OnDevice = Engine::OnDevice;
        const auto Stream = Engine::Stream;
        // Signed in: the setting changes nothing.
        for (bool local : {false, true}) {
            const QString m = local ? " (localMode set)" : "";
            // Signed in, the engine is OnDevice only with the model. Polish is Local only when
            // both model and polisher are present, otherwise Service. Uploads stay on and the
            // account is alice.
            QTest::newRow(qPrintable("signed in, model, polisher" + m)) << true << local << true << true << true << OnDevice << Polish::Local << true << "alice";
            QTest::newRow(qPrintable("signed in, model" + m)) << true << local << true << false << true << OnDevice << Polish::Service << true << "alice";
            QTest::newRow(qPrintable("signed in, polisher only" + m)) << true << local << false << true << true << Stream << Polish::Service << true << "alice";
            QTest::newRow(qPrintable("signed in, nothing" + m)) << true << local << false << false << true << Stream << Polish::Service << true << "alice";
        }
        // Signed out without local mode: no dictation.
        QTest::newRow("signed out, model, polisher") << false << false << true << true << false << OnDevice << Polish::Service << false << "alice";
        QTest::newRow("signed out, nothing") << false << false << false << false << false << Stream << Polish::Service << false << "alice";
        // Local mode: the device or nothing.
        QTest::newRow("local, model, polisher") << false << true << true << true << true << OnDevice << Polish::Local << false << "本机";
        QTest::newRow("local, model") << false << true << true << false << true << OnDevice << Polish::None << false << "本机";
        QTest::newRow("local, polisher only") << false << true << false << true << false << OnDevice << Polish::Local << false << "本机";
        QTest::newRow("local, nothing") << false << true << false << false << false << OnDevice << Polish::None << false << "本机";
    }

    // The token is set to an empty string rather than removed; the signed-out rows show that an
    // empty token counts as signed out.
    void plan()
    {
        QFETCH(bool, token);
        QFETCH(bool, localMode);
        QFETCH(bool, model);
        QFETCH(bool, polisher);
        QFETCH(bool, allowed);
        QFETCH(Engine, engine);
        QFETCH(Polish, polish);
        QFETCH(bool, uploads);
        QFETCH(QString, account);
        Defaults& d = Platform::get().defaults();
        d.setValue("token", token ? "tok" : "");
        d.setValue("localMode", localMode);
        install(model, polisher);
        // These checks confirm the fixture produced the availability the row intends, so a failure
        // here points at install and not at LocalMode.
        QCOMPARE(OnDeviceTranscriber::modelAvailable(), model);
        QCOMPARE(OnDevicePolisher::installed(), polisher);

        const LocalMode::Plan p = LocalMode::plan();
        QCOMPARE(p.allowed, allowed);
        QCOMPARE(p.engine, engine);
        // decide is given the same settings and must agree with the plan. In "local, nothing" it
        // must return OnDevice although model is false, so decide itself takes local mode into
        // account.
        QCOMPARE(VoiceSessionChoice::decide(d, model), engine);
        QCOMPARE(p.polish, polish);
        QCOMPARE(p.uploads, uploads);
        QCOMPARE(Store::acct(), account);
        // Worked cases: "local, polisher only" (localMode set, no token) must mention --get-model.
        // "signed out, nothing" must mention 登录.
        if (!allowed) {
            // The refusal says what to do: sign in, or get the model.
            const QString wanted = localMode && !token ? QStringLiteral("--get-model") : QStringLiteral("登录");
            QVERIFY2(p.refusal.contains(wanted), qPrintable(p.refusal));
        }
    }

    // Only a stored boolean true turns local mode on. The string "true" and the integer 1 both
    // leave it off.
    void onlyAStoredTrueTurnsItOn_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("active");
        QTest::newRow("absent") << QVariant() << false;
        QTest::newRow("true") << QVariant(true) << true;
        QTest::newRow("false") << QVariant(false) << false;
        QTest::newRow("string \"true\"") << QVariant("true") << false;
        QTest::newRow("integer 1") << QVariant(qint64(1)) << false;
    }

    void onlyAStoredTrueTurnsItOn()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, active);
        Defaults& d = Platform::get().defaults();
        // The token is cleared so the result depends on the stored localMode value alone.
        d.setValue("token", "");
        d.setValue("localMode", value);
        QCOMPARE(LocalMode::active(), active);
    }

    // Signed in with localMode set, a stored false for flywheelUpload turns uploads off. Removing
    // the key turns them back on, so an absent switch means uploads.
    void uploadSwitchStillCountsWhenSignedIn()
    {
        Defaults& d = Platform::get().defaults();
        d.setValue("token", "tok");
        d.setValue("localMode", true);
        d.setValue("flywheelUpload", false);
        QVERIFY(!LocalMode::plan().uploads);
        d.remove("flywheelUpload");
        QVERIFY(LocalMode::plan().uploads);
    }
};

QTEST_GUILESS_MAIN(LocalModeTest)
#include "LocalModeTest.moc"
