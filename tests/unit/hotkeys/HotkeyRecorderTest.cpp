#include "app/HotkeyNames.h"
#include "platform/fake/FakePlatform.h"
#include "ui/HotkeyRecorder.h"

#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

class HotkeyRecorderTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    QList<QPair<int, bool>> m_done;

    void record()
    {
        HotkeyRecorder::record([this](int code, bool isModifier) { m_done.append({code, isModifier}); });
    }

private slots:
    void initTestCase()
    {
        qputenv("TAVI_HOME", m_home.path().toUtf8());
        FakePlatform::installFresh();
    }
    void init() { m_done.clear(); }

    void windowAsShown()
    {
        record();
        HotkeyRecorder& r = HotkeyRecorder::shared();
        QVERIFY(r.window()->isVisible());
        QCOMPARE(r.window()->size(), QSize(380, 130));
        QCOMPARE(r.window()->windowTitle(), QStringLiteral("设置热键"));
        QCOMPARE(r.label()->text().split('\n'),
                 (QStringList{"现在按下你想用的热键…", "", "建议用 F1–F12 功能键，或右 Alt、右 Super/Win", "（别用会打字的字母数字键）"}));
        // The suggestion names the keys as menus and hints do.
        QVERIFY(r.label()->text().contains(HotkeyNames::keyName(61, true)));
        QVERIFY(r.label()->text().contains(HotkeyNames::keyName(54, true)));
        r.handle({KeyEvent::Type::KeyDown, 53, 0, false});
    }

    void keys_data()
    {
        // Events as "F56:20000" (flags changed) or "D96" (key down); the result "" when none.
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("result");
        QTest::addColumn<bool>("stillOpen");
        QTest::newRow("F5") << QStringList{"D96"} << "96/0" << false;
        QTest::newRow("letter") << QStringList{"D11"} << "11/0" << false;
        QTest::newRow("F13") << QStringList{"D105"} << "105/0" << false;
        QTest::newRow("insert") << QStringList{"D114"} << "114/0" << false;
        QTest::newRow("key of our own code") << QStringList{"D420"} << "420/0" << false;
        QTest::newRow("key without any code is ignored") << QStringList{"D-1"} << "" << true;
        QTest::newRow("right option pressed") << QStringList{"F61:80000"} << "61/1" << false;
        QTest::newRow("right option released is ignored") << QStringList{"F61:0"} << "" << true;
        QTest::newRow("shift is ignored") << QStringList{"F56:20000", "F60:20000", "F56:0"} << "" << true;
        QTest::newRow("shift then right command") << QStringList{"F56:20000", "F54:120000"} << "54/1" << false;
        QTest::newRow("esc closes without a key") << QStringList{"D53"} << "" << false;
        QTest::newRow("caps lock is ignored") << QStringList{"F57:10000", "D122"} << "122/0" << false;
    }
    void keys()
    {
        QFETCH(QStringList, events);
        QFETCH(QString, result);
        QFETCH(bool, stillOpen);
        record();
        HotkeyRecorder& r = HotkeyRecorder::shared();
        for (const QString& s : events) {
            KeyEvent e;
            e.type = s.startsWith('F') ? KeyEvent::Type::FlagsChanged : KeyEvent::Type::KeyDown;
            e.keyCode = s.mid(1).section(':', 0, 0).toInt();
            e.flags = s.section(':', 1, 1).toULongLong(nullptr, 16);
            r.handle(e);
        }
        QString got;
        for (const auto& d : m_done)
            got += QStringLiteral("%1/%2").arg(d.first).arg(d.second ? 1 : 0);
        QCOMPARE(got, result);
        QCOMPARE(r.window()->isVisible(), stillOpen);
        QCOMPARE(r.isRecording(), stillOpen);
        if (stillOpen)
            r.handle({KeyEvent::Type::KeyDown, 53, 0, false});
    }

    void realKeyEventsAreKeptFromTheApplication()
    {
        QWidget other;
        other.show();
        int seen = 0;
        struct Counter : QObject {
            int* n;
            explicit Counter(int* n) : n(n) {}
            bool eventFilter(QObject*, QEvent* e) override { if (e->type() == QEvent::KeyPress) ++*n; return false; }
        } counter(&seen);
        other.installEventFilter(&counter);

        record();
        QTest::keyClick(&other, Qt::Key_Shift);
        QVERIFY(HotkeyRecorder::shared().isRecording());
        QTest::keyClick(&other, Qt::Key_Escape);
        QVERIFY(!HotkeyRecorder::shared().isRecording());
        QVERIFY(m_done.isEmpty());
        QCOMPARE(seen, 0);

        record();
        QTest::keyClick(&other, Qt::Key_F7);
        QCOMPARE(m_done, (QList<QPair<int, bool>>{{98, false}}));
        // Once finished, keys reach the application again.
        QTest::keyClick(&other, Qt::Key_A);
        QCOMPARE(seen, 1);
    }

    void everyKeyOfTheKeyboardFinishes_data()
    {
        QTest::addColumn<int>("qtKey");
        QTest::addColumn<int>("code");
        QTest::newRow("B") << int(Qt::Key_B) << 0x0B;
        QTest::newRow("Q") << int(Qt::Key_Q) << 0x0C;
        QTest::newRow("F13") << int(Qt::Key_F13) << 0x69;
        QTest::newRow("Insert") << int(Qt::Key_Insert) << 0x72;
        QTest::newRow("bracket") << int(Qt::Key_BracketLeft) << 0x21;
        QTest::newRow("Print") << int(Qt::Key_Print) << 0x100 + 99;
    }
    void everyKeyOfTheKeyboardFinishes()
    {
        QFETCH(int, qtKey);
        QFETCH(int, code);
        QWidget other;
        other.show();
        record();
        QTest::keyClick(&other, Qt::Key(qtKey));
        QCOMPARE(m_done, (QList<QPair<int, bool>>{{code, false}}));
        QVERIFY(!HotkeyRecorder::shared().isRecording());
        QVERIFY(!HotkeyRecorder::shared().window()->isVisible());
    }

    void closingTheWindowEndsWithoutAKey()
    {
        record();
        HotkeyRecorder::shared().window()->close();
        QVERIFY(!HotkeyRecorder::shared().isRecording());
        QVERIFY(m_done.isEmpty());
    }
};

QTEST_MAIN(HotkeyRecorderTest)
#include "HotkeyRecorderTest.moc"
