// Cost of Typer::type from the call to the key-up being posted, without the 40 ms pause.
// With TAVI_PLATFORM=fake it is our own work (log line, clipboard save/set, chord); run
// under scripts/e2e-env without it to include QClipboard and XTest on a real X server.
#include "core/Typer.h"
#include "platform/Platform.h"

#include <QTemporaryDir>
#include <QTest>

class TyperBench : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        qputenv("TAVI_HOME", m_home.path().toUtf8());
        qInfo() << "platform kind" << int(Platform::get().kind()) << "(0 fake, 1 X11, 2 null)";
    }

    void pasteWithoutPause_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("short") << QStringLiteral("好的");
        QTest::newRow("paragraph") << QStringLiteral("今天的会议改到下午三点,请大家提前准备好材料。").repeated(10);
    }
    void pasteWithoutPause()
    {
        QFETCH(QString, text);
        QBENCHMARK {
            Typer::pasteNow(text, 0);
        }
    }

    void cleanupTestCase()
    {
        // Let the scheduled restores run before the process goes.
        QTest::qWait(int(Typer::kRestoreDelaySeconds * 1000) + 300);
    }
};

QTEST_MAIN(TyperBench)
#include "TyperBench.moc"
