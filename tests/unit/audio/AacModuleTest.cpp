// The AAC writer is a module loaded on first use: a missing or foreign module is named in
// the log and the recording is refused, never a crash.
#include "core/AacModule.h"
#include "core/Recorder.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/FakeSystemLog.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class AacModuleTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        qputenv("XDG_RUNTIME_DIR", m_dir.path().toUtf8());
        qputenv("TMPDIR", m_dir.path().toUtf8());
        qputenv("TAVI_HOME", m_dir.path().toUtf8());
        FakePlatform::installFresh();
    }

    // First in this process: the module is looked for once, and only where it is told to.
    void recordingWithoutTheModuleIsRefusedAndSaysWhy()
    {
        qputenv("TAVI_AAC_MODULE", QFile::encodeName(m_dir.path() + "/missing.so"));
        Recorder rec;
        rec.start();
        QVERIFY(!rec.isRecording());
        QVERIFY(!rec.stop().has_value());
        bool named = false;
        for (const QString& l : FakePlatform::installed().systemLog().lines())
            named = named || (l.contains("rec.start 异常: AAC 编码模块无法加载") && l.contains("missing.so: 不存在"));
        QVERIFY(named);
        qunsetenv("TAVI_AAC_MODULE");
    }

    void modulesAreCheckedBeforeUse_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<QString>("problem");
        QTest::newRow("the one built here") << QStringLiteral(TAVI_AAC_BUILD_PATH) << true << "";
        QTest::newRow("missing") << m_dir.path() + "/none.so" << false << "不存在";
        QTest::newRow("not a library") << m_dir.path() + "/junk.so" << false << "junk.so: ";
        QTest::newRow("another library") << QStringLiteral("/lib/x86_64-linux-gnu/libm.so.6") << false << "不是本版本的 AAC 编码模块";
    }
    void modulesAreCheckedBeforeUse()
    {
        QFETCH(QString, path);
        QFETCH(bool, usable);
        QFETCH(QString, problem);
        QFile junk(m_dir.path() + "/junk.so");
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("not an ELF file");
        junk.close();
        QString why;
        QCOMPARE(AacModule::usable(path, &why), usable);
        QVERIFY2(why.contains(problem), qPrintable(why));
    }
};

QTEST_GUILESS_MAIN(AacModuleTest)
#include "AacModuleTest.moc"
