/*
 * Starts and supervises the external engine process that does the director's work, turns each JSON
 * line it prints into chat, feed and bar updates, and answers its approval requests by writing a
 * JSON line to its input. startProcess works out the engine environment on a background thread,
 * then builds the EngineRun on the main thread, but only if the launch generation still matches
 * and the director is still marked running. setRunning(false), onStop and shutdown bump that
 * generation, so a launch still in flight is dropped. The current run lives in m_run. A run
 * detached before it ended waits in m_leftovers until it ends on its own or is stopped.
 * ensureSdkEnv separately runs a setup script in the background under a time limit and reports its
 * "env" lines as feed notes.
 */
#include "ProjectDirector.h"

#include "EngineEnvironment.h"
#include "EventFields.h"
#include "EngineRun.h"
#include "LineFramer.h"
#include "ProcessGroup.h"
#include "core/Dispatch.h"
#include "core/Log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QElapsedTimer>
#include <QProcess>

using namespace EventFields;

// Builds one newline-terminated JSON object. For example, id 7 and allow false give
// {"kind":"approval","id":7,"allow":false} followed by "\n". The newline frames it as a single
// line for the engine reading its input.
QByteArray ProjectDirector::approvalLine(qint64 id, bool allow)
{
    return QByteArrayLiteral("{\"kind\":\"approval\",\"id\":") + QByteArray::number(id) + QByteArrayLiteral(",\"allow\":")
        + (allow ? QByteArrayLiteral("true") : QByteArrayLiteral("false")) + QByteArrayLiteral("}\n");
}

void ProjectDirector::launchEngine(const QStringList& args)
{
    // The engine is python3 running director.py from the deploy folder, with the caller's args
    // appended. Passing withInput true keeps stdin open so sendApproval can write to it.
    startProcess(QStringList{QStringLiteral("python3"), m_deployDir + QStringLiteral("/director.py")} + args, true);
}

void ProjectDirector::launchUITestRaw(const QStringList& args)
{
    // The caller's list is the whole command line handed to /usr/bin/env. The run gets no input
    // channel, so approvals can't reach it.
    startProcess(args, false);
}

void ProjectDirector::startProcess(const QStringList& full, bool withInput)
{
    // A run left behind by an early "done" is ended before the next one starts.
    for (auto& old : m_leftovers)
        old->stop();
    // An approval id left from an earlier run must not be answered into the new one.
    m_pendingApprovalId.reset();
    // Refuses before any thread work. setRunning(false) undoes the running state that runQA and
    // startUITest set before they launch.
    if (const QString why = EngineEnvironment::tooLong(full); !why.isEmpty()) {
        Log::i(QStringLiteral("DIRECTOR 引擎参数过长,未启动"));
        setRunning(false);
        say(Role::Director, QStringLiteral("启动失败:") + why, true);
        return;
    }
    // Every later launch, setRunning(false), onStop or shutdown increments m_launchGen, which
    // turns this pending launch into a no-op.
    const quint64 gen = ++m_launchGen;
    // QPointer becomes null if the director is destroyed while the environment is still being
    // computed. Both callbacks check it.
    QPointer<ProjectDirector> self(this);
    // The login shell's path may take a while to learn the first time: never here.
    onBackground([self, gen, full, withInput] {
        QProcessEnvironment env = EngineEnvironment::engineEnvironment();
        onMain([self, gen, full, env, withInput] {
            // Drops the launch if the director is gone, a newer launch or a stop happened, or the
            // run was already ended (for example by onStop).
            if (!self || gen != self->m_launchGen || !self->m_running)
                return;
            // /usr/bin/env looks up the first element of full, such as python3, on the PATH of the
            // computed environment.
            auto run = std::make_unique<EngineRun>(QStringLiteral("/usr/bin/env"), full, env);
            // The raw pointer stays valid while the run is owned by m_run or m_leftovers. The
            // handlers compare it to m_run to tell the current run from an older one.
            EngineRun* r = run.get();
            if (!withInput)
                r->withoutInput();
            self->m_run = std::move(run);
            // Lines that arrive from a run that is no longer current are discarded.
            QObject::connect(r, &EngineRun::line, self, [self, r](const QString& l) {
                if (self->m_run.get() == r)
                    self->handleEvent(l);
            });
            // Only a failure of the current run resets the running state and reports the reason.
            QObject::connect(r, &EngineRun::failedToStart, self, [self, r](const QString& reason) {
                if (self->m_run.get() != r)
                    return;
                self->setRunning(false);
                self->say(Role::Director, QStringLiteral("启动失败:") + reason, true);
            });
            // The current run ending clears the running state. That is also how a stop requested
            // by onStop ends up in setRunning(false).
            QObject::connect(r, &EngineRun::ended, self, [self, r] {
                if (self->m_run.get() == r) {
                    self->setRunning(false);
                    return;
                }
                // A leftover ended on its own: forget it after the signal returns.
                for (auto it = self->m_leftovers.begin(); it != self->m_leftovers.end(); ++it) {
                    if (it->get() == r) {
                        // The run is the sender of the signal being handled, so it is released and
                        // deleted later rather than destroyed here. The emptied slot is then
                        // erased.
                        it->release()->deleteLater();
                        self->m_leftovers.erase(it);
                        break;
                    }
                }
            });
            // Started only after every connection is made, so no line or failure signal can be
            // missed.
            r->start();
        });
    });
}

// Always leaves m_run empty. An ended run is freed once control returns to the event loop. A live
// one moves to m_leftovers so the next startProcess or shutdown can still stop it.
void ProjectDirector::detachRun()
{
    if (!m_run)
        return;
    if (m_run->hasEnded())
        m_run.release()->deleteLater();
    else
        m_leftovers.push_back(std::move(m_run));
}

// The end time is stamped only on a true-to-false change, and onFolderChanged uses it to ignore
// changes the run itself made. A stop tears down the run, any pending approval and the activity
// line. A start restarts the idle clock so the status counts from now.
void ProjectDirector::setRunning(bool running)
{
    if (m_running && !running)
        m_runEndedAt = m_now();
    m_running = running;
    if (!running) {
        detachRun();
        // A launch still waiting for its environment will find a stale generation and never start.
        ++m_launchGen;
        m_pendingApprovalId.reset();
        hideBar(Bar::Approval);
        m_activityTimer.stop();
        m_view.setActivity({});
    } else {
        m_lastEventAt = m_now();
        m_activityTimer.start();
        // An immediate tick shows the status at once instead of after the first timer interval.
        activityTick();
    }
    // The view is told on every call, even when the value did not change.
    m_view.runningChanged(running);
}

// Status comes from the time since the last engine event and whether an approval is being waited
// on. ActivityStatus::forRun decides the text and tone.
void ProjectDirector::activityTick()
{
    // A tick that arrives after the run stopped shuts the timer off.
    if (!m_running) {
        m_activityTimer.stop();
        m_view.setActivity({});
        return;
    }
    m_view.setActivity(ActivityStatus::forRun(m_now() - m_lastEventAt, barVisible(Bar::Approval)));
}

void ProjectDirector::onStop()
{
    if (!m_running)
        return;
    // A live run is only asked to stop. Its ended signal later clears the running state.
    if (m_run && !m_run->hasEnded()) {
        m_run->stop();
    } else {
        // Not started yet (its path is still being worked out): it never will be.
        ++m_launchGen;
        setRunning(false);
    }
    m_view.addBubble(Role::Director, QStringLiteral("好的,我让工程师先停下了。"));
    m_view.addFeedRow(QStringLiteral("■ 已停止"), false);
}

// Stops the current run and every leftover but keeps the objects, so their ended signals can still
// arrive.
void ProjectDirector::shutdown()
{
    ++m_launchGen;
    if (m_run)
        m_run->stop();
    for (auto& old : m_leftovers)
        old->stop();
}

void ProjectDirector::shutdownNow()
{
    // The same as shutdown, but the run objects are destroyed immediately. It is used when the
    // window goes away or the application quits.
    shutdown();
    // Each run kills its group as it goes.
    m_run.reset();
    m_leftovers.clear();
}

void ProjectDirector::sendApproval(bool allow)
{
    // Does nothing without a pending id or a live run. The id is cleared before writing, so a
    // second click cannot answer the same request twice.
    if (!m_pendingApprovalId || !m_run || m_run->hasEnded())
        return;
    const qint64 id = *m_pendingApprovalId;
    m_pendingApprovalId.reset();
    m_run->write(approvalLine(id, allow));
}

// Only a non-empty session_id and a ctx_tokens of at least 1 overwrite the stored values. Projects
// are saved whenever a project is active, even if nothing changed.
void ProjectDirector::storeSessionCtx(const QJsonObject& ev)
{
    DProject* p = activeProject();
    if (!p)
        return;
    if (const QString sid = str(ev, "session_id"); !sid.isEmpty())
        p->sessionId = sid;
    if (const auto ctx = integer(ev, "ctx_tokens"); ctx && *ctx >= 1)
        p->ctxTokens = *ctx;
    saveProjects();
}

void ProjectDirector::handleEvent(const QString& line)
{
    const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8());
    // Lines that are not JSON objects, and objects whose kind is not a string, are ignored
    // entirely. They do not even count as activity.
    if (!doc.isObject())
        return;
    const QJsonObject ev = doc.object();
    const QString kind = str(ev, "kind");
    if (!ev.value(QStringLiteral("kind")).isString())
        return;
    // Any well-formed event, including an unknown kind, resets the idle clock that activityTick
    // reports.
    m_lastEventAt = m_now();
    const QString text = str(ev, "text");

    if (kind == QStringLiteral("progress")) {
        m_view.addFeedRow(QStringLiteral("· ") + text, flag(ev, "risky"));
    } else if (kind == QStringLiteral("warn")) {
        m_view.addFeedRow(text, true);
    } else if (kind == QStringLiteral("say")) {
        say(Role::Director, text, true);
    } else if (kind == QStringLiteral("plan")) {
        storeSessionCtx(ev);
        m_view.addFeedRow(QStringLiteral("✓ 方案写好了(开发方案.md)"), false);
        m_view.addBubble(Role::Director, QStringLiteral("方案我让工程师写好了(存在项目里的「开发方案.md」),我用大白话给你说说…"));
        summarizePlan(text);
    } else if (kind == QStringLiteral("drift")) {
        storeSessionCtx(ev);
        say(Role::Director, text, true);
        if (const QString summary = str(ev, "summary"); !summary.isEmpty())
            m_view.addFeedRow(QStringLiteral("🔀 疑似改方向:") + summary, true);
        // Kept for when the user confirms the change of direction from the drift bar.
        m_pendingDriftReq = optStr(ev, "requirement");
        showBar(Bar::Drift, QStringLiteral("要改方向点「对,改成新的」;维持原样点「还是按原来的」"));
    } else if (kind.startsWith(QStringLiteral("qa_")) || kind == QStringLiteral("paste")) {
        handleQa(kind, ev, text);
    } else if (kind == QStringLiteral("need_login")) {
        say(Role::Director, text, true);
        m_view.addFeedRow(QStringLiteral("⚠️ 工程师未登录"), true);
        showBar(Bar::Login, QStringLiteral("AI 工程师还没登录。点「打开终端登录」,按提示登录后回来点「登录好了」。"));
    } else if (kind == QStringLiteral("need_approval")) {
        // If the id is missing, nothing is pending, so sendApproval does nothing when the bar is
        // answered.
        m_pendingApprovalId = integer(ev, "id");
        const bool risky = flag(ev, "risky");
        QString row = (risky ? QStringLiteral("⛔ ") : QStringLiteral("⏸ ")) + QStringLiteral("等你拍板:") + text;
        // A full-width space separates the request text from the command.
        if (const QString cmd = str(ev, "cmd"); !cmd.isEmpty())
            row += QChar(0x3000) + QStringLiteral("〔命令:") + cmd + QStringLiteral("〕");
        m_view.addFeedRow(row, risky);
        showBar(Bar::Approval, text.isEmpty() ? QStringLiteral("要允许它运行命令吗?") : text);
        // Refreshed at once so the activity line shows the wait for approval without waiting for
        // the next tick.
        activityTick();
    } else if (kind == QStringLiteral("done")) {
        say(Role::Director, text, true);
        if (const auto open = optStr(ev, "open")) {
            // An engine-named path is offered only if openablePath accepts it, meaning it lies
            // inside the project or the test folder. Folders are allowed here.
            if (const auto allowed = openablePath(*open, true)) {
                m_deliverSitePath = *allowed;
                m_view.addOpenSiteButton(*allowed);
            }
        }
        storeSessionCtx(ev);
        m_view.addFeedRow(flag(ev, "ok") ? QStringLiteral("✓ 这步完成") : QStringLiteral("× 这步没完成"), false);
        // "done" ends the run here, even if the process is still alive. setRunning(false) moves it
        // to m_leftovers, and the next startProcess stops it.
        setRunning(false);
        clearDeliver();
    } else if (kind == QStringLiteral("error")) {
        say(Role::Director, QStringLiteral("出错了:") + text, true);
    }
}

// Runs the setup script once in the background. Each "env" line it prints becomes a feed note on
// the main thread. A ready line only produces a note if a progress note was shown earlier, so an
// environment that is already ready stays silent.
void ProjectDirector::ensureSdkEnv()
{
    QPointer<ProjectDirector> self(this);
    const QString script = m_deployDir + QStringLiteral("/setup_env.py");
    onBackground([self, script] {
        QProcess p;
        p.setProcessEnvironment(EngineEnvironment::childEnvironment());
        // Input and errors go to the null device and only standard output is read. The script runs
        // in its own process group, so killGroup can also end any children it starts.
        p.setStandardInputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        ProcessGroup::ownGroup(p);
        p.start(QStringLiteral("/usr/bin/env"), {QStringLiteral("python3"), script});
        // If the script does not start within 5 s, the check is dropped without any message.
        if (!p.waitForStarted(5000))
            return;
        LineFramer framer(QStringLiteral("setup_env"));
        QElapsedTimer clock;
        clock.start();
        // Each complete line is parsed on its own. Objects of any other kind, and lines that are
        // not JSON, are skipped.
        auto deliver = [self](const QStringList& lines) {
            for (const QString& l : lines) {
                const QJsonObject o = QJsonDocument::fromJson(l.toUtf8()).object();
                if (o.value(QStringLiteral("kind")).toString() != QStringLiteral("env"))
                    continue;
                const bool ready = o.value(QStringLiteral("ready")).toBool(false);
                const QString text = o.value(QStringLiteral("text")).toString();
                // View updates and m_envAnnounced are touched only on the main thread, after
                // checking that the director still exists.
                onMain([self, ready, text] {
                    if (!self)
                        return;
                    if (ready) {
                        if (self->m_envAnnounced)
                            self->m_view.addFeedNote(QStringLiteral("✓ AI 工程师运行环境就绪"));
                    } else if (!text.isEmpty()) {
                        self->m_envAnnounced = true;
                        self->m_view.addFeedNote(QStringLiteral("⚙️ ") + text);
                    }
                });
            }
        };
        // Polls in 200 ms waits until the script exits or kEnvCheckMs passes. Each chunk of output
        // goes through the framer, so only whole lines are delivered.
        while (p.state() != QProcess::NotRunning && clock.elapsed() < ProjectDirector::kEnvCheckMs) {
            p.waitForReadyRead(200);
            deliver(framer.feed(p.readAllStandardOutput()));
        }
        // On time-out the whole group is killed and reaped for up to 2 s. Output still buffered at
        // that point is not delivered.
        if (p.state() != QProcess::NotRunning) {
            Log::i(QStringLiteral("DIRECTOR 环境检查超时,已结束"));
            ProcessGroup::killGroup(p.processId());
            p.waitForFinished(2000);
            return;
        }
        // Output written just before exit is read here. finish() returns a last line that had no
        // newline, which is then delivered as well.
        deliver(framer.feed(p.readAllStandardOutput()));
        const QString rest = framer.finish();
        if (!rest.isEmpty())
            deliver({rest});
    });
}
