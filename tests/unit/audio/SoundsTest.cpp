#include "core/Sounds.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/FakeSystemSound.h"

#include <QFileInfo>
#include <QTest>

class SoundsTest : public QObject {
    Q_OBJECT

    static QStringList played()
    {
        QCoreApplication::processEvents();
        return FakePlatform::installed().systemSound().m_played;
    }

private slots:
    void init()
    {
        qputenv("TAVI_RESOURCES", qgetenv("TAVI_SOURCE_DIR") + "/resources");
        qunsetenv("TAVI_SELFTEST");
        FakePlatform::installFresh();
    }

    void tinkIsOurOwnShortWav()
    {
        const QString file = Sounds::file("Tink");
        QVERIFY(file.endsWith("/resources/sounds/Tink.wav"));
        QVERIFY(QFileInfo(file).size() < 64 * 1024);
        Sounds::play("Tink");
        QTRY_COMPARE(FakePlatform::installed().systemSound().m_played, QStringList{file});
    }

    void silentCases_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("selftest");
        QTest::newRow("self-test") << "Tink" << QByteArray("1");
        QTest::newRow("missing sound") << "Nope" << QByteArray();
        QTest::newRow("path in the name") << "../sounds/Tink" << QByteArray();
    }
    void silentCases()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, selftest);
        if (!selftest.isEmpty())
            qputenv("TAVI_SELFTEST", selftest);
        Sounds::play(name);
        QTest::qWait(50);
        QCOMPARE(played(), QStringList{});
    }
};

QTEST_GUILESS_MAIN(SoundsTest)
#include "SoundsTest.moc"
