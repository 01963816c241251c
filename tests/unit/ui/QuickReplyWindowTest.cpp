// The quick-reply editor against the fake service: loading, the edits of the working
// copy, saving, the order rule of drags, and what happens when the service fails.
#include "core/Log.h"
#include "fixtures/fakeservice/FakeService.h"
#include "platform/Defaults.h"
#include "platform/fake/FakePlatform.h"
#include "ui/QuickReplyEditDialog.h"
#include "ui/QuickReplyModel.h"
#include "ui/QuickReplyOrder.h"
#include "ui/QuickReplyTable.h"
#include "ui/QuickReplyWindow.h"

#include <QAccessible>
#include <QApplication>
#include <QDropEvent>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
// kList and kSave are the paths the fake service records requests under; an empty
// m_svc.requests(kSave) is how the tests prove that nothing was saved.
const QString kList = QStringLiteral("/api/quick_replies");
const QString kSave = QStringLiteral("/api/quick_replies/save");
// Four distinct phrases, so that every reorder in moveRule gives an order that can be told apart;
// rows 0 to 3 hold them in this order.
const QStringList kFour{"甲", "乙", "丙", "丁"};

// Builds the payload of a row drag: the row number as text, stored under the editor's drag type
// unless another type is given to test refusal. The caller owns it through unique_ptr, so it
// outlives the events and the dropFor call that point at it.
std::unique_ptr<QMimeData> rowDrag(const QByteArray& text, const QString& type = QString::fromLatin1(QuickReplyOrder::kDragType))
{
    auto mime = std::make_unique<QMimeData>();
    mime->setData(type, text);
    return mime;
}

// A point a quarter of the way down the row, centred across it, which dropFor reads as the gap
// above that row; a 30-pixel row at top 60 gives y = 67.
QPoint upperHalf(QuickReplyTable* t, int row)
{
    const QRect r = t->visualRect(t->model()->index(row, 0));
    return {r.center().x(), r.top() + r.height() / 4};
}

// The mirror of upperHalf, read as the gap below the row; for a 30-pixel row at top 60,
// QRect::bottom is 89, so y = 82, and for row 2 that is gap 3.
QPoint lowerHalf(QuickReplyTable* t, int row)
{
    const QRect r = t->visualRect(t->model()->index(row, 0));
    return {r.center().x(), r.bottom() - r.height() / 4};
}

// With no accessible interface this gives an empty name, so the comparison fails instead of
// crashing.
QString accessibleName(QObject* o)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(o);
    return iface ? iface->text(QAccessible::Name) : QString();
}
} // namespace

// Each test opens the shared editor against one fake service, which init resets and points the
// defaults at; cleanup deletes the editor's window so the next test starts without the last one's
// rows or edits.
class QuickReplyWindowTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    // One service for the whole run; init calls reset before each test, so recorded requests and
    // queued replies never carry over.
    FakeService m_svc;
    // Counts calls of the callback given to QuickReplyWindow::show; it must rise only when the
    // service accepts a save.
    int m_saves = 0;

    // Opens the editor on what the service holds and waits for the load to finish.
    QuickReplyWindow* open(const QStringList& onService)
    {
        m_svc.setQuickReplies(onService);
        // show returns the one shared editor; the lambda is the callback that m_saves counts.
        QuickReplyWindow* e = QuickReplyWindow::show([this] { ++m_saves; });
        // A load that never ends shows up as failures of the checks that follow.
        if (!QTest::qWaitFor([e] { return !e->busy(); }, 20000))
            qWarning("the editor is still loading");
        return e;
    }
    // A failure here is recorded but only leaves waitIdle, so the caller's later checks still run
    // and report what state the editor was left in.
    void waitIdle(QuickReplyWindow* e) { QTRY_VERIFY_WITH_TIMEOUT(!e->busy(), 20000); }

private slots:
    // If starting the service fails, initTestCase fails and Qt Test runs none of the test
    // functions.
    void initTestCase()
    {
        qputenv("TAVI_HOME", m_home.path().toUtf8());
        FakePlatform::installFresh();
        QVERIFY(m_svc.start());
        m_svc.trustInProcess();
    }

    // Every test's load request goes to this run's service with this token; windowLayout checks
    // that the token arrives as the x-token header.
    void init()
    {
        m_svc.reset();
        m_saves = 0;
        Defaults& d = Platform::get().defaults();
        d.setValue("baseURL", m_svc.baseURL());
        d.setValue("token", QStringLiteral("tok-qr"));
    }

    // shared() must be null once the window is deleted, which proves that the editor dies with its
    // window rather than lingering into the next test.
    void cleanup()
    {
        if (QuickReplyWindow* e = QuickReplyWindow::shared())
            delete e->window();
        QVERIFY(!QuickReplyWindow::shared());
        Log::flush();
    }

    // Checks the window's fixed sizes and texts, the layout at its minimum size, the accessible
    // names and the token on the load request.
    void windowLayout()
    {
        QuickReplyWindow* e = open({});
        QWidget* w = e->window();
        QCOMPARE(w->windowTitle(), QStringLiteral("常用语"));
        QCOMPARE(w->size(), QSize(540, 580));
        QCOMPARE(w->minimumSize().width(), 460);
        QVERIFY(w->minimumSize().height() >= 420);
        QVERIFY(w->minimumSize().height() <= 580);
        QCOMPARE(e->inputField()->placeholderText(), QStringLiteral("输入一条常用语,如:好的,马上处理 ✅"));
        QCOMPARE(e->addButton()->text(), QStringLiteral("＋ 添加"));
        QCOMPARE(e->deleteButton()->text(), QStringLiteral("－ 删除选中"));
        QCOMPARE(e->saveButton()->text(), QStringLiteral("保存"));
        QVERIFY(e->table()->minimumHeight() >= 320);
        QCOMPARE(e->table()->verticalHeader()->defaultSectionSize(), 30);
        QVERIFY(!e->table()->horizontalHeader()->isVisible());
        QVERIFY(e->table()->alternatingRowColors());
        // At its smallest the window still shows everything, the list at full height.
        w->show();
        // activate() lays the widgets out at once, so their geometries below reflect the minimum
        // size without waiting for the event loop.
        w->resize(w->minimumSize());
        w->layout()->activate();
        QVERIFY(e->table()->height() >= 320);
        // On failure the message prints the minimum height, which is the value to adjust.
        QVERIFY2(e->status()->geometry().bottom() < w->height(), qPrintable(QString::number(w->minimumSize().height())));
        QVERIFY(e->saveButton()->geometry().bottom() < e->status()->geometry().top());
        // Every control is found by the text it shows.
        for (QObject* o : {static_cast<QObject*>(e->addButton()), static_cast<QObject*>(e->deleteButton()),
                           static_cast<QObject*>(e->saveButton()), static_cast<QObject*>(e->reloadButton())})
            QCOMPARE(accessibleName(o), qobject_cast<QPushButton*>(o)->text());
        QCOMPARE(accessibleName(e->inputField()), e->inputField()->placeholderText());
        QCOMPARE(accessibleName(e->status()), QStringLiteral("还没有常用语,上面加几条"));
        // Any one label that starts with the explanation passes; only its opening is checked, so
        // the rest of the text can change freely.
        bool explained = false;
        for (QLabel* l : w->findChildren<QLabel*>())
            explained = explained || l->text().startsWith(QStringLiteral("常用回复短语存这里,存在云端、登录即用。拖动可排序;双击可改字。\n前 10 条"));
        QVERIFY(explained);
        // The request carried the account's token.
        QCOMPARE(m_svc.requests(kList).value(0).header("x-token"), QByteArray("tok-qr"));
    }

    void loadStates_data()
    {
        QTest::addColumn<QStringList>("onService");
        QTest::addColumn<QString>("status");
        // An empty account shows the empty-list status, while a loaded list leaves the status
        // blank.
        QTest::newRow("empty account") << QStringList() << QStringLiteral("还没有常用语,上面加几条");
        QTest::newRow("some phrases") << QStringList{"好的", "马上到"} << QString();
    }
    void loadStates()
    {
        QFETCH(QStringList, onService);
        QFETCH(QString, status);
        QuickReplyWindow* e = open(onService);
        QCOMPARE(e->items(), onService);
        QCOMPARE(e->model()->rowCount(), onService.size());
        QCOMPARE(e->status()->text(), status);
        QVERIFY(e->editable());
        QVERIFY(!e->reloadButton()->isVisible());
    }

    // Rows 0 to 8 are labelled 1 to 9, row 9 is labelled 0, and every later row gets a bullet;
    // this is checked both on QuickReplyOrder::digitLabel and on the model's DigitRole.
    void digits_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("digit");
        QTest::newRow("first") << 0 << "1";
        QTest::newRow("ninth") << 8 << "9";
        QTest::newRow("tenth") << 9 << "0";
        QTest::newRow("eleventh") << 10 << "•";
        QTest::newRow("twelfth") << 11 << "•";
    }
    void digits()
    {
        QFETCH(int, row);
        QFETCH(QString, digit);
        QCOMPARE(QuickReplyOrder::digitLabel(row), digit);
        // Twelve phrases, so that rows 10 and 11 exist in the model.
        QStringList twelve;
        for (int i = 1; i <= 12; ++i)
            twelve << QStringLiteral("短语%1").arg(i);
        QuickReplyWindow* e = open(twelve);
        QCOMPARE(e->model()->index(row, 0).data(QuickReplyModel::DigitRole).toString(), digit);
    }

    // Gap g is the space above row g, so four rows have gaps 0 to 4. Row 0 to gap 3 removes the
    // first phrase and reinserts it before the fourth, giving the second, third, first, fourth.
    // Dropping a row into either gap next to it leaves the order as it was, yet still counts as
    // taken.
    void moveRule_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("gap");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("row 0 to the gap below row 2") << 0 << 3 << true << QStringList{"乙", "丙", "甲", "丁"};
        QTest::newRow("row 3 to the gap above row 0") << 3 << 0 << true << QStringList{"丁", "甲", "乙", "丙"};
        QTest::newRow("row 1 below the last row") << 1 << 4 << true << QStringList{"甲", "丙", "丁", "乙"};
        QTest::newRow("row 2 up one") << 2 << 1 << true << QStringList{"甲", "丙", "乙", "丁"};
        QTest::newRow("into its own upper gap") << 1 << 1 << true << kFour;
        QTest::newRow("into its own lower gap") << 1 << 2 << true << kFour;
        // A row or gap outside 0 to 4 is refused, and the list and status stay unchanged.
        QTest::newRow("row past the end") << 4 << 0 << false << kFour;
        QTest::newRow("negative row") << -1 << 0 << false << kFour;
        QTest::newRow("gap past the end") << 0 << 5 << false << kFour;
        QTest::newRow("negative gap") << 0 << -1 << false << kFour;
    }
    void moveRule()
    {
        QFETCH(int, from);
        QFETCH(int, gap);
        QFETCH(bool, taken);
        QFETCH(QStringList, after);
        QuickReplyWindow* e = open(kFour);
        // The return value reports whether the move was taken, and the working copy and the model
        // must agree afterwards.
        QCOMPARE(e->moveRow(from, gap), taken);
        QCOMPARE(e->items(), after);
        QCOMPARE(e->model()->phrases(), after);
        // Only a taken move sets the order-changed status, including the no-op moves into a row's
        // own gaps.
        QCOMPARE(e->status()->text(), taken ? QStringLiteral("顺序已变(记得点保存)") : QString());
        // Nothing reaches the service before a save.
        QVERIFY(m_svc.requests(kSave).isEmpty());
    }

    // source is the object dropFor sees as the drag's origin: the table, the input field, or none
    // for a drag from another application. A ":text/plain" suffix stores the row under a foreign
    // type. gap is the expected gap, or -1 when the drop must be refused.
    void dropDecision_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("gap"); // -1: refused
        QTest::newRow("own row 0 below row 2") << "table" << QByteArray("0") << "below 2" << 3;
        QTest::newRow("own row 3 above row 0") << "table" << QByteArray("3") << "above 0" << 0;
        QTest::newRow("own row 1 under the last row") << "table" << QByteArray("1") << "empty area" << 4;
        QTest::newRow("another application") << "none" << QByteArray("0") << "below 2" << -1;
        QTest::newRow("another widget of ours") << "input" << QByteArray("0") << "below 2" << -1;
        QTest::newRow("row past the end") << "table" << QByteArray("4") << "below 2" << -1;
        // Twenty digits overflow int; the drop must be refused rather than wrapped into some row.
        QTest::newRow("huge row") << "table" << QByteArray("99999999999999999999") << "below 2" << -1;
        QTest::newRow("negative row") << "table" << QByteArray("-1") << "below 2" << -1;
        // A sign or leading space is refused as well, so only bare digits naming an existing row
        // are accepted.
        QTest::newRow("signed row") << "table" << QByteArray("+1") << "below 2" << -1;
        QTest::newRow("padded row") << "table" << QByteArray(" 1") << "below 2" << -1;
        QTest::newRow("words") << "table" << QByteArray("row two") << "below 2" << -1;
        QTest::newRow("empty") << "table" << QByteArray() << "below 2" << -1;
        QTest::newRow("other type") << "table:text/plain" << QByteArray("1") << "below 2" << -1;
    }
    void dropDecision()
    {
        QFETCH(QString, source);
        QFETCH(QByteArray, data);
        QFETCH(QString, where);
        QFETCH(int, gap);
        QuickReplyWindow* e = open(kFour);
        QuickReplyTable* t = e->table();
        e->window()->show();
        // nullptr is the source a drag coming from another application has.
        const QObject* from = source.startsWith("table") ? static_cast<QObject*>(t)
                              : source == "input"        ? static_cast<QObject*>(e->inputField())
                                                         : nullptr;
        const auto mime = source.endsWith(":text/plain") ? rowDrag(data, "text/plain") : rowDrag(data);
        const QPoint at = where == "below 2" ? lowerHalf(t, 2)
                        : where == "above 0" ? upperHalf(t, 0)
                                             : QPoint(10, t->viewport()->height() - 5);
        const std::optional<QuickReplyTable::Drop> drop = t->dropFor(mime.get(), from, at);
        QCOMPARE(drop.has_value(), gap >= 0);
        if (!drop)
            return;
        // Only accepted rows reach this point, and those are bare digits, so toInt gives back the
        // same row.
        QCOMPARE(drop->from, data.toInt());
        QCOMPARE(drop->gap, gap);
    }

    // Drops delivered as events: nothing from outside this table gets through, whatever it carries.
    void foreignDropEventsAreRefused_data()
    {
        // The rows cover a valid row number, an out-of-range row and bytes that are not text at
        // all.
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("a real row") << QByteArray("1");
        QTest::newRow("row past the end") << QByteArray("400");
        QTest::newRow("not a number") << QByteArray("\xff\xfe<b>");
    }
    void foreignDropEventsAreRefused()
    {
        QFETCH(QByteArray, data);
        QuickReplyWindow* e = open(kFour);
        QuickReplyTable* t = e->table();
        e->window()->show();
        // Zero moveRequested signals proves that the refused events did not reorder through
        // another path either.
        QSignalSpy moves(t, &QuickReplyTable::moveRequested);
        const auto mime = rowDrag(data);
        const QPoint at = lowerHalf(t, 2);
        // Events sent straight to the viewport have no drag from the table behind them, so even a
        // valid row is refused at enter, move and drop.
        QDragEnterEvent enter(at, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(t->viewport(), &enter);
        QVERIFY(!enter.isAccepted());
        QDragMoveEvent move(at, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(t->viewport(), &move);
        QVERIFY(!move.isAccepted());
        QDropEvent drop(QPointF(at), Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(t->viewport(), &drop);
        QVERIFY(!drop.isAccepted());
        QCOMPARE(moves.count(), 0);
        QCOMPARE(e->items(), kFour);
    }

    // Typed text is trimmed of spaces, tabs, line breaks and ideographic spaces before it is
    // added; text that is only whitespace adds nothing.
    void addFromInput_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("spaces around") << "  好的,马上处理  " << QStringList{"甲", "好的,马上处理"};
        QTest::newRow("tabs and line breaks") << "\t收到\r\n" << QStringList{"甲", "收到"};
        QTest::newRow("ideographic spaces") << "\u3000稍等\u3000" << QStringList{"甲", "稍等"};
        QTest::newRow("only spaces") << "   " << QStringList{"甲"};
        QTest::newRow("only line breaks") << "\n\n" << QStringList{"甲"};
        QTest::newRow("nothing") << "" << QStringList{"甲"};
    }
    void addFromInput()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, after);
        QuickReplyWindow* e = open({"甲"});
        e->inputField()->setText(typed);
        QTest::mouseClick(e->addButton(), Qt::LeftButton);
        QCOMPARE(e->items(), after);
        // One expected phrase means the input was refused: the field then keeps what was typed and
        // the status stays blank.
        const bool added = after.size() > 1;
        QCOMPARE(e->status()->text(), added ? QStringLiteral("已加入列表(记得点保存)") : QString());
        QCOMPARE(e->inputField()->text(), added ? QString() : typed);
        // The new phrase is appended after the single loaded phrase, so row 1 is selected.
        if (added)
            QCOMPARE(e->table()->selectedRow(), 1);
        QVERIFY(m_svc.requests(kSave).isEmpty());
    }

    // With no selection, delete only shows a hint. After deleting row 1 the selection is cleared,
    // so a second click hints again instead of deleting the row that moved up.
    void deleteSelected()
    {
        QuickReplyWindow* e = open(kFour);
        QTest::mouseClick(e->deleteButton(), Qt::LeftButton);
        QCOMPARE(e->status()->text(), QStringLiteral("先选中一条"));
        QCOMPARE(e->items(), kFour);
        e->table()->selectRow(1);
        QTest::mouseClick(e->deleteButton(), Qt::LeftButton);
        QCOMPARE(e->items(), (QStringList{"甲", "丙", "丁"}));
        QCOMPARE(e->status()->text(), QStringLiteral("已删除(记得点保存)"));
        QCOMPARE(e->table()->selectedRow(), -1);
        QTest::mouseClick(e->deleteButton(), Qt::LeftButton);
        QCOMPARE(e->status()->text(), QStringLiteral("先选中一条"));
        QCOMPARE(e->items().size(), 3);
    }

    // The service holds padded, empty and whitespace-only phrases plus markup; the save trims each
    // phrase, drops the empty ones and sends the markup unchanged.
    void saveTrimsAndDropsEmpties()
    {
        QuickReplyWindow* e = open({"  早上好  ", "", "晚安", " \n ", "<b>粗</b>"});
        QTest::mouseClick(e->saveButton(), Qt::LeftButton);
        // Checked straight after the click: the editor turns busy and read-only before any answer
        // arrives.
        QCOMPARE(e->status()->text(), QStringLiteral("保存中…"));
        QVERIFY(!e->editable());
        waitIdle(e);
        const QStringList sent{"早上好", "晚安", "<b>粗</b>"};
        QCOMPARE(m_svc.requests(kSave).size(), 1);
        QCOMPARE(m_svc.requests(kSave).first().json(), QJsonObject({{"items", QJsonArray::fromStringList(sent)}}));
        QCOMPARE(m_svc.requests(kSave).first().method, QByteArray("POST"));
        // After the save the working copy is the trimmed list, and the status counts its three
        // phrases.
        QCOMPARE(e->items(), sent);
        QCOMPARE(e->status()->text(), QStringLiteral("已保存 ✓(共 3 条)"));
        QCOMPARE(m_saves, 1);
        QVERIFY(e->editable());
    }

    // enqueue answers only the next save; the editor then shows the answer's items, including the
    // phrase the service added, not the list it sent.
    void savedListIsTheServicesAnswer()
    {
        QuickReplyWindow* e = open({"甲"});
        m_svc.enqueue(kSave, FakeService::Reply::json({{"items", QJsonArray{"甲", "乙(云端另加)"}}}));
        e->save();
        waitIdle(e);
        QCOMPARE(e->items(), (QStringList{"甲", "乙(云端另加)"}));
        QCOMPARE(e->status()->text(), QStringLiteral("已保存 ✓(共 2 条)"));
    }

    void failedLoadKeepsEditorReadOnly_data()
    {
        // kind indexes the replies below: a 500, an answer without items, items that are not all
        // strings, a reset connection, and a 401 whose items list would otherwise parse.
        QTest::addColumn<int>("kind");
        QTest::newRow("server error") << 0;
        QTest::newRow("answer without items") << 1;
        QTest::newRow("items that are not strings") << 2;
        QTest::newRow("connection cut") << 3;
        QTest::newRow("refused with an items list") << 4;
    }
    void failedLoadKeepsEditorReadOnly()
    {
        QFETCH(int, kind);
        const QList<FakeService::Reply> replies{
            FakeService::Reply::code(500),
            FakeService::Reply::json({{"detail", "维护中"}}),
            FakeService::Reply::json({{"items", QJsonArray{"甲", 3}}}),
            FakeService::Reply::resets(),
            FakeService::Reply::json({{"items", QJsonArray{}}}, 401),
        };
        // setDefault answers every list request this way until the retry below replaces it.
        m_svc.setDefault(kList, replies.at(kind));
        QuickReplyWindow* e = open({"甲", "乙"});
        // After a failed load, the editor is read-only, shows the error in red, holds no phrases
        // and offers the reload button.
        QVERIFY(!e->editable());
        QVERIFY2(e->status()->text().contains(QStringLiteral("加载失败")), qPrintable(e->status()->text()));
        QCOMPARE(e->status()->palette().color(QPalette::WindowText), QColor(0xd7, 0x26, 0x1e));
        QVERIFY(e->items().isEmpty());
        for (QWidget* w : {static_cast<QWidget*>(e->addButton()), static_cast<QWidget*>(e->deleteButton()),
                           static_cast<QWidget*>(e->saveButton()), static_cast<QWidget*>(e->inputField())})
            QVERIFY(!w->isEnabled());
        QVERIFY(!e->table()->movesEnabled());
        e->window()->show();
        QVERIFY(e->reloadButton()->isVisible());

        // Nothing can reach the service's list from here.
        e->inputField()->setText(QStringLiteral("新的"));
        e->addFromInput();
        e->save();
        QTest::keyClick(e->window(), Qt::Key_Return);
        QVERIFY(!e->moveRow(0, 1));
        e->editRow(0);
        QVERIFY(!e->window()->findChild<QuickReplyEditDialog*>());
        QVERIFY(e->items().isEmpty());
        // The wait gives any stray save time to reach the fake service before checking that none
        // arrived.
        QTest::qWait(200);
        QVERIFY(m_svc.requests(kSave).isEmpty());
        QCOMPARE(m_svc.quickReplies(), (QStringList{"甲", "乙"}));

        // Retrying once the service is back makes the editor usable.
        m_svc.setDefault(kList, FakeService::Reply::json({{"items", QJsonArray{"甲", "乙"}}}));
        QTest::mouseClick(e->reloadButton(), Qt::LeftButton);
        waitIdle(e);
        QVERIFY(e->editable());
        QCOMPARE(e->items(), (QStringList{"甲", "乙"}));
        QCOMPARE(e->status()->text(), QString());
        QVERIFY(!e->reloadButton()->isVisible());
        QVERIFY(e->saveButton()->isEnabled());
        QVERIFY(e->table()->movesEnabled());
    }

    // kind indexes the replies below; an answer that has ok but lacks items counts as a failed
    // save, like a 500, a reset or a 401.
    void failedSaveKeepsTheWorkingCopy_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("server error") << 0;
        QTest::newRow("answer without items") << 1;
        QTest::newRow("connection cut") << 2;
        QTest::newRow("signed out") << 3;
    }
    void failedSaveKeepsTheWorkingCopy()
    {
        QFETCH(int, kind);
        const QList<FakeService::Reply> replies{
            FakeService::Reply::code(500),
            FakeService::Reply::json({{"ok", true}}),
            FakeService::Reply::resets(),
            FakeService::Reply::json({{"detail", "请重新登录"}}, 401),
        };
        QuickReplyWindow* e = open({"甲", "乙"});
        m_svc.setDefault(kSave, replies.at(kind));
        e->inputField()->setText(QStringLiteral("丙"));
        e->addFromInput();
        // Moving row 2 to gap 0 brings the added phrase to the top.
        QVERIFY(e->moveRow(2, 0));
        const QStringList working{"丙", "甲", "乙"};
        QCOMPARE(e->items(), working);
        e->save();
        waitIdle(e);
        // The failed save must keep the edited order in both the list and the model, leave the
        // callback uncalled and keep the editor editable.
        QCOMPARE(e->items(), working);
        QCOMPARE(e->model()->phrases(), working);
        QVERIFY2(e->status()->text().contains(QStringLiteral("保存失败")), qPrintable(e->status()->text()));
        QVERIFY(!e->status()->text().contains(QStringLiteral("已保存")));
        QCOMPARE(m_saves, 0);
        QVERIFY(e->editable());

        // The same list goes out again once the service answers.
        m_svc.setDefault(kSave, FakeService::Reply::json({{"items", QJsonArray::fromStringList(working)}}));
        e->save();
        waitIdle(e);
        QCOMPARE(e->status()->text(), QStringLiteral("已保存 ✓(共 3 条)"));
        // last() is the retry request, which carries the same working list again.
        QCOMPARE(m_svc.requests(kSave).last().json().value("items").toArray(), QJsonArray::fromStringList(working));
        QCOMPARE(m_saves, 1);
    }

    // A confirmed edit is trimmed. A confirm with only spaces leaves the row and status unchanged,
    // and so does a cancel.
    void editRowByDoubleClick_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QString>("status");
        QTest::newRow("confirmed with spaces") << "  乙乙 " << true << QStringList{"甲", "乙乙", "丙", "丁"} << "已修改(记得点保存)";
        QTest::newRow("emptied") << "  " << true << kFour << "";
        QTest::newRow("cancelled") << "别的" << false << kFour << "";
    }
    void editRowByDoubleClick()
    {
        QFETCH(QString, typed);
        QFETCH(bool, confirm);
        QFETCH(QStringList, after);
        QFETCH(QString, status);
        QuickReplyWindow* e = open(kFour);
        e->window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(e->window()));
        QuickReplyTable* t = e->table();
        const QPoint at = t->visualRect(t->model()->index(1, 0)).center();
        // Through the window, as the system delivers it: press, release, press, double click.
        QTest::mouseDClick(e->window()->windowHandle(), Qt::LeftButton, Qt::NoModifier, t->viewport()->mapTo(e->window(), at));
        QuickReplyEditDialog* dialog = nullptr;
        // The dialog may appear only after events run, so this polls and keeps the found dialog in
        // the assignment.
        QTRY_VERIFY((dialog = e->window()->findChild<QuickReplyEditDialog*>()) && dialog->isVisible());
        QVERIFY(dialog->isModal());
        QCOMPARE(dialog->field()->text(), QStringLiteral("乙"));
        // The editor field has a fixed size of 360 by 24 pixels.
        QCOMPARE(dialog->field()->size(), QSize(360, 24));
        QCOMPARE(dialog->okButton()->text(), QStringLiteral("确定"));
        QCOMPARE(dialog->cancelButton()->text(), QStringLiteral("取消"));
        dialog->field()->setText(typed);
        QTest::mouseClick(confirm ? dialog->okButton() : dialog->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY(!e->window()->findChild<QuickReplyEditDialog*>());
        QCOMPARE(e->items(), after);
        QCOMPARE(e->status()->text(), status);
    }

    // A double click on the empty area below the only row opens no dialog.
    void doubleClickBelowTheRowsEditsNothing()
    {
        QuickReplyWindow* e = open({"甲"});
        e->window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(e->window()));
        QWidget* viewport = e->table()->viewport();
        QTest::mouseDClick(e->window()->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                           viewport->mapTo(e->window(), QPoint(20, viewport->height() - 5)));
        // The wait lets any queued dialog appear before checking that there is none.
        QTest::qWait(100);
        QVERIFY(!e->window()->findChild<QuickReplyEditDialog*>());
    }

    // A load that lands while the question is open changes the rows under it.
    void editAfterTheListChangedIsDropped_data()
    {
        // The first row removes row 1; the second keeps row 1 but puts another phrase in it, so
        // the edit cannot be applied by row index alone.
        QTest::addColumn<QStringList>("reloaded");
        QTest::newRow("row gone") << QStringList{"甲"};
        QTest::newRow("other phrase in the row") << QStringList{"甲", "戊", "丙", "丁"};
    }
    void editAfterTheListChangedIsDropped()
    {
        QFETCH(QStringList, reloaded);
        QuickReplyWindow* e = open(kFour);
        // editRow returns with the dialog still open, which lets the reload land while it waits.
        e->editRow(1);
        auto* dialog = e->window()->findChild<QuickReplyEditDialog*>();
        QVERIFY(dialog);
        m_svc.setQuickReplies(reloaded);
        e->load();
        waitIdle(e);
        QCOMPARE(e->items(), reloaded);
        dialog->field()->setText(QStringLiteral("改过的乙"));
        dialog->okButton()->click();
        QCOMPARE(e->items(), reloaded);
        QVERIFY(e->status()->text().contains(QStringLiteral("列表已变")));
    }

    // Return adds from the field when it has text; the field is cleared after adding, so a second
    // Return saves instead.
    void returnKeyAddsFromTheFieldElseSaves()
    {
        QuickReplyWindow* e = open({"甲"});
        e->window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(e->window()));
        e->window()->activateWindow();
        e->inputField()->setFocus();
        QTRY_VERIFY(e->inputField()->hasFocus());
        // The typed spaces are trimmed, so the phrase stored is "ok".
        QTest::keyClicks(e->inputField(), QStringLiteral(" ok "));
        QTest::keyClick(e->inputField(), Qt::Key_Return);
        QCOMPARE(e->items(), (QStringList{"甲", "ok"}));
        QVERIFY(m_svc.requests(kSave).isEmpty());
        QTest::keyClick(e->inputField(), Qt::Key_Return);
        waitIdle(e);
        QCOMPARE(m_svc.requests(kSave).size(), 1);
        QCOMPARE(m_svc.quickReplies(), (QStringList{"甲", "ok"}));
    }

    // show while the editor is open returns the same editor without reloading, keeps the unsaved
    // row and keeps the first callback, so m_saves rises and other stays 0.
    void reopeningKeepsCallbackAndUnsavedEdits()
    {
        QuickReplyWindow* e = open({"甲"});
        e->inputField()->setText(QStringLiteral("乙"));
        e->addFromInput();
        int other = 0;
        QCOMPARE(QuickReplyWindow::show([&other] { ++other; }), e);
        QVERIFY(!e->busy());
        QCOMPARE(e->items(), (QStringList{"甲", "乙"}));
        e->save();
        waitIdle(e);
        QCOMPARE(m_saves, 1);
        QCOMPARE(other, 0);
        // With nothing unsaved, showing it again reads the service's list afresh.
        m_svc.setQuickReplies({"丙"});
        QuickReplyWindow::show([&other] { ++other; });
        waitIdle(e);
        QCOMPARE(e->items(), QStringList{"丙"});
    }

    // The list answer is delayed by 800 ms and the window is closed while it waits; the late
    // answer must change nothing, and a new show starts a second load.
    void closingDropsTheEditorAndItsLateResult()
    {
        m_svc.setDefault(kList, FakeService::Reply::json({{"items", QJsonArray{"甲"}}}).after(800));
        QuickReplyWindow* e = QuickReplyWindow::show([this] { ++m_saves; });
        QVERIFY(e->busy());
        QPointer<QWidget> window = e->window();
        window->close();
        QTRY_VERIFY(!window);
        QVERIFY(!QuickReplyWindow::shared());
        // The request is first seen to arrive; the wait of 1200 ms then outlasts the 800 ms delay,
        // so the answer has landed by the time the editor is shown again.
        QTRY_COMPARE_WITH_TIMEOUT(m_svc.requests(kList).size(), 1, 20000);
        QTest::qWait(1200); // the answer arrives and finds no editor
        QuickReplyWindow* again = QuickReplyWindow::show([this] { ++m_saves; });
        QVERIFY(again->busy());
        waitIdle(again);
        QCOMPARE(again->items(), QStringList{"甲"});
        QCOMPARE(m_svc.requests(kList).size(), 2);
    }

    // Markup in a phrase shows as literal text in the model, in every label and in the edit
    // dialog.
    void markupShowsLiterally()
    {
        const QString bold = QStringLiteral("<b>粗</b> & <i>x</i>");
        QuickReplyWindow* e = open({bold});
        QCOMPARE(e->model()->index(0, 0).data(Qt::DisplayRole).toString(), bold);
        QCOMPARE(e->status()->textFormat(), Qt::PlainText);
        for (QLabel* l : e->window()->findChildren<QLabel*>())
            QCOMPARE(l->textFormat(), Qt::PlainText);
        e->editRow(0);
        auto* dialog = e->window()->findChild<QuickReplyEditDialog*>();
        QVERIFY(dialog);
        QCOMPARE(dialog->field()->text(), bold);
        // reject closes the dialog without applying an edit.
        dialog->reject();
    }
};

QTEST_MAIN(QuickReplyWindowTest)
#include "QuickReplyWindowTest.moc"
