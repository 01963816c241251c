// `TaviMac --get-model` as a real process against an HTTPS server: the model lands in the
// data folder and the settings point at it; with the app running it refuses, since the
// running app would write its own settings back over the new one.
#include "fixtures/fakeservice/FakeService.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class GetModelCommandTest : public QObject {
    Q_OBJECT
    FakeService m_svc;
    // The bytes of the model archive built in initTestCase. They are served for the model path.
    QByteArray m_archive;

    // The built application, under the build tree named by TAVI_TEST_BIN.
    static QString app() { return qEnvironmentVariable("TAVI_TEST_BIN") + "/src/app/TaviMac"; }
    // Gives each child process its own home and temporary folder, offscreen rendering and no
    // display. The self-test variable is removed so the app does its normal work, and
    // TAVI_EXTRA_CA_CERTS is set to the fake service's certificate file.
    QProcessEnvironment env(const QString& home) const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("TAVI_HOME", home);
        e.insert("TMPDIR", home);
        e.remove("XDG_RUNTIME_DIR");
        e.insert("QT_QPA_PLATFORM", "offscreen");
        e.remove("DISPLAY");
        e.remove("TAVI_PLATFORM");
        e.remove("TAVI_SELFTEST");
        e.insert("TAVI_EXTRA_CA_CERTS", m_svc.certificatePath());
        return e;
    }
    // Writes defaults.json with local mode on, the model URL on the fake service, and both
    // onboarding flags set. A QVERIFY failure here returns only from this helper, not from the
    // calling case.
    void writeDefaults(const QString& home)
    {
        QVERIFY(QDir().mkpath(home + "/.config/TaviMac"));
        QFile f(home + "/.config/TaviMac/defaults.json");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(QJsonObject{{"localMode", true}, {"localModelURL", m_svc.baseURL() + "/models/model.tar.bz2"},
                                          {"onboardShown", true}, {"onboardWizardChecked", true}})
                    .toJson());
    }
    // Returns an empty object when the file is missing or cannot be opened.
    static QJsonObject defaultsOf(const QString& home)
    {
        QFile f(home + "/.config/TaviMac/defaults.json");
        return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
    }
    // Runs the command while this thread keeps serving.
    static int run(QProcess& p, QString* err)
    {
        // qWaitFor keeps the event loop running, so the fake service on this thread can answer the
        // child's requests. A blocking waitForFinished would starve it. Returns -1 after 60 s.
        if (!QTest::qWaitFor([&p] { return p.state() == QProcess::NotRunning; }, 60000))
            return -1;
        *err = QString::fromUtf8(p.readAllStandardError());
        // The exit code is read only once the process is NotRunning, so it belongs to the finished
        // run.
        return p.exitCode();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_svc.start());
        QTemporaryDir src;
        // The single top folder inside the archive. Its files copy the model layout the installer
        // expects.
        const QString top = src.filePath("sherpa-onnx-qwen3-asr-test");
        QVERIFY(QDir().mkpath(top + "/tokenizer"));
        // Sizes: 20 × 1024 = 20,480 bytes for conv_frontend, 2 << 20 = 2,097,152 bytes each for
        // encoder and decoder, and 100 bytes for vocab.json.
        const QList<QPair<QString, qint64>> files{{"conv_frontend.onnx", 20 * 1024}, {"encoder.int8.onnx", 2 << 20},
                                                  {"decoder.int8.onnx", 2 << 20}, {"tokenizer/vocab.json", 100}};
        for (const auto& [name, size] : files) {
            QFile f(top + "/" + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(size, 'w'));
        }
        // -C makes entry names start at the top folder, so the temporary path does not appear in
        // the archive.
        QCOMPARE(QProcess::execute("tar", {"-cjf", src.filePath("model.tar.bz2"), "-C", src.path(), "sherpa-onnx-qwen3-asr-test"}), 0);
        QFile a(src.filePath("model.tar.bz2"));
        QVERIFY(a.open(QIODevice::ReadOnly));
        m_archive = a.readAll();
        m_svc.setDefault("/models/model.tar.bz2", FakeService::Reply::file(m_archive));
    }

    void installsAndPointsTheSettingAtIt()
    {
        QTemporaryDir home;
        writeDefaults(home.path());
        QProcess p;
        p.setProcessEnvironment(env(home.path()));
        p.start(app(), {"--get-model"});
        QString err;
        QCOMPARE(run(p, &err), 0);
        // The install location the command must report and store, under the temporary home's data
        // folder.
        const QString installed = home.path() + "/.local/share/TaviMac/models/qwen3-asr";
        QVERIFY2(err.contains(QStringLiteral("识别模型已安装到 ") + installed), qPrintable(err));
        // The command must have rewritten defaults.json so that onDevicePlainModelDir names the
        // install folder.
        QCOMPARE(defaultsOf(home.path()).value("onDevicePlainModelDir").toString(), installed);
        // The encoder keeps its 2,097,152 bytes through archiving, download and extraction.
        QCOMPARE(QFileInfo(installed + "/encoder.int8.onnx").size(), qint64(2 << 20));
        // Keys already present, such as localMode, must survive the rewrite.
        QVERIFY(defaultsOf(home.path()).value("localMode").toBool());
    }

    void refusesWhileTheAppRuns()
    {
        QTemporaryDir home;
        writeDefaults(home.path());
        QProcess running;
        running.setProcessEnvironment(env(home.path()));
        // A normal start with no arguments. This is the instance the second command must detect.
        running.start(app(), {});
        const QString log = home.path() + "/.local/state/TaviMac/TaviMac.log";
        // Waits up to 20 s for the running app's start line in its log. --get-model is launched
        // only after that, so the refusal is tested against an app that is really up.
        QVERIFY(QTest::qWaitFor([&log] {
            QFile f(log);
            return f.open(QIODevice::ReadOnly) && f.readAll().contains("APP 启动");
        }, 20000));
        QProcess p;
        p.setProcessEnvironment(env(home.path()));
        p.start(app(), {"--get-model"});
        QString err;
        // Exit code 2 with a message on stderr marks the refusal, and no model folder may appear.
        QCOMPARE(run(p, &err), 2);
        QVERIFY2(err.contains(QStringLiteral("音豆正在运行")), qPrintable(err));
        QVERIFY(!QFileInfo::exists(home.path() + "/.local/share/TaviMac/models/qwen3-asr"));
        // terminate asks the app to quit. It must exit within 15 s, before the temporary home is
        // removed.
        running.terminate();
        QVERIFY(running.waitForFinished(15000));
    }
};

QTEST_GUILESS_MAIN(GetModelCommandTest)
#include "GetModelCommandTest.moc"
