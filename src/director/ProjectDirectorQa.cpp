/*
 * Drives checking ("QA"). Project checks run through the engine with input, UI tests run as raw
 * commands, and desktop and phone target menus are built from chains of one-shot helper runs.
 * Every entry point first refuses while a run is active, then calls qaReset, shows the test tab
 * and calls setRunning(true) before launching. Menu requests carry a generation from m_qaMenuGen,
 * and menuStillWanted is consulted after each asynchronous step so an outdated reply shows
 * nothing. QA events fill the test panel and counters until qa_done builds the summary. With
 * auto-retest on, folder changes feed a debounced timer whose tick calls runQA.
 */
#include "ProjectDirector.h"

#include "EnginePathGuard.h"
#include "EventFields.h"
#include "OneShotRun.h"
#include "QaArgs.h"
#include "QaListing.h"
#include "QaReport.h"
#include "core/Dispatch.h"
#include "core/Log.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QUrl>

#include <algorithm>

using namespace EventFields;

namespace {
// Shared reply for any check requested while a run is active.
const QString kBusy = QStringLiteral("我还在忙上一件事,等做完再测哈。");

// Paths of the project that are the check's own output or not the user's work.
bool ignoredChange(const QString& path)
{
    // Matched as substrings anywhere in the path. For example, "/p/node_modules/a.js" and
    // "/p/.git/HEAD" are ignored. ".DS_Store" has no leading slash, so it matches wherever that
    // name appears.
    static const QStringList parts{QStringLiteral("/.tavi"),         QStringLiteral("/验收报告.md"),
                                   QStringLiteral("/.git/"),         QStringLiteral("/node_modules/"),
                                   QStringLiteral("/__pycache__"),   QStringLiteral(".DS_Store")};
    for (const QString& p : parts) {
        if (path.contains(p))
            return true;
    }
    return false;
}
} // namespace

void ProjectDirector::runQA(bool fix)
{
    DProject* p = activeProject();
    if (!p) {
        m_view.alert(QStringLiteral("先选个项目文件夹。"));
        return;
    }
    if (m_running) {
        m_view.addBubble(Role::Director, kBusy);
        return;
    }
    qaReset();
    m_view.showTestTab();
    // Must come before launching: startProcess drops a launch when the director is no longer
    // running.
    setRunning(true);
    // QaArgs::projectCheck turns the project, the fix choice and the stored depth setting into the
    // engine arguments.
    const QStringList args = QaArgs::projectCheck(*p, fix, m_qaDeep);
    m_view.addBubble(Role::Director, fix ? QStringLiteral("好,我让工程师照体检报告修到能用(会用到你的编程额度)…")
                                         : QStringLiteral("好,我来给它做个体检…"));
    launchEngine(args);
}

void ProjectDirector::startUITest(const QString& platform, const QStringList& target, const QString& name)
{
    if (m_running) {
        m_view.addBubble(Role::Director, kBusy);
        return;
    }
    qaReset();
    m_view.showTestTab();
    setRunning(true);
    const QString dir = QaArgs::testDir();
    // If the test folder cannot be created, the running state set just above is undone and the
    // failure is reported in the chat.
    if (!QDir().mkpath(dir)) {
        Log::i(QStringLiteral("DIRECTOR 建不了体检文件夹 %1").arg(dir));
        setRunning(false);
        say(Role::Director, QStringLiteral("启动失败:建不了体检文件夹 ") + dir, true);
        return;
    }
    Log::i(QStringLiteral("DIRECTOR 开始体检 %1 %2").arg(platform, target.join(u' ')));
    m_view.addBubble(Role::Director, QStringLiteral("好,我来把「") + name
                                         + QStringLiteral("」跑起来、像真用户点一遍、填一遍输入框、再看截图给它体检 🩺"));
    launchUITestRaw(QaArgs::uiTest(m_deployDir, platform, target, name, dir));
}

// Runs one helper command to completion on a background thread, limited to kUiToolMs. The callback
// runs on the main thread only if the director still exists. A failed or timed-out run hands it
// empty bytes.
void ProjectDirector::uiToolCapture(const QStringList& args, std::function<void(QByteArray)> then)
{
    QPointer<ProjectDirector> self(this);
    onBackground([self, args, then = std::move(then)] {
        OneShotRun::Result r = OneShotRun::runBlocking(QStringLiteral("/usr/bin/env"), args, kUiToolMs);
        // Output of a run that ran out of time is not trusted.
        QByteArray out = r.ok ? std::move(r.out) : QByteArray();
        onMain([self, then, out = std::move(out)] {
            if (self)
                then(out);
        });
    });
}

// Reports true only when the probe tool exists and its "perm" output is a JSON object whose
// accessibilityTrusted is boolean true. Empty or unparsable output counts as not trusted, so the
// user is asked again.
void ProjectDirector::ensureAXPermission(std::function<void(bool)> then)
{
    const QString probe = m_deployDir + QStringLiteral("/uitester/elemscan");
    if (!QFileInfo(probe).isExecutable()) {
        Log::i(QStringLiteral("DIRECTOR 找不到界面检测工具 %1").arg(probe));
        say(Role::Director, QStringLiteral("测桌面 App 要用的检测工具没装好(找不到 ") + probe + QStringLiteral("),重新安装音豆后再试。"), true);
        then(false);
        return;
    }
    // Capturing this is sound only because uiToolCapture checks the director before invoking the
    // callback.
    uiToolCapture({probe, QStringLiteral("perm")}, [this, probe, then](const QByteArray& out) {
        const QJsonValue trusted = QJsonDocument::fromJson(out).object().value(QStringLiteral("accessibilityTrusted"));
        if (trusted.isBool() && trusted.toBool()) {
            then(true);
            return;
        }
        // A second run with --prompt asks the system for the permission. Its output is ignored,
        // and the user is told to retry after granting it.
        uiToolCapture({probe, QStringLiteral("perm"), QStringLiteral("--prompt")}, [](const QByteArray&) {});
        say(Role::Director,
            QStringLiteral("测桌面 App 需要一次性授权「辅助功能」(这样我才能读别的 App 的界面来检测)。\n"
                           "刚弹出的框点「打开系统设置」→ 在 辅助功能 列表里把「音豆」打开 ✅,然后再点一次「🖥 测桌面 App」就行。授权一次,以后不用再弄。"),
            true);
        then(false);
    });
}

void ProjectDirector::onTestDesktopApp()
{
    if (m_running) {
        m_view.addBubble(Role::Director, kBusy);
        return;
    }
    // Stamps this request. Each asynchronous step below asks menuStillWanted(gen), so an outdated
    // request shows nothing.
    const quint64 gen = ++m_qaMenuGen;
    ensureAXPermission([this, gen](bool trusted) {
        if (!trusted || !menuStillWanted(gen))
            return;
        uiToolCapture({QStringLiteral("python3"), m_deployDir + QStringLiteral("/uitester/ax_mac.py"), QStringLiteral("apps")},
                      [this, gen](const QByteArray& out) {
                          if (!menuStillWanted(gen))
                              return;
                          const QList<QaTarget> apps = QaListing::desktopApps(out);
                          if (apps.isEmpty()) {
                              m_view.alert(QStringLiteral("没列到在运行的 App(或「辅助功能」权限还没生效:系统设置→隐私与安全性→辅助功能,把「音豆」勾上后重点一次)。"));
                              return;
                          }
                          m_view.chooseQaTarget(apps);
                      });
    });
}

void ProjectDirector::pickDesktopApp(const QaTarget& target)
{
    startUITest(QStringLiteral("mac"), target.target, target.name);
}

// The phone menu is built in steps. Android devices are listed first, then iOS targets. If a
// simulator is booted, its apps are listed too. The Android entry always comes first in the menu.
void ProjectDirector::onTestPhoneApp()
{
    if (m_running) {
        m_view.addBubble(Role::Director, kBusy);
        return;
    }
    const quint64 gen = ++m_qaMenuGen;
    const QString tools = m_deployDir + QStringLiteral("/uitester/");
    uiToolCapture({QStringLiteral("python3"), tools + QStringLiteral("ax_android.py"), QStringLiteral("devices")},
                  [this, gen, tools](const QByteArray& devices) {
                      if (!menuStillWanted(gen))
                          return;
                      QList<QaTarget> items;
                      if (QaListing::androidReady(devices))
                          items.append(QaListing::androidTarget());
                      uiToolCapture({QStringLiteral("python3"), tools + QStringLiteral("ax_ios.py"), QStringLiteral("targets")},
                                    [this, gen, tools, items](const QByteArray& targets) {
                                        if (!menuStillWanted(gen))
                                            return;
                                        const auto udid = QaListing::iosBootedUdid(targets);
                                        // No booted simulator means the menu holds only what the
                                        // Android step found, and that may be nothing.
                                        if (!udid) {
                                            showPhoneMenu(gen, items);
                                            return;
                                        }
                                        uiToolCapture({QStringLiteral("python3"), tools + QStringLiteral("ax_ios.py"), QStringLiteral("apps"),
                                                       QStringLiteral("--udid"), *udid},
                                                      [this, gen, items, udid](const QByteArray& apps) {
                                                          // There is no check here, because showPhoneMenu
                                                          // checks the generation itself before showing
                                                          // anything.
                                                          showPhoneMenu(gen, items + QaListing::iosApps(apps, *udid));
                                                      });
                                    });
                  });
}

void ProjectDirector::showPhoneMenu(quint64 gen, QList<QaTarget> items)
{
    if (!menuStillWanted(gen))
        return;
    // An empty list gets an alert explaining how to connect a device instead of an empty menu.
    if (items.isEmpty()) {
        m_view.alert(QStringLiteral("没连到手机:安卓要开 USB 调试或开模拟器;iOS 要先 `xcrun simctl boot` 一个模拟器并装好 idb。"));
        return;
    }
    m_view.chooseQaTarget(items);
}

void ProjectDirector::pickPhoneApp(const QaTarget& target)
{
    // For any target that is not iOS, its own fields are ignored and the app currently in front on
    // Android is tested.
    if (target.platform == QStringLiteral("ios"))
        startUITest(QStringLiteral("ios"), target.target, target.name);
    else
        startUITest(QStringLiteral("android"), {}, QStringLiteral("手机当前 App"));
}

// Clears the counters and stored report and paste, and puts the panel back to idle. Called before
// every launch, so an earlier check's results never mix in.
void ProjectDirector::qaReset()
{
    m_qaProblemCount = 0;
    m_qaFixedCount = 0;
    m_qaReportPath.reset();
    m_pasteMessage.reset();
    m_view.showQaIdle(m_qaDeep);
    qaBadge();
}

void ProjectDirector::qaBadge()
{
    m_view.setTestTabTitle(QaReport::badge(m_qaProblemCount));
}

// qa_start clears the counts again, because one run may hold several checks. qa_item and qa_update
// add rows and counts. qa_report and paste store values for the buttons. qa_done turns the counts
// into the summary.
void ProjectDirector::handleQa(const QString& kind, const QJsonObject& ev, const QString& text)
{
    if (kind == QStringLiteral("qa_start")) {
        m_qaProblemCount = 0;
        m_qaFixedCount = 0;
        m_qaReportPath.reset();
        m_pasteMessage.reset();
        const QString type = str(ev, "type");
        m_view.clearTests(QStringLiteral("🩺 正在体检") + (type.isEmpty() ? QString() : QStringLiteral("(") + type + QStringLiteral(")"))
                          + QStringLiteral("…"));
        qaBadge();
        m_view.showTestTab();
    } else if (kind == QStringLiteral("qa_item")) {
        const QJsonObject problem = ev.value(QStringLiteral("problem")).toObject();
        // A severity that is missing or not a string gets a default label.
        const QString severity = problem.value(QStringLiteral("severity")).isString() ? str(problem, "severity") : QStringLiteral("一般");
        m_view.addQaProblem(QaReport::problemText(problem), QaReport::severityColour(severity));
        ++m_qaProblemCount;
        qaBadge();
    } else if (kind == QStringLiteral("qa_update")) {
        QString detail = str(ev, "signal");
        if (detail.isEmpty())
            detail = str(ev, "desc");
        const QString status = str(ev, "status");
        // Only "fixed" adds to the fixed count. "regression" gets its own warning row. Any other
        // status, including an empty one, shows as still being fixed, with tone 0.
        if (status == QStringLiteral("fixed")) {
            m_view.addTestRow(QStringLiteral("✅ 修好了:") + detail, 1);
            ++m_qaFixedCount;
        } else if (status == QStringLiteral("regression")) {
            m_view.addTestRow(QStringLiteral("⚠️ 修复又带出新问题:") + detail, 2);
        } else {
            m_view.addTestRow(QStringLiteral("🔧 修复中…") + (detail.isEmpty() ? QString() : QStringLiteral("(") + detail + QStringLiteral(")")), 0);
        }
    } else if (kind == QStringLiteral("qa_report")) {
        // Replaces any earlier report path. onOpenQAReport reads it later.
        m_qaReportPath = optStr(ev, "path");
    } else if (kind == QStringLiteral("paste")) {
        m_pasteMessage = optStr(ev, "text");
    } else if (kind == QStringLiteral("qa_done")) {
        // The problem count comes from the first of these found. An explicit count is clamped to
        // 0..1000000, so -3 becomes 0. Otherwise the size of a "remaining" array is used.
        // Otherwise the number of qa_item events seen is kept.
        int count = m_qaProblemCount;
        if (const auto c = integer(ev, "count"))
            count = int(std::clamp<qint64>(*c, 0, 1000000));
        else if (ev.value(QStringLiteral("remaining")).isArray())
            count = int(ev.value(QStringLiteral("remaining")).toArray().size());
        // ok holds only when the field is the boolean true. A string "true" or a missing field
        // means not ok.
        const bool ok = ev.value(QStringLiteral("ok")).isBool() && ev.value(QStringLiteral("ok")).toBool();
        // The fourth argument is true only when at least one problem remains and the check did not
        // pass.
        const QaReport::Summary s = QaReport::summary(ok, text, str(ev, "coverage"), count >= 1 && !ok, count, m_qaFixedCount,
                                                      m_pasteMessage.has_value(), m_qaReportPath.has_value());
        Log::i(QStringLiteral("DIRECTOR 体检结束 ok=%1 问题=%2 已修=%3").arg(ok).arg(count).arg(m_qaFixedCount));
        m_view.addQaSummary(s, m_autoRetest);
        say(Role::Director, QStringLiteral("🩺 ") + text + QStringLiteral("（详见右边「体检」面板）"), true);
        m_view.showTestTab();
    }
}

void ProjectDirector::onCopyForAI()
{
    if (!m_pasteMessage)
        return;
    // If the clipboard refuses the text, a warning row asks for another click and no success
    // message is shown.
    if (!Platform::get().pasteboard().setText(*m_pasteMessage)) {
        Log::i(QStringLiteral("DIRECTOR 复制给AI 没放进剪贴板"));
        m_view.addFeedRow(QStringLiteral("⚠️ 没能放进剪贴板,请再点一次「📋 复制给AI」"), true);
        return;
    }
    say(Role::Director,
        QStringLiteral("已复制 ✅ 切回你的 AI 工具(VSCode/终端/Codex…),粘贴(⌘V)发给它就行。它改完回来点「🩺 体检」我再帮你测。"), true);
}

// The allowed roots are the active project (tried first) and the test folder. A relative path is
// resolved against the project only when one is active. Otherwise it is checked as given. A
// rejected path is logged and explained in the feed, and the result is empty.
std::optional<QString> ProjectDirector::openablePath(const QString& path, bool folderToo)
{
    QStringList roots{QaArgs::testDir()};
    QString full = path;
    if (const DProject* p = activeProject()) {
        roots.prepend(p->path);
        // Engines may name a page relative to the project.
        if (!path.isEmpty() && QDir::isRelativePath(path))
            full = QDir(p->path).absoluteFilePath(path);
    }
    QString why;
    if (auto ok = EnginePathGuard::check(full, roots, folderToo, &why))
        return ok;
    Log::i(QStringLiteral("DIRECTOR 不打开引擎给的路径 %1: %2").arg(path, why));
    m_view.addFeedRow(QStringLiteral("⚠️ 没打开「") + path + QStringLiteral("」:") + why + QStringLiteral(",只打开项目或体检文件夹里的文件。"), true);
    return std::nullopt;
}

void ProjectDirector::onOpenQAReport()
{
    if (!m_qaReportPath)
        return;
    // folderToo is false, so a report path that names a folder is refused.
    if (const auto path = openablePath(*m_qaReportPath, false))
        Platform::get().workspace().openUrl(QUrl::fromLocalFile(*path));
}

void ProjectDirector::onOpenSite(const QString& path)
{
    // Checked again: the file may have changed since the step ended.
    if (const auto allowed = openablePath(path, true))
        Platform::get().workspace().openUrl(QUrl::fromLocalFile(*allowed));
}

// Always shows the panel. The hint bubble appears only when no project is selected.
void ProjectDirector::onOpenCheck()
{
    m_view.showTestTab();
    if (!activeProject())
        m_view.addBubble(Role::Director, QStringLiteral("🩺 体检面板开好了(右边)。可以「🖥 测桌面 App / 📱 测手机 App」挑个 App 测;要测你正做的项目,先在左边选个项目文件夹再点「🩺 给我测一遍」。"));
}

// Turning it on starts watching the active project right away. Turning it off stops the watcher
// and cancels any pending retest.
void ProjectDirector::onAutoRetestToggle(bool on)
{
    m_autoRetest = on;
    if (on) {
        startWatchingActiveProject();
        m_view.addBubble(Role::Director, QStringLiteral("好,开了自动重测:你在自己工具里改完存盘,我这边就自动帮你再测一遍,不用手点。"));
    } else {
        stopWatching();
        m_view.addBubble(Role::Director, QStringLiteral("自动重测关了,改完想测就点「🩺 给我测一遍」。"));
    }
}

// Always tears down the previous watcher first. A new one is made only when auto-retest is on and
// a project is active.
void ProjectDirector::startWatchingActiveProject()
{
    stopWatching();
    const DProject* p = activeProject();
    if (!m_autoRetest || !p)
        return;
    m_watcher = Platform::get().createFolderWatcher();
    connect(m_watcher.get(), &FolderWatcher::changed, this, &ProjectDirector::onFolderChanged);
    // A vanished project folder ends watching. auto-retest itself stays on, so showing the window
    // again tries once more.
    connect(m_watcher.get(), &FolderWatcher::rootLost, this, [this](const QString& root) {
        Log::i(QStringLiteral("DIRECTOR 项目文件夹被删除或移走,自动重测停了: %1").arg(root));
        m_view.addFeedRow(QStringLiteral("⚠️ 项目文件夹不见了(被删除或移走),自动重测停了。"), true);
        stopWatching();
    });
    // If watching fails to start, the half-made watcher is torn down so none is left half-working.
    if (!m_watcher->start(p->path)) {
        Log::i(QStringLiteral("DIRECTOR 自动重测监视不了项目文件夹: %1").arg(p->path));
        m_view.addFeedRow(QStringLiteral("⚠️ 没法盯着这个项目文件夹的改动,自动重测暂时不起作用。"), true);
        stopWatching();
    }
}

void ProjectDirector::stopWatching()
{
    // Stopping also cancels any retest that was already due.
    m_retestTimer.stop();
    m_retestDueAt.reset();
    if (!m_watcher)
        return;
    // Disconnected first, so no further change or loss signal reaches the director during the
    // deferred deletion.
    m_watcher->disconnect(this);
    m_watcher->stop();
    // It may be the sender of the signal being handled.
    m_watcher.release()->deleteLater();
}

// Ignores changes while a run is active, changes reported within kRunEchoMs after a run ended, and
// batches made only of ignored paths.
void ProjectDirector::onFolderChanged(const QStringList& paths)
{
    if (!m_autoRetest || m_running)
        return;
    // Reported after the run ended, made while it ran (the watcher gathers before reporting).
    if (m_runEndedAt && m_now() - *m_runEndedAt < kRunEchoMs)
        return;
    const bool any = std::any_of(paths.begin(), paths.end(), [](const QString& p) { return !ignoredChange(p); });
    if (!any)
        return;
    // Every change pushes the due time back. For example, changes at 0 ms and 300 ms lead to one
    // retest at 300 ms plus kRetestDebounceMs.
    m_retestDueAt = m_now() + kRetestDebounceMs;
    m_retestTimer.start(kRetestDebounceMs);
}

// A tick that comes before the due time re-arms for the rest. For example, due at 1000 with now at
// 800 restarts the timer for 200 ms.
void ProjectDirector::retestTick()
{
    if (!m_retestDueAt)
        return;
    const qint64 left = *m_retestDueAt - m_now();
    if (left > 0) {
        m_retestTimer.start(int(left));
        return;
    }
    m_retestDueAt.reset();
    // Conditions are checked again at fire time, because a run may have started or auto-retest
    // been switched off while waiting.
    if (!m_autoRetest || m_running || !activeProject())
        return;
    m_view.addFeedRow(QStringLiteral("🔄 检测到你改了文件,自动帮你重测…"), false);
    runQA(false);
}

void ProjectDirector::onWindowClosed()
{
    // Watching stops before runs are stopped. onWindowShown starts watching again, but runs are
    // not restarted.
    stopWatching();
    shutdown();
}

void ProjectDirector::onWindowShown()
{
    startWatchingActiveProject();
}
