// The home window against the store and the fake service: what the dashboard counts, the
// paging, copying and correcting of the history, the backup file, and the vocabulary.
#include "core/Log.h"
#include "fixtures/fakeservice/FakeService.h"
#include "platform/Defaults.h"
#include "platform/fake/FakePasteboard.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/FakeWorkspace.h"
#include "ui/ClampedLabel.h"
#include "ui/ClosureButton.h"
#include "ui/HomeCard.h"
#include "ui/HomeWindow.h"
#include "ui/StatCard.h"
#include "userdata/Feedback.h"
#include "userdata/Store.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>

// The tab enum is used as a QTest data column, so it must be a registered metatype.
Q_DECLARE_METATYPE(HomeWindow::Tab)

namespace {
const QString kVocab = QStringLiteral("/api/vocab");
const QString kVocabAdd = QStringLiteral("/api/vocab/add");
const QString kVocabDelete = QStringLiteral("/api/vocab/delete");

// All cases share this defaults instance, and init empties it before each one.
Defaults& defaults() { return Platform::get().defaults(); }

// Wall-clock seconds as a double, the same scale as the entries' t field.
double now()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Builds a history entry object with the t, chars, secs and text keys that Store::importJSON
// reads.
QJsonObject entry(double t, const QString& text, qint64 chars = 1, double secs = 1)
{
    return {{"t", t}, {"chars", chars}, {"secs", secs}, {"text", text}};
}

QByteArray doc(const QJsonArray& a) { return QJsonDocument(a).toJson(QJsonDocument::Compact); }

// n entries "e0", "e1"... at t = base, base + 1, ...
QByteArray history(int n, double base = 1000)
{
    QJsonArray a;
    for (int i = 0; i < n; ++i)
        a.append(entry(base + i, QStringLiteral("e%1").arg(i)));
    return doc(a);
}

// Reads the name that accessibility clients get. It is empty when the object has no accessible
// interface.
QString accessibleName(QObject* o)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(o);
    return iface ? iface->text(QAccessible::Name) : QString();
}

// Only widgets visible relative to root count. Hidden pages and widgets hidden by a rebuild are
// skipped even while the window itself is not shown.
template <class T>
QList<T*> shown(QWidget* root)
{
    QList<T*> out;
    if (!root)
        return out;
    for (T* w : root->findChildren<T*>())
        if (w->isVisibleTo(root))
            out << w;
    return out;
}

QStringList texts(const QList<QLabel*>& labels)
{
    QStringList out;
    for (QLabel* l : labels)
        out << l->text();
    return out;
}
} // namespace

class HomeWindowTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    FakeService m_svc;
    int m_logins = 0;
    int m_hotkeys = 0;

    // The first callback counts requests to sign in, the second counts requests to record a
    // hotkey. The settle call ensures the first build has finished before the test looks.
    HomeWindow* open()
    {
        HomeWindow* w = HomeWindow::show(QStringLiteral("右 Alt"), [this] { ++m_logins; }, [this] { ++m_hotkeys; });
        settle(w);
        return w;
    }
    // Waits for the queued rebuild of the current tab.
    static void settle(HomeWindow* w)
    {
        // Rebuilds are queued, so this waits until none is pending.
        QTRY_VERIFY(!w->rebuildPending());
        // Widgets from the replaced build are deleted later. Flushing those deletions keeps them
        // out of findChildren.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    static ClosureButton* button(QWidget* root, const QString& text)
    {
        for (ClosureButton* b : shown<ClosureButton>(root))
            if (b->text() == text)
                return b;
        return nullptr;
    }
    static QLabel* label(QWidget* root, const QString& text)
    {
        for (QLabel* l : shown<QLabel>(root))
            if (l->text() == text)
                return l;
        return nullptr;
    }
    static void click(HomeWindow* w, QWidget* root, const QString& text)
    {
        ClosureButton* b = button(root, text);
        QVERIFY2(b, qPrintable(text));
        b->click();
        settle(w);
    }
    // Rows of the history list: the history's cards, newest first, by their text.
    static QStringList historyRows(HomeWindow* w)
    {
        QStringList out;
        for (HomeCard* c : shown<HomeCard>(w->content())) {
            const QList<ClampedLabel*> ls = shown<ClampedLabel>(c);
            out << (ls.size() == 1 ? ls[0]->text() : QStringLiteral("?"));
        }
        return out;
    }
    // Polls for up to five seconds for a visible file dialog owned by the window, and returns null
    // if none appears.
    QFileDialog* fileDialog(HomeWindow* w)
    {
        QFileDialog* d = nullptr;
        (void)QTest::qWaitFor([&] {
            for (QFileDialog* f : w->findChildren<QFileDialog*>())
                if (f->isVisible())
                    d = f;
            return d != nullptr;
        }, 5000);
        return d;
    }
    // Chooses path in the file dialog the click opened.
    void choose(HomeWindow* w, const QString& path)
    {
        QFileDialog* d = fileDialog(w);
        QVERIFY(d);
        emit d->fileSelected(path);
        d->close();
    }
    // The log is flushed first so buffered lines are on disk. The file lives under the temporary
    // home, so it persists across cases.
    QString log()
    {
        Log::flush();
        QFile f(m_home.path() + "/.local/state/TaviMac/TaviMac.log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // The feedback file holds one JSON object per line, and blank lines are skipped.
    QList<QJsonObject> feedbackRecords()
    {
        Feedback::flush();
        QFile f(Feedback::fileURL());
        QList<QJsonObject> out;
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.isEmpty())
                out << QJsonDocument::fromJson(line).object();
        return out;
    }

private slots:
    void initTestCase()
    {
        qputenv("TAVI_HOME", m_home.path().toUtf8());
        FakePlatform::installFresh();
        QVERIFY(m_svc.start());
        // The fake service is started once for the whole program; init only resets it.
        m_svc.trustInProcess();
    }

    // Every case starts with a reset service, zeroed counters and empty settings except a base URL
    // pointing at the fake service. The store cache is dropped so it rereads, and no feedback file
    // remains.
    void init()
    {
        m_svc.reset();
        m_logins = m_hotkeys = 0;
        for (const QString& k : defaults().keys())
            defaults().remove(k);
        defaults().setValue("baseURL", m_svc.baseURL());
        Store::dropCache();
        QFile::remove(Feedback::fileURL());
    }

    // Leftover message boxes and file dialogs are deleted before the window. Checking shared()
    // afterwards proves that deleting the window clears its shared pointer.
    void cleanup()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(w) || qobject_cast<QFileDialog*>(w))
                delete w;
        delete HomeWindow::shared();
        QVERIFY(!HomeWindow::shared());
        Log::flush();
    }

    void windowAndSidebar()
    {
        HomeWindow* w = open();
        QCOMPARE(w->windowTitle(), QStringLiteral("音豆"));
        QCOMPARE(w->size(), QSize(780, 540));
        QCOMPARE(w->tab(), HomeWindow::Tab::home);
        // Each sidebar button's accessible name must equal its visible text, emoji included.
        for (const QString t : {"🏠  首页", "🕘  历史记录", "📒  我的词库", "👤  登录账号", "⌨️  设置热键",
                                 "🔄  立即检查更新", "💬  意见反馈"}) {
            ClosureButton* b = button(w, t);
            QVERIFY2(b, qPrintable(t));
            QCOMPARE(accessibleName(b), t);
        }
        QVERIFY(label(w, "说话，整理成文"));
        click(w, w, "⌨️  设置热键");
        QCOMPARE(m_hotkeys, 1);
        // A newly recorded hotkey shows in the usage hint.
        w->setHotKeyName("F12");
        settle(w);
        QVERIFY(label(w->content(), "按一下「F12」开始说，再按一下停止；出字后按一下填入光标（双击=直接发送）。"));
        FakeWorkspace& ws = FakePlatform::installed().workspace();
        ws.m_opened.clear();
        click(w, w, "🔄  立即检查更新");
        click(w, w, "💬  意见反馈");
        // The update button opens the base URL and the feedback button opens it with "#feedback",
        // in that order.
        QCOMPARE(ws.m_opened, (QList<QUrl>{QUrl(m_svc.baseURL()), QUrl(m_svc.baseURL() + "#feedback")}));
        // The tab buttons switch tabs; the chosen one is marked in the accent colour.
        click(w, w, "🕘  历史记录");
        QCOMPARE(w->tab(), HomeWindow::Tab::history);
        QVERIFY(w->navButton(HomeWindow::Tab::history)->styleSheet().contains("#ff007aff"));
        QVERIFY(!w->navButton(HomeWindow::Tab::home)->styleSheet().contains("#ff007aff"));
        // Signed in, the account button carries the name.
        defaults().setValue("token", "tok");
        defaults().setValue("username", "alice");
        w->refresh();
        QVERIFY(button(w, "👤  alice"));
        defaults().remove("username");
        w->refresh();
        QVERIFY(button(w, "👤  已登录"));
    }

    void statistics_data()
    {
        QTest::addColumn<qint64>("chars");
        QTest::addColumn<double>("secs");
        QTest::addColumn<QStringList>("values"); // saved, spoken, chars, speed: value + " " + unit
        QTest::newRow("nothing yet") << qint64(0) << 0.0 << QStringList{"0 秒", "0 秒", "0 字", "0 字/分"};
        // The rows fit a typing rate of three characters a second. For example, 300 characters
        // take 100 s to type, minus 60 s spoken, which saves 40 s. Slower speech, as in the next
        // row, saves 0 rather than a negative time.
        QTest::newRow("300 in 60 s") << qint64(300) << 60.0 << QStringList{"40 秒", "1 分 0 秒", "300 字", "300 字/分"};
        QTest::newRow("slower than typing saves nothing") << qint64(30) << 60.0 << QStringList{"0 秒", "1 分 0 秒", "30 字", "30 字/分"};
        QTest::newRow("a second is too short for a speed") << qint64(300) << 1.0 << QStringList{"1 分 39 秒", "1 秒", "300 字", "0 字/分"};
        // Values are floored: 59.9 s shows as 59 s, and 300 × 60 / 59.9 ≈ 300.5 shows as 300
        // characters a minute.
        QTest::newRow("59.9 s") << qint64(300) << 59.9 << QStringList{"40 秒", "59 秒", "300 字", "300 字/分"};
        // 20000 / 3 ≈ 6666.7 s, minus 3725 s, leaves 2941.7 s, shown as 49 min 1 s. The 3725 s
        // spoken shows as 1 hour 2 min, with the seconds dropped.
        QTest::newRow("hours") << qint64(20000) << 3725.0 << QStringList{"49 分 1 秒", "1 小时 2 分", "20000 字", "322 字/分"};
    }
    void statistics()
    {
        QFETCH(qint64, chars);
        QFETCH(double, secs);
        QFETCH(QStringList, values);
        // The dashboard counts come from the lifetime totals, not from the history entries.
        defaults().setValue(Store::lifetimeKey(), QVariantMap{{"chars", chars}, {"secs", secs}, {"count", qint64(1)}});
        HomeWindow* w = open();
        const QList<StatCard*> cards = shown<StatCard>(w->content());
        QCOMPARE(cards.size(), 4);
        QStringList got, titles;
        for (StatCard* c : cards) {
            got << c->valueLabel()->text() + " " + c->unitLabel()->text();
            titles << c->titleLabel()->text();
            QCOMPARE(c->panelRect().height(), StatCard::kHeight);
        }
        QCOMPARE(titles, (QStringList{"已为你省下的时间", "累计口述时长", "累计口述字数", "平均口述速度"}));
        QCOMPARE(got, values);
        QVERIFY(label(w->content(), "🔒 这些数据只存在你的电脑本地，不上传。"));
        QVERIFY(label(w->content(), "按一下「右 Alt」开始说，再按一下停止；出字后按一下填入光标（双击=直接发送）。"));
    }

    void recentShowsTheLastThreeOlderFirst_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("none") << 0 << QStringList{};
        QTest::newRow("two") << 2 << QStringList{"e0", "e1"};
        // The dashboard shows the newest three, older first: of e0 to e4, it lists e2, e3, e4.
        QTest::newRow("five") << 5 << QStringList{"e2", "e3", "e4"};
    }
    void recentShowsTheLastThreeOlderFirst()
    {
        QFETCH(int, entries);
        QFETCH(QStringList, rows);
        Store::importJSON(history(entries, now() - 100));
        HomeWindow* w = open();
        QStringList got;
        for (HomeCard* c : shown<HomeCard>(w->content()))
            if (!qobject_cast<StatCard*>(c))
                got << shown<QLabel>(c).value(0)->text();
        QCOMPARE(got, rows);
        // The empty-state line appears exactly when there are no entries.
        QCOMPARE(bool(label(w->content(), "还没有记录。按热键说一句,就会出现在这里。")), entries == 0);
        click(w, w->content(), "全部历史 ›");
        QCOMPARE(w->tab(), HomeWindow::Tab::history);
    }

    void copyFromTheDashboard()
    {
        Store::importJSON(history(1, now()));
        HomeWindow* w = open();
        ClosureButton* copy = button(w->content(), "复制");
        QVERIFY(copy);
        copy->click();
        QCOMPARE(FakePlatform::installed().pasteboard().text(), QStringLiteral("e0"));
        QCOMPARE(copy->text(), QStringLiteral("已复制 ✓"));
        // The copied confirmation reverts to the plain label by itself, within five seconds.
        QTRY_COMPARE_WITH_TIMEOUT(copy->text(), QStringLiteral("复制"), 5000);
    }

    // With 130 entries the list grows by 60 at a time: 60, then 120, then all 130. The button's
    // text carries the shown and total counts, and the button disappears once everything is shown.
    void historyPagesBySixty()
    {
        Store::importJSON(history(130));
        HomeWindow* w = open();
        click(w, w, "🕘  历史记录");
        QStringList rows = historyRows(w);
        QCOMPARE(rows.size(), 60);
        QCOMPARE(rows.first(), QStringLiteral("e129"));
        QCOMPARE(rows.last(), QStringLiteral("e70"));
        click(w, w->content(), "显示更多（已显示 60 / 共 130 条）");
        QCOMPARE(historyRows(w).size(), 120);
        click(w, w->content(), "显示更多（已显示 120 / 共 130 条）");
        rows = historyRows(w);
        QCOMPARE(rows.size(), 130);
        QCOMPARE(rows.last(), QStringLiteral("e0"));
        for (ClosureButton* b : shown<ClosureButton>(w->content()))
            QVERIFY(!b->text().startsWith("显示更多"));
        // A new window starts again at 60.
        w->close();
        QTRY_VERIFY(!HomeWindow::shared());
        w = open();
        click(w, w, "🕘  历史记录");
        QCOMPARE(historyRows(w).size(), 60);
    }

    void emptyHistoryTab()
    {
        HomeWindow* w = open();
        click(w, w, "🕘  历史记录");
        QVERIFY(label(w->content(), "还没有记录。按热键说一句、填入一次，就会出现在这里。"));
        QVERIFY(historyRows(w).isEmpty());
        // Exporting an empty history only sets a status; no file dialog opens.
        click(w, w->content(), "导出");
        QCOMPARE(w->historyStatus()->text(), QStringLiteral("暂无历史可导出"));
        QVERIFY(!w->findChild<QFileDialog*>());
    }

    void copyFromTheHistory()
    {
        Store::importJSON(history(2, now()));
        HomeWindow* w = open();
        click(w, w, "🕘  历史记录");
        // The card's insets run from its panel to the contents; its shadow is outside.
        QVERIFY(QTest::qWaitForWindowExposed(w));
        HomeCard* card = shown<HomeCard>(w->content()).first();
        ClampedLabel* text = shown<ClampedLabel>(card).first();
        QTRY_VERIFY(text->width() > 100);
        const QRect panel = card->panelRect();
        QCOMPARE(text->geometry().left() - panel.left(), 14);
        QCOMPARE(panel.right() - text->geometry().right(), 14);
        QCOMPARE(panel.bottom() - text->geometry().bottom(), 10);
        QCOMPARE(panel.left(), HomeCard::kShadow);
        // Newest first, so the first copy button belongs to e1.
        button(w->content(), "📋复制")->click();
        QCOMPARE(FakePlatform::installed().pasteboard().text(), QStringLiteral("e1"));
        QCOMPARE(w->historyStatus()->text(), QStringLiteral("已复制到剪贴板 ✓"));
    }

    void longTextsStopAfterTheirLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maxLines");
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("cut");
        QTest::newRow("short") << "好的" << 3 << 1 << false;
        QTest::newRow("line breaks count") << "一\n二" << 3 << 2 << false;
        QTest::newRow("long, cut at three") << QString("很长的一句话").repeated(80) << 3 << 3 << true;
        QTest::newRow("many lines, cut at two") << "一\n二\n三\n四" << 2 << 2 << true;
    }
    void longTextsStopAfterTheirLines()
    {
        QFETCH(QString, text);
        QFETCH(int, maxLines);
        QFETCH(int, lines);
        QFETCH(bool, cut);
        ClampedLabel label(text, maxLines, 300);
        // Sizing the label to its own height for width lays out exactly the lines it will show.
        label.resize(300, label.heightForWidth(300));
        const QStringList shown = label.shownLines();
        QCOMPARE(shown.size(), lines);
        QCOMPARE(shown.last().endsWith(QStringLiteral("…")), cut);
        // Screen readers get the whole text, even when the visible lines are cut.
        QCOMPARE(accessibleName(&label), text);
        // As tall as its lines: shorter than the whole text when cut.
        ClampedLabel whole(text, 100, 300);
        if (cut)
            QVERIFY(label.heightForWidth(300) < whole.heightForWidth(300));
        else
            QCOMPARE(label.heightForWidth(300), whole.heightForWidth(300));
    }

    void relativeTime_data()
    {
        QTest::addColumn<double>("ago");
        QTest::addColumn<QString>("text");
        const double t = 1765000000.0;
        QTest::newRow("59 s") << 59.0 << "刚刚";
        QTest::newRow("61 s") << 61.0 << "1 分钟前";
        QTest::newRow("59 min 59 s") << 3599.0 << "59 分钟前";
        // Past one hour the text counts hours. Past a day, as in the next row, it switches to the
        // entry's own local date and time.
        QTest::newRow("3 h") << 3.0 * 3600 << "3 小时前";
        QTest::newRow("2 days")
            << 2.0 * 86400 << QDateTime::fromSecsSinceEpoch(qint64(t)).toLocalTime().toString("M月d日 HH:mm");
    }
    void relativeTime()
    {
        QFETCH(double, ago);
        const double t = 1765000000.0;
        QTEST(HomeWindow::relativeTime(t, t + ago), "text");
    }

    void correction_data()
    {
        QTest::addColumn<HomeWindow::Tab>("tab");
        QTest::addColumn<QString>("original");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("status");
        // The typed text is trimmed of whitespace, including newlines, before it is stored.
        QTest::newRow("history tab") << HomeWindow::Tab::history << "帐号登陆" << "  账号登录\n" << "账号登录" << "已改正 ✓";
        QTest::newRow("dashboard, text ending in an emoji") << HomeWindow::Tab::home << "好的👍🏽" << "好的👌" << "好的👌" << "已改正 ✓";
        // Whitespace-only input cancels: the original stays, the status stays empty, and no
        // feedback is written.
        QTest::newRow("only spaces cancels") << HomeWindow::Tab::history << "原文" << " \n\t " << "原文" << "";
        // Saving unchanged text still shows the status but writes no feedback record.
        QTest::newRow("unchanged text logs nothing") << HomeWindow::Tab::history << "原文" << "原文" << "原文" << "已改正 ✓";
    }
    void correction()
    {
        QFETCH(HomeWindow::Tab, tab);
        QFETCH(QString, original);
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(QString, status);
        const double t = now() - 30;
        // The entry to correct is the newest. Its secs of 2.5 let the test check that a correction
        // keeps the entry's timing.
        Store::importJSON(doc({entry(t - 1, "较早"), entry(t, original, 4, 2.5)}));
        HomeWindow* w = open();
        // The window must be shown and active, or the edit field could not take focus.
        w->QWidget::show();
        QApplication::setActiveWindow(w);
        QVERIFY(QTest::qWaitForWindowActive(w));
        if (tab == HomeWindow::Tab::history)
            click(w, w, "🕘  历史记录");
        // The entry's own button: the newest row on the history tab, the last on the dashboard.
        QList<ClosureButton*> fixes;
        for (ClosureButton* b : shown<ClosureButton>(w->content()))
            if (b->text() == (tab == HomeWindow::Tab::history ? "✏️改正" : "改正"))
                fixes << b;
        QCOMPARE(fixes.size(), 2);
        (tab == HomeWindow::Tab::history ? fixes.first() : fixes.last())->click();
        settle(w);
        QCOMPARE(w->editingEntryT(), std::optional<double>(t));
        QPlainTextEdit* field = w->editingField();
        QVERIFY(field);
        QCOMPARE(field->toPlainText(), original);
        // The caret waits after the last character, emoji included.
        QTRY_VERIFY(field->hasFocus());
        // The position counts UTF-16 units: "好的👍🏽" is 2 + 4 = 6, so the caret sits after the whole
        // emoji.
        QCOMPARE(field->textCursor().position(), original.size());
        QVERIFY(label(w->content(), "把识别错的改对，Ctrl+↩ 保存"));

        field->setPlainText(typed);
        // Ctrl+Return saves the correction.
        QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
        settle(w);
        QVERIFY(!w->editingEntryT());
        QVERIFY(!w->editingField());
        QCOMPARE(w->tab(), tab);
        // The corrected entry keeps its place and its secs, and the earlier entry is untouched.
        QCOMPARE(Store::all().last().text, stored);
        QCOMPARE(Store::all().last().secs, 2.5);
        QCOMPARE(Store::all().first().text, QStringLiteral("较早"));
        QLabel* statusLabel = tab == HomeWindow::Tab::history ? w->historyStatus() : w->homeStatus();
        QCOMPARE(statusLabel->text(), status);
        // Only a real change writes one record, with the text before the change and the text after
        // it.
        const QList<QJsonObject> records = feedbackRecords();
        if (stored == original) {
            QVERIFY(records.isEmpty());
        } else {
            QCOMPARE(records.size(), 1);
            QCOMPARE(records[0].value("outcome").toString(), QStringLiteral("correct"));
            QCOMPARE(records[0].value("source").toString(), QStringLiteral("edit"));
            QCOMPARE(records[0].value("was").toString(), original);
            QCOMPARE(records[0].value("now").toString(), stored);
        }
    }

    void cancellingAndReplacingACorrection()
    {
        Store::importJSON(history(2, now() - 10));
        HomeWindow* w = open();
        click(w, w, "🕘  历史记录");
        const QList<ClosureButton*> fixes = [&] {
            QList<ClosureButton*> out;
            for (ClosureButton* b : shown<ClosureButton>(w->content()))
                if (b->text() == "✏️改正")
                    out << b;
            return out;
        }();
        QCOMPARE(fixes.size(), 2);
        // The first button belongs to the newest entry, e1.
        fixes[0]->click();
        settle(w);
        QCOMPARE(w->editingField()->toPlainText(), QStringLiteral("e1"));
        // Opening another card replaces the first, unsaved.
        w->editingField()->setPlainText("丢掉");
        // While a card is open its own button is not shown, so the first match belongs to e0, and
        // the unsaved "丢掉" is discarded.
        button(w->content(), "✏️改正")->click();
        settle(w);
        QCOMPARE(w->editingField()->toPlainText(), QStringLiteral("e0"));
        click(w, w->content(), "取消");
        QVERIFY(!w->editingEntryT());
        QCOMPARE(historyRows(w), (QStringList{"e1", "e0"}));
        QVERIFY(feedbackRecords().isEmpty());
    }

    void correctingAnEntryThatIsGone()
    {
        // A full history: the next dictation pushes out the oldest entry, under the card.
        Store::importJSON(history(Store::kMaxEntries));
        HomeWindow* w = open();
        click(w, w, "🕘  历史记录");
        // Pages through in steps of 60 until every entry is shown, so the last correction button
        // belongs to the oldest entry.
        for (int n = 60; n < Store::kMaxEntries; n += 60)
            click(w, w->content(), QStringLiteral("显示更多（已显示 %1 / 共 500 条）").arg(n));
        QList<ClosureButton*> fixes;
        for (ClosureButton* b : shown<ClosureButton>(w->content()))
            if (b->text() == "✏️改正")
                fixes << b;
        fixes.last()->click();
        settle(w);
        QCOMPARE(w->editingEntryT(), std::optional<double>(1000));
        // Recording one more entry pushes the oldest out while its card is still open.
        Store::record(2, 1, "新的一句");
        w->editingField()->setPlainText("改过的");
        click(w, w->content(), "保存改正");
        // Saving finds no entry with that t: nothing is stored, the edit closes, and no feedback
        // is written.
        QCOMPARE(w->historyStatus()->text(), QStringLiteral("这条记录已不在历史里，改正未保存"));
        QVERIFY(!w->editingEntryT());
        QVERIFY(feedbackRecords().isEmpty());
        for (const Entry& e : Store::all())
            QVERIFY(e.text != "改过的");
    }

    void exportThenImportAddsNothing()
    {
        Store::importJSON(history(3));
        HomeWindow* w = open();
        click(w, w, "🕘  历史记录");
        click(w, w->content(), "导出");
        QFileDialog* d = fileDialog(w);
        QVERIFY(d);
        QCOMPARE(d->acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(d->nameFilters(), QStringList{"JSON (*.json)"});
        QCOMPARE(QFileInfo(d->selectedFiles().value(0)).fileName(), QStringLiteral("音豆历史备份.json"));
        const QString path = m_home.filePath("backup.json");
        choose(w, path);
        QTRY_COMPARE(w->historyStatus()->text(), QStringLiteral("已导出 ✓"));
        // The exported file must not be readable by group or others.
        QCOMPARE(QFile(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        QCOMPARE(Store::decode([&] { QFile f(path); f.open(QIODevice::ReadOnly); return f.readAll(); }())->size(), 3);

        click(w, w->content(), "导入");
        QCOMPARE(fileDialog(w)->acceptMode(), QFileDialog::AcceptOpen);
        choose(w, path);
        // Importing the same three entries again adds none, and the lifetime count stays at 3.
        QTRY_COMPARE(w->historyStatus()->text(), QStringLiteral("已导入 0 条 ✓"));
        QCOMPARE(Store::life().count, qint64(3));

        // Into another account it brings all three.
        defaults().setValue("username", "bob");
        w->refresh();
        settle(w);
        click(w, w->content(), "导入");
        choose(w, path);
        QTRY_COMPARE(w->historyStatus()->text(), QStringLiteral("已导入 3 条 ✓"));
        QCOMPARE(historyRows(w), (QStringList{"e2", "e1", "e0"}));
    }

    void exportToAPlaceThatCannotBeWritten()
    {
        Store::importJSON(history(1));
        HomeWindow* w = open();
        click(w, w, "🕘  历史记录");
        click(w, w->content(), "导出");
        choose(w, m_home.filePath("no/such/folder/b.json"));
        QTRY_COMPARE(w->historyStatus()->text(), QStringLiteral("导出失败"));
    }

    void importOfBadFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("status");
        // The size column doubles as a mode: −1 means the file is never created, −2 means a folder
        // is made there, and any other positive size pads the file out to that size.
        QTest::newRow("an object, not a list") << "obj.json" << QByteArray("{}") << qint64(0) << "文件格式不对";
        QTest::newRow("not JSON") << "bad.json" << QByteArray("[{\"t\":") << qint64(0) << "文件格式不对";
        QTest::newRow("gone before it was read") << "gone.json" << QByteArray() << qint64(-1) << "读取失败";
        QTest::newRow("a folder") << "folder" << QByteArray() << qint64(-2) << "读取失败";
        QTest::newRow("past 64 MB") << "huge.json" << QByteArray() << qint64(64ll * 1024 * 1024 + 1)
                                    << "文件太大（超过 64 MB），不是历史备份";
    }
    void importOfBadFiles()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(qint64, size);
        QFETCH(QString, status);
        Store::importJSON(history(2));
        const QString path = m_home.filePath(name);
        if (size == -2) {
            QDir().mkpath(path);
        } else if (size >= 0) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
            if (size)
                QVERIFY(f.resize(size)); // sparse: refused by its size, never read
        }
        HomeWindow* w = open();
        click(w, w, "🕘  历史记录");
        click(w, w->content(), "导入");
        choose(w, path);
        QTRY_COMPARE(w->historyStatus()->text(), status);
        // A failed import leaves both the entries and the lifetime count unchanged.
        QCOMPARE(Store::all().size(), 2);
        QCOMPARE(Store::life().count, qint64(2));
        QFile::remove(path);
    }

    void importCountsOnlyWhatTheLimitKeeps()
    {
        Store::importJSON(history(Store::kMaxEntries));
        const QString path = m_home.filePath("old.json");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The store is full with t = 1000 to 1499. Entries at t 10 and 20 are older than
        // everything kept and are dropped; only t 5000 stays.
        f.write(doc({entry(10, "很早", 5, 5), entry(20, "也很早", 5, 5), entry(5000, "新的", 2, 2)}));
        f.close();
        HomeWindow* w = open();
        click(w, w, "🕘  历史记录");
        click(w, w->content(), "导入");
        choose(w, path);
        QTRY_COMPARE(w->historyStatus()->text(), QStringLiteral("已导入 1 条 ✓"));
        // Only the kept entry adds to the lifetime totals: 500 + 2 characters, 500 + 2 seconds,
        // 500 + 1 entries.
        QCOMPARE(Store::life(), (Store::Life{502, 502.0, 501}));
        QCOMPARE(Store::all().size(), Store::kMaxEntries);
        QCOMPARE(Store::all().last().text, QStringLiteral("新的"));
    }

    void clearingAsksFirst()
    {
        Store::importJSON(history(2, now() - 10));
        HomeWindow* w = open();
        click(w, w, "🕘  历史记录");
        for (const bool confirm : {false, true}) {
            click(w, w->content(), "清空历史");
            QMessageBox* box = w->findChild<QMessageBox*>();
            QVERIFY(box);
            QTRY_VERIFY(box->isVisible());
            // Cancel is both the default and the Escape button, so a stray Enter or Escape never
            // clears.
            QCOMPARE(box->defaultButton()->text(), QStringLiteral("取消"));
            QCOMPARE(box->escapeButton(), box->defaultButton());
            QAbstractButton* choice = nullptr;
            for (QAbstractButton* b : box->buttons())
                if (b->text() == (confirm ? "清空" : "取消"))
                    choice = b;
            QVERIFY(choice);
            choice->click();
            settle(w);
            QTRY_VERIFY(!w->findChild<QMessageBox*>());
            QCOMPARE(Store::all().size(), confirm ? 0 : 2);
            QCOMPARE(historyRows(w).size(), confirm ? 0 : 2);
        }
        // Clearing also resets the lifetime totals to zero.
        QCOMPARE(Store::life(), (Store::Life{0, 0.0, 0}));
        QVERIFY(label(w->content(), "还没有记录。按热键说一句、填入一次，就会出现在这里。"));
    }

    void loggingOutShowsTheAnonymousHistory()
    {
        // Two entries go to alice's history and one to the signed-out history, by switching the
        // username between imports.
        defaults().setValue("token", "tok");
        defaults().setValue("username", "alice");
        Store::importJSON(history(2, now() - 10));
        defaults().remove("username");
        Store::importJSON(doc({entry(now() - 5, "匿名的")}));
        defaults().setValue("username", "alice");
        HomeWindow* w = open();
        click(w, w, "🕘  历史记录");
        QCOMPARE(historyRows(w), (QStringList{"e1", "e0"}));
        click(w, w, "👤  alice");
        QMessageBox* box = w->findChild<QMessageBox*>();
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("账号:alice"));
        QStringList names;
        QAbstractButton* out = nullptr;
        for (QAbstractButton* b : box->buttons()) {
            names << b->text();
            if (b->text() == "退出登录")
                out = b;
        }
        QCOMPARE(names.size(), 3);
        for (const QString n : {"切换账号", "退出登录", "取消"})
            QVERIFY(names.contains(n));
        // Signing out clears the token and username, invokes the sign-in callback once, keeps the
        // history tab, and shows the signed-out history.
        out->click();
        settle(w);
        QCOMPARE(m_logins, 1);
        QVERIFY(defaults().string("token").isEmpty());
        QVERIFY(!defaults().contains("username"));
        QCOMPARE(w->tab(), HomeWindow::Tab::history);
        QCOMPARE(historyRows(w), QStringList{"匿名的"});
        QVERIFY(button(w, "👤  登录账号"));
    }

    void vocabularySignedOut()
    {
        HomeWindow* w = open();
        click(w, w, "📒  我的词库");
        QVERIFY(label(w->content(), "请先登录后再管理词库。"));
        QVERIFY(button(w->content(), "去登录"));
        // While signed out, no vocabulary field is shown and no request is made.
        QVERIFY(!w->vocabInput());
        // Signed in, the tab reads the list once: the signed-out tab before it asked nothing.
        defaults().setValue("token", "tok-later");
        w->refresh();
        settle(w);
        QVERIFY(w->vocabInput());
        // Once signed in, the list is read exactly once, with the new token in the x-token header.
        QTRY_COMPARE(m_svc.requests(kVocab).size(), 1);
        QCOMPARE(m_svc.requests(kVocab).first().header("x-token"), QByteArray("tok-later"));
    }

    void vocabularyAddAndDelete()
    {
        defaults().setValue("token", "tok-v");
        m_svc.setVocabulary({"张三"});
        HomeWindow* w = open();
        click(w, w, "📒  我的词库");
        QTRY_COMPARE(texts(shown<QLabel>(w->vocabListView())), QStringList{"张三"});
        QCOMPARE(m_svc.requests(kVocab).value(0).header("x-token"), QByteArray("tok-v"));

        // Spaces only: nothing is sent and the field keeps them.
        w->vocabInput()->setText("   ");
        QTest::keyClick(w->vocabInput(), Qt::Key_Return);
        QCOMPARE(w->vocabInput()->text(), QStringLiteral("   "));

        // The text is trimmed before sending and the field is cleared. An entry containing an
        // arrow is listed with a 🔁 prefix.
        w->vocabInput()->setText(" 帐号→账号 ");
        QTest::keyClick(w->vocabInput(), Qt::Key_Return);
        QCOMPARE(w->vocabInput()->text(), QString());
        QTRY_COMPARE(texts(shown<QLabel>(w->vocabListView())), (QStringList{"张三", "🔁 帐号→账号"}));
        const QList<FakeService::Request> adds = m_svc.requests(kVocabAdd);
        QCOMPARE(adds.size(), 1);
        QCOMPARE(adds[0].method, QByteArray("POST"));
        QCOMPARE(adds[0].json(), (QJsonObject{{"text", "帐号→账号"}}));

        // Deleting sends the entry as listed, without asking.
        ClosureButton* del = nullptr;
        for (ClosureButton* b : shown<ClosureButton>(w->vocabListView()))
            if (accessibleName(b) == "删除 帐号→账号")
                del = b;
        QVERIFY(del);
        del->click();
        QTRY_COMPARE(texts(shown<QLabel>(w->vocabListView())), QStringList{"张三"});
        QCOMPARE(m_svc.requests(kVocabDelete).value(0).json(), (QJsonObject{{"word", "帐号→账号"}}));
        for (ClosureButton* b : shown<ClosureButton>(w->vocabListView()))
            b->click();
        QTRY_COMPARE(texts(shown<QLabel>(w->vocabListView())), QStringList{"还没有词。加上你常打的人名/专有名词试试。"});
    }

    void vocabularyFailuresKeepTheList_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("inputAfter");
        QTest::newRow("add refused") << kVocabAdd << 500 << "添加失败，请稍后再试" << "李四";
        // A 200 reply without a list still counts as a failed add.
        QTest::newRow("add answered without a list") << kVocabAdd << 200 << "添加失败，请稍后再试" << "李四";
        // After a failed add the typed word stays in the field. A failed delete leaves the field
        // empty, and the list is unchanged either way.
        QTest::newRow("delete refused") << kVocabDelete << 503 << "删除失败，请稍后再试" << "";
    }
    void vocabularyFailuresKeepTheList()
    {
        QFETCH(QString, path);
        QFETCH(int, code);
        QFETCH(QString, status);
        QFETCH(QString, inputAfter);
        defaults().setValue("token", "tok-v");
        m_svc.setVocabulary({"张三", "王五"});
        // The transport retries refusals; every try is refused.
        m_svc.setDefault(path, code == 200 ? FakeService::Reply::json({{"ok", true}}) : FakeService::Reply::code(code));
        HomeWindow* w = open();
        click(w, w, "📒  我的词库");
        QTRY_COMPARE(texts(shown<QLabel>(w->vocabListView())), (QStringList{"张三", "王五"}));
        if (path == kVocabAdd) {
            w->vocabInput()->setText("李四");
            button(w->content(), "添加")->click();
        } else {
            shown<ClosureButton>(w->vocabListView()).first()->click();
        }
        // The long timeout allows for the transport's retries, each of which is refused.
        QTRY_VERIFY_WITH_TIMEOUT(w->vocabStatus()->isVisible(), 20000);
        QCOMPARE(w->vocabStatus()->text(), status);
        QCOMPARE(w->vocabInput()->text(), inputAfter);
        QCOMPARE(texts(shown<QLabel>(w->vocabListView())), (QStringList{"张三", "王五"}));
    }

    void aSlowFirstReadDoesNotUndoAnAdd()
    {
        defaults().setValue("token", "tok-v");
        // The log persists across cases, so occurrences already present are counted first.
        const qsizetype lateBefore = log().count("HOME 词库旧回答到得晚");
        // The first list read answers after 1.5 s with the old list, while later reads use the
        // vocabulary set next.
        m_svc.enqueue(kVocab, FakeService::Reply::json({{"words", QJsonArray{"旧的"}}}).after(1500));
        m_svc.setVocabulary({"旧的"});
        HomeWindow* w = open();
        click(w, w, "📒  我的词库");
        QTRY_VERIFY(!m_svc.requests(kVocab).isEmpty());
        w->vocabInput()->setText("新词");
        // The add goes out while the first read is still pending.
        w->addVocab();
        QTRY_COMPARE(texts(shown<QLabel>(w->vocabListView())), (QStringList{"旧的", "新词"}));
        // The read was sent first and answers last: its list is not shown.
        QTRY_VERIFY_WITH_TIMEOUT(log().count("HOME 词库旧回答到得晚") > lateBefore, 20000);
        QCOMPARE(texts(shown<QLabel>(w->vocabListView())), (QStringList{"旧的", "新词"}));
    }
};

QTEST_MAIN(HomeWindowTest)
#include "HomeWindowTest.moc"
