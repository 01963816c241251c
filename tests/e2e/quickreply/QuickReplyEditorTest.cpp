// The quick-reply editor on a real X server: every control is found by its text in the
// accessibility tree, a row dragged with the mouse lands where it was dropped, and the
// saved order reaches the service.
#include "fixtures/fakeservice/FakeService.h"
#include "platform/Defaults.h"
#include "platform/Platform.h"
#include "ui/QuickReplyModel.h"
#include "ui/QuickReplyTable.h"
#include "ui/QuickReplyWindow.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QScopeGuard>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <thread>

// Renames Xlib's KeyCode typedef while its headers are read so it cannot clash with another
// KeyCode name in this translation unit; the #undef below gives the name back.
#define KeyCode XlibKeyCode
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef KeyCode

namespace {
// Seeded into the fake service in initTestCase; the editor must list these four in this order. The
// third keeps its markup, and the tree check expects it as a literal label.
const QStringList kFour{"甲:好的", "乙:收到", "丙:<b>稍等</b>", "丁:马上到"};

// initTestCase skips the whole test when TAVI_TEST_BIN is empty, so this path is only built once
// it is set.
QString elemscanPath()
{
    return qEnvironmentVariable("TAVI_TEST_BIN") + "/src/probe/elemscan";
}

// One accessibility element; path is the handle elemscan takes back through --path, and an empty
// path means no match.
struct Node {
    QString role;
    QString label;
    QString path;
};

// Flattens the tree depth-first, each parent before its children.
void collect(const QJsonArray& nodes, QList<Node>& out)
{
    for (const QJsonValue& v : nodes) {
        out << Node{v["role"].toString(), v["label"].toString(), v["path"].toString()};
        collect(v["children"].toArray(), out);
    }
}
} // namespace

// Qt Test runs the private slots in declaration order, and the drag test relies on the shared
// window and the fifth phrase left by controlsAreFoundByTheirText.
class QuickReplyEditorTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    FakeService m_svc;
    Display* m_send = nullptr;

    // elemscan asks this very process over the accessibility bus, so the event loop must
    // keep turning while it runs.
    QJsonObject elemscan(const QStringList& args)
    {
        // A probe that does not start within 10 s, or is still running after 60 s, yields an empty
        // object, so a caller's value("ok").toBool() is then false.
        QProcess p;
        p.start(elemscanPath(), args);
        if (!p.waitForStarted(10000))
            return {};
        if (!QTest::qWaitFor([&p] { return p.state() == QProcess::NotRunning; }, 60000))
            return {};
        return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    }
    QList<Node> tree()
    {
        QList<Node> nodes;
        collect(elemscan({"tree", "--pid", QString::number(QCoreApplication::applicationPid())}).value("children").toArray(), nodes);
        return nodes;
    }
    // The first node with exactly this label wins; no match gives a Node with an empty path.
    Node find(const QList<Node>& nodes, const QString& label)
    {
        for (const Node& n : nodes)
            if (n.label == label)
                return n;
        return {};
    }
    void mouseTo(const QPoint& global)
    {
        // Screen -1 means the current screen and delay 0 sends it at once; XFlush pushes the
        // request out instead of leaving it in Xlib's buffer.
        XTestFakeMotionEvent(m_send, -1, global.x(), global.y(), 0);
        XFlush(m_send);
    }
    void button(bool press)
    {
        // Button 1 is the left mouse button.
        XTestFakeButtonEvent(m_send, 1, press ? True : False, 0);
        XFlush(m_send);
    }

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb") || qEnvironmentVariableIsEmpty("TAVI_TEST_BIN"))
            QSKIP("needs an X server (run under scripts/e2e-env)");
        // Set before Platform::get() is first used in this process.
        qputenv("TAVI_HOME", m_home.path().toUtf8());
        m_send = XOpenDisplay(nullptr);
        QVERIFY(m_send);
        QVERIFY(m_svc.start());
        m_svc.trustInProcess();
        m_svc.setQuickReplies(kFour);
        // The token stored here is the value later checked in the x-token header of the save
        // request.
        Defaults& d = Platform::get().defaults();
        d.setValue("baseURL", m_svc.baseURL());
        d.setValue("token", QStringLiteral("tok-editor"));
    }

    void cleanupTestCase()
    {
        // Only when the editor was created; shared() returns null otherwise.
        if (QuickReplyWindow* e = QuickReplyWindow::shared())
            delete e->window();
        if (m_send)
            XCloseDisplay(m_send);
    }

    void controlsAreFoundByTheirText()
    {
        // The empty callback means the test reacts to nothing the window reports; busy() stays
        // true until the phrases have loaded.
        QuickReplyWindow* e = QuickReplyWindow::show([] {});
        QTRY_VERIFY_WITH_TIMEOUT(!e->busy(), 30000);
        QVERIFY(QTest::qWaitForWindowExposed(e->window()));
        QCOMPARE(e->items(), kFour);

        QList<Node> nodes;
        // The accessibility tree can lag behind the exposed window, so it is re-read until the
        // save button appears; nodes keeps that last snapshot for the lookups below.
        QTRY_VERIFY_WITH_TIMEOUT(!find(nodes = tree(), QStringLiteral("保存")).path.isEmpty(), 30000);
        for (const QString& text : {QStringLiteral("常用语"), QStringLiteral("＋ 添加"), QStringLiteral("－ 删除选中"), QStringLiteral("保存"),
                                    QStringLiteral("输入一条常用语,如:好的,马上处理 ✅"), QStringLiteral("常用语列表"), kFour[0], kFour[2],
                                    kFour[3]})
            QVERIFY2(!find(nodes, text).path.isEmpty(), qPrintable(text));

        // Typing a phrase and pressing "＋ 添加" through the accessibility interface.
        const Node field = find(nodes, QStringLiteral("输入一条常用语,如:好的,马上处理 ✅"));
        // The leading and trailing spaces show that the field keeps them as typed.
        QCOMPARE(elemscan({"settext", "--pid", QString::number(QCoreApplication::applicationPid()), "--path", field.path, "--text",
                           QStringLiteral("  戊:在路上  ")})
                     .value("ok")
                     .toBool(),
                 true);
        QTRY_COMPARE(e->inputField()->text(), QStringLiteral("  戊:在路上  "));
        const QJsonObject pressed =
            elemscan({"press", "--pid", QString::number(QCoreApplication::applicationPid()), "--path", find(nodes, QStringLiteral("＋ 添加")).path});
        QCOMPARE(pressed.value("ok").toBool(), true);
        // The list entry is trimmed: "  戊:在路上  " is appended as "戊:在路上", making five items.
        QTRY_COMPARE(e->items(), kFour + QStringList{QStringLiteral("戊:在路上")});
        QCOMPARE(e->status()->text(), QStringLiteral("已加入列表(记得点保存)"));
        // A new tree is read because nodes predates the added phrase.
        QTRY_VERIFY(!find(tree(), QStringLiteral("戊:在路上")).path.isEmpty());
    }

    void mouseDragReordersAndSaveSendsTheOrder()
    {
        QuickReplyWindow* e = QuickReplyWindow::shared();
        QVERIFY(e);
        QuickReplyTable* t = e->table();
        const QStringList before = e->items();
        QCOMPARE(before.size(), 5);
        // Gives a screen point at the row's centre column, fraction of the way down the row: 0.5
        // is the middle, 0.8 near its bottom edge.
        auto global = [t](int row, qreal fraction) {
            const QRect r = t->visualRect(t->model()->index(row, 0));
            return t->viewport()->mapToGlobal(QPoint(r.center().x(), r.top() + int(r.height() * fraction)));
        };

        // Row 0 picked up and let go in the lower half of row 2: it becomes the third. The
        // drag runs its own event loop here, so the hand moves on a thread of its own.
        const QPoint from = global(0, 0.5), to = global(2, 0.8);
        // The thread opens its own X connection rather than sharing m_send with the main thread,
        // whose drag loop keeps running meanwhile.
        std::thread hand([from, to] {
            Display* d = XOpenDisplay(nullptr);
            if (!d)
                return;
            auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(60)); };
            XTestFakeMotionEvent(d, -1, from.x(), from.y(), 0);
            XFlush(d);
            pause();
            XTestFakeButtonEvent(d, 1, True, 0);
            XFlush(d);
            pause();
            // Twelve steps of 60 ms take the pointer past the drag threshold in small moves. Step
            // 6 is halfway, and step 12 lands exactly on to.
            for (int step = 1; step <= 12; ++step) {
                const QPoint at = from + (to - from) * step / 12;
                XTestFakeMotionEvent(d, -1, at.x(), at.y(), 0);
                XFlush(d);
                pause();
            }
            pause();
            XTestFakeButtonEvent(d, 1, False, 0);
            XFlush(d);
            XCloseDisplay(d);
        });
        // Joins the thread even when a QTRY below fails and returns early; destroying a joinable
        // std::thread would call std::terminate.
        auto joinHand = qScopeGuard([&hand] { hand.join(); });
        // Dropping row 0 below row 2 turns [A,B,C,D,E] into [B,C,A,D,E].
        const QStringList moved{before[1], before[2], before[0], before[3], before[4]};
        QTRY_COMPARE_WITH_TIMEOUT(e->items(), moved, 20000);
        QCOMPARE(e->status()->text(), QStringLiteral("顺序已变(记得点保存)"));
        QCOMPARE(t->selectedRow(), 2);
        // Reordering alone sends nothing to the service.
        QVERIFY(m_svc.requests("/api/quick_replies/save").isEmpty());

        // "保存" pressed with the mouse: the service holds the new order.
        mouseTo(e->saveButton()->mapToGlobal(e->saveButton()->rect().center()));
        // Lets the pointer settle over the button before the press.
        QTest::qWait(100);
        button(true);
        button(false);
        QTRY_COMPARE_WITH_TIMEOUT(m_svc.quickReplies(), moved, 30000);
        QTRY_COMPARE(e->status()->text(), QStringLiteral("已保存 ✓(共 5 条)"));
        // Exactly one save request was sent, carrying the token stored in initTestCase.
        QCOMPARE(m_svc.requests("/api/quick_replies/save").size(), 1);
        QCOMPARE(m_svc.requests("/api/quick_replies/save").first().header("x-token"), QByteArray("tok-editor"));
    }
};

QTEST_MAIN(QuickReplyEditorTest)
#include "QuickReplyEditorTest.moc"
