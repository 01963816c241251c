/*
 * Drives the dev panel window against a fake runner and checks both what it shows and which
 * commands it sends. Each test sets canned answers on a FakeDevPanelRunner and passes it to
 * open(), which keeps a borrowed pointer and the runner's shared log before moving ownership into
 * the window. The status request and each user action finish asynchronously, so tests wait for
 * busy() to clear before reading widgets. The log's call list, deploy count and launched folders
 * are then compared with the expected sequences, where each command is followed by a status
 * refresh.
 */
#include "FakeDevPanelRunner.h"
#include "director/DevPanelState.h"
#include "director/DevPanelWindow.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/FakeWorkspace.h"
#include "ui/AlertDialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using Answer = DevPanelRunner::Answer;
// Registers Answer as a metatype so it can be used as a QTest data column type in
// statusIsShown_data.
Q_DECLARE_METATYPE(Answer)

namespace {
// Matches on the exact visible text and returns null when nothing matches, so QVERIFY(button(...))
// also works as a presence check; if two buttons share a text, the first one found is returned.
QPushButton* button(QWidget* w, const QString& text)
{
    for (QPushButton* b : w->findChildren<QPushButton*>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// Finds a label by object name, which is how the status and banner labels are located; returns
// null if no label has that name.
QLabel* named(QWidget* w, const QString& name)
{
    return w->findChild<QLabel*>(name);
}

// Gathers every AlertDialog parented under the window, including earlier ones. An alert with the
// expected title adds its message text; any other title adds "title: " plus that title, so a wrong
// title shows up as a mismatch in the comparison instead of passing unnoticed.
QStringList alerts(QWidget* w)
{
    QStringList out;
    for (AlertDialog* d : w->findChildren<AlertDialog*>()) {
        // Each alert carries the panel's title.
        out.append(d->windowTitle() == QString("AI 编程·自动迭代") ? d->textLabel()->text() : "title: " + d->windowTitle());
    }
    return out;
}

// Returns the rows of the first QListWidget under the window, in order; it dereferences the
// result, so the window must contain one.
QStringList rows(QWidget* w)
{
    QStringList out;
    auto* list = w->findChild<QListWidget*>();
    for (int i = 0; i < list->count(); ++i)
        out.append(list->item(i)->text());
    return out;
}

// Returns the checked button's id, or -1 if none is checked; statusIsShown expects this id to
// equal the mode number from the status answer.
int modeIndex(QWidget* w)
{
    return w->findChild<QButtonGroup*>()->checkedId();
}

// Keeps what a test still needs after the window takes ownership of the runner.
struct Panel {
    // Borrowed pointer that stays valid only while window, which owns the runner, is alive.
    FakeDevPanelRunner* runner;
    // Shared with the runner, so the test can read the recorded calls without going through the
    // window.
    std::shared_ptr<FakeDevPanelRunner::Record> log;
    std::unique_ptr<DevPanelWindow> window;
};

// Both the pointer and the log are taken before std::move empties runner. Callers then wait on
// busy() for the initial status request to finish.
Panel open(std::unique_ptr<FakeDevPanelRunner> runner)
{
    Panel p{runner.get(), runner->log, nullptr};
    p.window = std::make_unique<DevPanelWindow>(std::move(runner));
    p.window->show();
    return p;
}

// Joins each recorded call into one string, so {"set-on","1"} becomes "set-on 1" and whole call
// sequences compare as plain lists; an argument that contains a space becomes ambiguous, so such
// calls are checked directly.
QStringList commands(const FakeDevPanelRunner::Record& r)
{
    QStringList out;
    for (const QStringList& c : r.calls)
        out.append(c.join(' '));
    return out;
}
} // namespace

// One temporary home serves every test, exported as TAVI_HOME, so the log test can create files in
// the place the window reads from.
class DevPanelWindowTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

private slots:
    // Runs once before all tests; because the fake platform is installed only here, its workspace
    // state carries over between tests.
    void initTestCase()
    {
        qputenv("TAVI_HOME", m_home.path().toUtf8());
        FakePlatform::installFresh();
    }

    // Each row pairs a status answer with the expected widget state. bar is the combo index, with
    // "low" at 0 and "high" at 1. Fields of the wrong JSON type count as absent, and non-string or
    // empty project entries are dropped, as the fourth row shows. A default-constructed Answer
    // stands for no reply at all.
    void statusIsShown_data()
    {
        QTest::addColumn<Answer>("status");
        QTest::addColumn<bool>("on");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("bar");
        QTest::addColumn<QStringList>("projects");
        QTest::addColumn<QString>("statusText");
        QTest::addColumn<QString>("install");
        QTest::newRow("installed, with a last time")
            << FakeDevPanelRunner::parse(R"({"state":{"on":true,"mode":1,"bar":"high","projects":["/a","/b 我的 项目"]},"hook_installed":true,"stats":{"intercepts":3,"last":"12-13 10:00"}})")
            << true << 1 << 1 << QStringList{"/a", "/b 我的 项目"} << QString("✓ 已就绪　·　介入 3 次，最近 12-13 10:00")
            << QString("卸载");
        QTest::newRow("installed, never intervened")
            << FakeDevPanelRunner::parse(R"({"state":{"on":false,"mode":0,"bar":"low","projects":[]},"hook_installed":true,"stats":{"intercepts":0,"last":""}})")
            << false << 0 << 0 << QStringList{} << QString("✓ 已就绪　·　介入 0 次") << QString("卸载");
        QTest::newRow("not installed")
            << FakeDevPanelRunner::parse(R"({"state":{"on":true,"mode":0,"bar":"low","projects":["/x"]},"hook_installed":false,"stats":{"intercepts":5,"last":"x"}})")
            << true << 0 << 0 << QStringList{"/x"} << QString("○ 待安装(打开总开关会自动装好)") << QString("重装");
        QTest::newRow("values of other types count as absent")
            << FakeDevPanelRunner::parse(R"({"state":{"on":"yes","mode":"1","bar":5,"projects":[1,"/ok",""]},"hook_installed":"true","stats":[]})")
            << false << 0 << 0 << QStringList{"/ok"} << QString("○ 待安装(打开总开关会自动装好)") << QString("重装");
        QTest::newRow("no answer: the engine is not ready")
            << Answer() << false << 0 << 0 << QStringList{} << QString("⚠️ 引擎未就绪,请点右下「重装」") << QString("重装");
    }
    // Serves one fixed status reply and, once the initial request settles, checks every widget
    // against the row. The install button reads 卸载 only when the hook is reported installed and 重装
    // otherwise, including when no answer arrives.
    void statusIsShown()
    {
        QFETCH(Answer, status);
        QFETCH(bool, on);
        QFETCH(int, mode);
        QFETCH(int, bar);
        QFETCH(QStringList, projects);
        QFETCH(QString, statusText);
        QFETCH(QString, install);
        auto runner = std::make_unique<FakeDevPanelRunner>();
        runner->fixedStatus = status;
        Panel p = open(std::move(runner));
        QTRY_VERIFY(!p.window->busy());
        QWidget* w = p.window.get();
        QCOMPARE(named(w, "status")->text(), statusText);
        QVERIFY(button(w, install));
        QCOMPARE(w->findChild<QCheckBox*>()->isChecked(), on);
        QCOMPARE(modeIndex(w), mode);
        QCOMPARE(w->findChild<QComboBox*>()->currentIndex(), bar);
        QCOMPARE(rows(w), projects);
        QVERIFY(alerts(w).isEmpty());
        // Showing the status is no choice of the user's: it runs no command.
        QCOMPARE(commands(*p.log), QStringList{"status"});
    }

    // Reads the labels without waiting for the status request; the runner already counts one
    // deploy by this point.
    void everyControlHasItsText()
    {
        Panel p = open(std::make_unique<FakeDevPanelRunner>());
        QWidget* w = p.window.get();
        QCOMPARE(w->windowTitle(), QString("AI 编程 · 自动迭代"));
        for (const char* text : {"半自动 · 先问我再改(推荐)", "全自动 · 不问直接改", "＋ 添加项目…", "－ 移除选中", "▶ 启动 claude", "查看日志"})
            QVERIFY2(button(w, QString::fromUtf8(text)), text);
        QCOMPARE(w->findChild<QCheckBox*>()->text(), QString("开启自动迭代"));
        auto* bar = w->findChild<QComboBox*>();
        QCOMPARE(bar->itemText(0), QString("宽松 · 只在明显没做完时才提醒(推荐)"));
        QCOMPARE(bar->itemText(1), QString("严格 · 连能做得更好的小地方也帮你挑"));
        // One deploy on opening; switchingOn expects a second one after the user switches on.
        QCOMPARE(p.log->deploys, 1);
    }

    void bannerFollowsClaude_data()
    {
        QTest::addColumn<bool>("claude");
        QTest::addColumn<QString>("banner");
        QTest::newRow("installed") << true
                                   << QString("AI 写代码答完一轮后,自动帮你检查一遍;发现没做到位,就弹个框提醒你,点一下它就继续改。");
        QTest::newRow("missing") << false
                                 << QString("⚠️ 没检测到 Claude Code(这是给用它写代码的开发者用的功能)。日常用音豆语音输入的话,不用管这个面板。");
    }
    // The banner text depends only on the runner's claude flag; QTRY_COMPARE lets the text be set
    // after the window opens.
    void bannerFollowsClaude()
    {
        QFETCH(bool, claude);
        QFETCH(QString, banner);
        auto runner = std::make_unique<FakeDevPanelRunner>();
        runner->claude = claude;
        Panel p = open(std::move(runner));
        QTRY_COMPARE(named(p.window.get(), "banner")->text(), banner);
    }

    // Expected calls start with two status calls: one from opening, and one made on the click to
    // decide whether install-global must run first. A refused install still lets set-on 1 run, and
    // its refusal text becomes the only alert, never installedAlert().
    void switchingOn_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("alerts");
        QTest::newRow("hook already installed: no alert")
            << true << QString() << QStringList{"status", "status", "set-on 1", "status"} << QStringList{};
        QTest::newRow("installed on the way, with the alert")
            << false << QString() << QStringList{"status", "status", "install-global", "set-on 1", "status"}
            << QStringList{DevPanelState::installedAlert()};
        QTest::newRow("a refused install says why, never that it worked")
            << false << QString("设置文件读不懂") << QStringList{"status", "status", "install-global", "set-on 1", "status"}
            << QStringList{"设置文件读不懂"};
    }
    // The click makes the window busy immediately, and the checks then cover everything it
    // triggered: a second deploy, the expected calls and alerts, and the checkbox staying checked.
    // Switching off afterwards adds only set-on 0 and a refresh, with no install step.
    void switchingOn()
    {
        QFETCH(bool, installed);
        QFETCH(QString, refusal);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, alerts);
        auto runner = std::make_unique<FakeDevPanelRunner>();
        runner->hook = installed;
        runner->installRefusal = refusal;
        Panel p = open(std::move(runner));
        QTRY_VERIFY(!p.window->busy());
        QWidget* w = p.window.get();
        w->findChild<QCheckBox*>()->click();
        QVERIFY(p.window->busy());
        QTRY_VERIFY(!p.window->busy());
        QCOMPARE(commands(*p.log), calls);
        QCOMPARE(::alerts(w), alerts);
        QCOMPARE(p.log->deploys, 2);
        QVERIFY(w->findChild<QCheckBox*>()->isChecked());

        w->findChild<QCheckBox*>()->click();
        QTRY_VERIFY(!p.window->busy());
        // mid(calls.size()) skips the switch-on commands, so only the switch-off commands are
        // compared.
        QCOMPARE(commands(*p.log).mid(calls.size()), QStringList({"set-on 0", "status"}));
        QVERIFY(!w->findChild<QCheckBox*>()->isChecked());
    }

    // Each choice sends exactly one command, followed by a status refresh. The install button's
    // label follows the refreshed status: after uninstall-global it reads 重装 and the status shows
    // the not-installed text, and after install-global it reads 卸载 again.
    void choicesRunTheirCommands()
    {
        auto runner = std::make_unique<FakeDevPanelRunner>();
        runner->hook = true;
        Panel p = open(std::move(runner));
        QTRY_VERIFY(!p.window->busy());
        QWidget* w = p.window.get();
        button(w, "全自动 · 不问直接改")->click();
        QTRY_VERIFY(!p.window->busy());
        // Index 1 is sent as set-bar high, matching the status mapping where "high" shows as index
        // 1.
        w->findChild<QComboBox*>()->setCurrentIndex(1);
        QTRY_VERIFY(!p.window->busy());
        button(w, "卸载")->click();
        QTRY_VERIFY(!p.window->busy());
        QVERIFY(button(w, "重装"));
        QCOMPARE(named(w, "status")->text(), QString("○ 待安装(打开总开关会自动装好)"));
        button(w, "重装")->click();
        QTRY_VERIFY(!p.window->busy());
        QCOMPARE(commands(*p.log), QStringList({"status", "set-mode 1", "status", "set-bar high", "status", "uninstall-global",
                                                "status", "install-global", "status"}));
        QVERIFY(button(w, "卸载"));
    }

    // With no current row, both launch and remove show an alert and send nothing beyond the
    // initial status. Once row 1 is selected, launch receives the path unchanged, with its spaces,
    // quotes and non-ASCII characters, and removal sends it as its own argument before the list
    // drops the row.
    void folderActionsNeedASelection()
    {
        auto runner = std::make_unique<FakeDevPanelRunner>();
        runner->projects = {"/work/a", "/work/我的 'b'"};
        Panel p = open(std::move(runner));
        QTRY_VERIFY(!p.window->busy());
        QWidget* w = p.window.get();
        button(w, "▶ 启动 claude")->click();
        button(w, "－ 移除选中")->click();
        QCOMPARE(alerts(w), QStringList({"请先在列表里选中一个目录", "请先在列表里选中一个目录"}));
        QVERIFY(p.log->launched.isEmpty());
        QCOMPARE(commands(*p.log), QStringList{"status"});

        w->findChild<QListWidget*>()->setCurrentRow(1);
        button(w, "▶ 启动 claude")->click();
        QCOMPARE(p.log->launched, QStringList{"/work/我的 'b'"});
        button(w, "－ 移除选中")->click();
        QTRY_VERIFY(!p.window->busy());
        // Compared as a list rather than through commands(), because joining with spaces would
        // hide where the path's own space falls.
        QCOMPARE(p.log->calls.at(1), QStringList({"remove-project", "/work/我的 'b'"}));
        QCOMPARE(rows(w), QStringList{"/work/a"});
    }

    // The log path is built under the temporary home exported as TAVI_HOME. While hook.log is
    // missing, the button shows an alert and opens nothing; once an empty file exists, it is
    // handed to the workspace as a local-file URL with no new alert.
    void theLogOpensOnlyWhenThereIsOne()
    {
        Panel p = open(std::make_unique<FakeDevPanelRunner>());
        QWidget* w = p.window.get();
        // Reads the fake workspace's record of opened URLs; cleared first because the platform
        // installed in initTestCase persists across tests.
        auto& opened = static_cast<FakeWorkspace&>(Platform::get().workspace()).m_opened;
        opened.clear();
        button(w, "查看日志")->click();
        QCOMPARE(alerts(w), QStringList{"还没有日志(尚未介入过)"});
        const QString log = m_home.path() + "/.config/auto-iterate/hook.log";
        QDir().mkpath(m_home.path() + "/.config/auto-iterate");
        QFile f(log);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        button(w, "查看日志")->click();
        QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(log)});
        // The first alert is still a child of the window, so a count of 1 shows the second click
        // added none.
        QCOMPARE(alerts(w).size(), 1);
    }
};

// QTEST_MAIN creates a full GUI application, which these tests need because they create and show
// widgets.
QTEST_MAIN(DevPanelWindowTest)
#include "DevPanelWindowTest.moc"
