/*
 * Turns a typed request into an engine run, with short helper scripts each run off the main thread
 * under a time limit. A request is first restated by a script; if it needs confirming, the brief
 * waits behind the confirm bar, otherwise drive builds the arguments and launches the engine. The
 * plan, drift and login bars lead back to drive with a stored request. The web-page path lists
 * archetypes, asks their questions one at a time through onSend, and launches a delivery run with
 * the collected answers as JSON. Every script callback first checks that the same project is still
 * active, and no new request starts while a run is in progress.
 */
#include "ProjectDirector.h"

#include "DriveArgs.h"
#include "OneShotRun.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace {
const QString kBusy = QStringLiteral("我还在忙上一件事,等做完再说哈。");
}

void ProjectDirector::onSend()
{
    const QString text = m_view.inputText().trimmed();
    if (text.isEmpty())
        return;
    if (!activeProject()) {
        m_view.alert(QStringLiteral("先点左下「＋」选个项目文件夹。"));
        return;
    }
    if (m_running) {
        m_view.addBubble(Role::Director, kBusy);
        return;
    }
    m_view.setInputText(QString());
    // While archetype questions are open, the input is an answer, not a new request, and is not
    // restated.
    if (m_deliverArch) {
        captureSpecAnswer(text);
        return;
    }
    hideBar(Bar::Confirm);
    hideBar(Bar::Plan);
    say(Role::User, text, true);
    // Send stays disabled until the restate callback re-enables it.
    m_view.setSendEnabled(false);
    m_view.addBubble(Role::Director, QStringLiteral("让我先理一下你的意思…"));
    runRestate(text);
}

void ProjectDirector::runRestate(const QString& text)
{
    const QString key = activeKey();
    OneShotRun::run(m_deployDir, QStringLiteral("restate.py"), {text}, kRestateMs, this, [this, key, text](OneShotRun::Result r) {
        // Send is re-enabled before the project check, so switching projects while waiting does
        // not leave the input disabled.
        m_view.setSendEnabled(true);
        // Made for another project than the one now open: it no longer applies.
        if (activeKey() != key)
            return;
        QJsonObject res = QJsonDocument::fromJson(r.out).object();
        // On failure, timeout or output that is not a JSON object, the request goes ahead
        // unconfirmed with the user's own text as the brief.
        if (!r.ok || !QJsonDocument::fromJson(r.out).isObject())
            res = {{QStringLiteral("needs_confirm"), false}, {QStringLiteral("brief"), text}};
        const QJsonValue b = res.value(QStringLiteral("brief"));
        // A brief that is missing or not a string also falls back to the user's text.
        const QString brief = b.isString() ? b.toString() : text;
        if (res.value(QStringLiteral("needs_confirm")).toBool(false)) {
            const QJsonValue rs = res.value(QStringLiteral("restatement"));
            if (rs.isString() && !rs.toString().isEmpty())
                say(Role::Director, rs.toString(), true);
            QStringList qs;
            for (const QJsonValue& q : res.value(QStringLiteral("questions")).toArray()) {
                if (q.isString())
                    qs << QStringLiteral("• ") + q.toString();
            }
            if (!qs.isEmpty())
                say(Role::Note, QStringLiteral("还需你定:\n") + qs.join(QLatin1Char('\n')), true);
            // Both are kept: onConfirmStart drives the brief, and onConfirmEdit puts the original
            // text back into the input.
            m_pendingBrief = brief;
            m_pendingOriginal = text;
            showBar(Bar::Confirm, QStringLiteral("理解对就「开始做」;要补充点「我改改」"));
        } else {
            // Nothing to confirm, so the brief is driven at once with drift checking on.
            drive(brief, false, false, true);
        }
    });
}

void ProjectDirector::drive(const QString& req, bool plan, bool driftConfirmed, bool checkDrift)
{
    DProject* p = activeProject();
    if (!p)
        return;
    // The request is remembered with its project path, so onLoginRetry repeats it only in the same
    // project.
    m_lastDrive = LastDrive{req, plan, p->path};
    hideAllBars();
    // The running flag is set before launching, which blocks switching, adding and removing
    // projects until the run ends.
    setRunning(true);
    const bool isQwen = p->worker == QStringLiteral("qwen");
    const DriveArgs d = DriveArgs::build(*p, req, plan, driftConfirmed, checkDrift);
    // DriveArgs decides the rollover; the stored context count is then cleared and saved.
    if (d.rollover) {
        p->ctxTokens.reset();
        saveProjects();
        m_view.addBubble(Role::Director, QStringLiteral("这个项目咱们已经做了不少了,我让工程师先归档进度、换个清醒的脑子接着干(进度不会丢)…"));
        m_view.addFeedRow(QStringLiteral("♻︎ 上下文较满,换新会话接续(已让它先读进度文件)"), false);
    }
    if (d.planRun) {
        m_view.addBubble(Role::Director, QStringLiteral("这事不小,我先让工程师写个开发方案,咱过一眼再动手…"));
        // Only the first 40 characters go into the feed row, so a 100-character request shows its
        // first 40.
        m_view.addFeedRow(QStringLiteral("▶ 出方案:") + req.left(40), false);
    } else {
        m_view.addBubble(Role::Director, QStringLiteral("好的,我来安排…"));
        m_view.addFeedRow(QStringLiteral("▶ 开工:") + req.left(40) + (isQwen ? QStringLiteral("(Qwen)") : QString()), false);
    }
    launchEngine(d.args);
}

void ProjectDirector::summarizePlan(const QString& plan)
{
    const QString key = activeKey();
    // The restate script in its plan-summary mode; a failed or empty summary falls back to a fixed
    // message that points at the plan file.
    OneShotRun::run(m_deployDir, QStringLiteral("restate.py"), {QStringLiteral("--summarize-plan"), plan}, kSummaryMs, this,
                    [this, key](OneShotRun::Result r) {
                        QString summary = r.ok ? QString::fromUtf8(r.out).trimmed() : QString();
                        if (summary.isEmpty())
                            summary = QStringLiteral("工程师已经把开发方案写好了(在项目里的「开发方案.md」)。\n就照这个做吗?");
                        // The check comes before anything is shown, so a summary for a project no
                        // longer open is dropped.
                        if (activeKey() != key)
                            return;
                        say(Role::Director, summary, true);
                        showBar(Bar::Plan, QStringLiteral("认可就「就照这个做」;想调整点「改改方案」"));
                    });
}

void ProjectDirector::onConfirmStart()
{
    hideBar(Bar::Confirm);
    if (!m_pendingBrief)
        return;
    const QString brief = *m_pendingBrief;
    // The brief is cleared before driving, so a second press finds nothing and does nothing;
    // confirmed requests run with plan on and drift checking off.
    m_pendingBrief.reset();
    say(Role::User, QStringLiteral("(确认,开始做)"), true);
    drive(brief, true, false, false);
}

void ProjectDirector::onConfirmEdit()
{
    hideBar(Bar::Confirm);
    // The original text, not the brief, goes back into the input; the pending brief stays set.
    m_view.setInputText(m_pendingOriginal.value_or(QString()));
    m_view.focusInput();
}

void ProjectDirector::onPlanGo()
{
    hideBar(Bar::Plan);
    say(Role::User, QStringLiteral("(认可方案,开始做)"), true);
    // A fixed request tells the engine to implement the plan file, with plan and drift checking
    // off.
    drive(QStringLiteral("请照着项目根目录的 开发方案.md 开始实现。按方案分步做,每做完一步用一句大白话说明。"), false, false, false);
}

void ProjectDirector::onPlanEdit()
{
    hideBar(Bar::Plan);
    m_view.addBubble(Role::Director, QStringLiteral("好的,你想怎么调整?直接说,我让工程师改方案。"));
    m_view.focusInput();
}

void ProjectDirector::onDriftConfirm()
{
    hideBar(Bar::Drift);
    if (!m_pendingDriftReq)
        return;
    const QString req = *m_pendingDriftReq;
    m_pendingDriftReq.reset();
    say(Role::User, QStringLiteral("(确认:改成新方向)"), true);
    // driftConfirmed is true here, passing the user's consent to DriveArgs.
    drive(req, false, true, false);
}

void ProjectDirector::onDriftCancel()
{
    hideBar(Bar::Drift);
    m_pendingDriftReq.reset();
    m_view.addBubble(Role::Director, QStringLiteral("好,那还是按原来的方向。要补充别的就直接跟我说。"));
}

void ProjectDirector::onApprove()
{
    hideBar(Bar::Approval);
    // The wait for the user ends here, so m_lastEventAt restarts from now rather than from the
    // engine's last event.
    m_lastEventAt = m_now();
    say(Role::User, QStringLiteral("(允许运行这条命令)"), true);
    sendApproval(true);
}

void ProjectDirector::onDeny()
{
    hideBar(Bar::Approval);
    // As in onApprove, the last-event time restarts before the refusal is sent.
    m_lastEventAt = m_now();
    say(Role::User, QStringLiteral("(这条先别运行)"), true);
    m_view.addBubble(Role::Director, QStringLiteral("好的,这条命令让它跳过,接着往下做。"));
    sendApproval(false);
}

void ProjectDirector::onLoginHelp()
{
    m_view.addBubble(Role::Director,
                     QStringLiteral("AI 工程师(Claude Code)还没登录。请你自己在「终端」里开通好——打开终端输入 claude 进去,再输入 /login "
                                    "按提示登录(浏览器点一下授权)。登录好后回来点「我开通好了」,我就接着干。我不替你登,免得弄坏你现有的配置。"));
}

void ProjectDirector::onLoginRetry()
{
    hideBar(Bar::Login);
    say(Role::User, QStringLiteral("(我开通好了)"), true);
    // A request made in another project is not retried here.
    if (!m_lastDrive || m_lastDrive->project != activeKey()) {
        say(Role::Director, QStringLiteral("好,你再说一次要做什么吧。"), true);
        return;
    }
    if (m_running) {
        m_view.addBubble(Role::Director, kBusy);
        return;
    }
    // The retry keeps the stored plan flag, with drift checking off.
    drive(m_lastDrive->req, m_lastDrive->plan, false, false);
}

void ProjectDirector::clearDeliver()
{
    // Resetting the archetype makes inSpec false, so onSend treats the next input as a new
    // request.
    m_deliverArch.reset();
    m_deliverQuestions.clear();
    m_deliverIdx = 0;
    m_deliverSpec = {};
    m_view.setHint(QString());
}

void ProjectDirector::onMakeWeb()
{
    if (!activeProject()) {
        m_view.alert(QStringLiteral("先点左下「新建」选个放成品的文件夹。"));
        return;
    }
    if (m_running) {
        m_view.addBubble(Role::Director, kBusy);
        return;
    }
    if (m_deliverArch) {
        // A new web request drops unanswered questions rather than mixing two sets of answers.
        clearDeliver();
        m_view.addBubble(Role::Director, QStringLiteral("(上一个没答完的先放下,重新来)"));
    }
    const QString key = activeKey();
    OneShotRun::run(m_deployDir, QStringLiteral("archetypes.py"), {QStringLiteral("list")}, kArchetypesMs, this,
                    [this, key](OneShotRun::Result r) {
                        if (activeKey() != key)
                            return;
                        const QList<QJsonObject> list = OneShotRun::jsonObjects(r);
                        // No archetypes, or output that is not a JSON array of objects, gives a
                        // message; a single archetype skips the choice.
                        if (list.isEmpty())
                            say(Role::Director, QStringLiteral("原型没载入成功,稍后再试。"), true);
                        else if (list.size() == 1)
                            beginDeliver(list.first());
                        else
                            m_view.chooseArchetype(list);
                    });
}

void ProjectDirector::beginDeliver(const QJsonObject& archetype)
{
    const QJsonValue idv = archetype.value(QStringLiteral("id"));
    // An archetype without a string id is ignored without a message.
    if (!idv.isString())
        return;
    const QString id = idv.toString();
    const QString name = archetype.value(QStringLiteral("name")).toString(QStringLiteral("应用"));
    m_view.addBubble(Role::Director, QStringLiteral("好,咱做一个「") + name + QStringLiteral("」。我看看要问你啥…"));
    const QString key = activeKey();
    OneShotRun::run(m_deployDir, QStringLiteral("archetypes.py"), {QStringLiteral("questions"), id}, kArchetypesMs, this,
                    [this, key, id](OneShotRun::Result r) {
                        if (activeKey() != key)
                            return;
                        const QList<QJsonObject> qs = OneShotRun::jsonObjects(r);
                        // An empty or unreadable question list ends here, so startSpecQuestions
                        // never gets zero questions from this path.
                        if (qs.isEmpty()) {
                            say(Role::Director, QStringLiteral("这个原型没载入成功,稍后再试。"), true);
                            return;
                        }
                        startSpecQuestions(id, qs);
                    });
}

void ProjectDirector::startSpecQuestions(const QString& arch, const QList<QJsonObject>& questions)
{
    // From here on onSend routes typed input to captureSpecAnswer.
    m_deliverArch = arch;
    m_deliverQuestions = questions;
    m_deliverIdx = 0;
    m_deliverSpec = {};
    say(Role::Director,
        QStringLiteral("我问你 %1 个简单问题,动嘴说或打字都行,说完点发送;不想答就说「跳过」,我用合理默认补。").arg(questions.size()),
        true);
    askNextSpecQuestion();
}

void ProjectDirector::askNextSpecQuestion()
{
    // Past the last question the spec is complete and the delivery run begins.
    if (m_deliverIdx >= m_deliverQuestions.size()) {
        finishSpec();
        return;
    }
    const QJsonObject q = m_deliverQuestions.at(m_deliverIdx);
    say(Role::Director,
        QStringLiteral("(%1/%2) ").arg(m_deliverIdx + 1).arg(m_deliverQuestions.size()) + q.value(QStringLiteral("q")).toString(),
        true);
    m_view.setHint(QStringLiteral("说完点发送 · 不想答说「跳过」"));
}

void ProjectDirector::captureSpecAnswer(const QString& text)
{
    // With no question left there is nothing to record.
    if (m_deliverIdx >= m_deliverQuestions.size())
        return;
    const QJsonObject q = m_deliverQuestions.at(m_deliverIdx);
    const QString qid = q.value(QStringLiteral("id")).toString();
    const QString type = q.value(QStringLiteral("type")).toString(QStringLiteral("text"));
    const QString answer = text.trimmed();
    static const QStringList kSkips = {QStringLiteral("跳过"), QStringLiteral("不用"), QStringLiteral("没有"),
                                       QStringLiteral("无"),   QStringLiteral("略过"), QStringLiteral("skip")};
    // Empty input or an exact skip word leaves the question's id out of the spec, so a default
    // applies.
    const bool skip = answer.isEmpty() || kSkips.contains(answer);
    if (skip) {
        say(Role::User, QStringLiteral("(跳过,用默认)"), true);
    } else {
        // A question without an id still gets its answer into the chat, but not into the spec.
        if (!qid.isEmpty()) {
            if (type == QStringLiteral("list")) {
                // List answers split on enumeration marks, ASCII and full-width commas and
                // slashes, spaces and tabs, and empty pieces are dropped: "a, b/c" gives [a, b,
                // c].
                static const QRegularExpression kSep(QStringLiteral("[、,，/／ \\t]"));
                QJsonArray items;
                for (const QString& piece : answer.split(kSep)) {
                    const QString t = piece.trimmed();
                    if (!t.isEmpty())
                        items.append(t);
                }
                if (!items.isEmpty())
                    m_deliverSpec.insert(qid, items);
            } else if (type == QStringLiteral("choice")) {
                // The first listed choice that contains the answer, or is contained in it, is
                // taken; with no match the answer stays as typed. With choices [red, blue], "dark
                // blue" gives "blue".
                QString chosen = answer;
                for (const QJsonValue& c : q.value(QStringLiteral("choices")).toArray()) {
                    const QString choice = c.toString();
                    if (c.isString() && !choice.isEmpty() && (answer.contains(choice) || choice.contains(answer))) {
                        chosen = choice;
                        break;
                    }
                }
                m_deliverSpec.insert(qid, chosen);
            } else {
                m_deliverSpec.insert(qid, answer);
            }
        }
        say(Role::User, answer, true);
    }
    // Skipped or not, the index moves on, and the next question or finishSpec follows.
    ++m_deliverIdx;
    askNextSpecQuestion();
}

void ProjectDirector::finishSpec()
{
    if (!m_deliverArch)
        return;
    // The archetype and spec are copied before clearDeliver empties them.
    const QString arch = *m_deliverArch;
    const QJsonObject spec = m_deliverSpec;
    clearDeliver();
    say(Role::Director, QStringLiteral("好,我这就照你说的把网页做出来,做完自动验收给你看 🩺"), true);
    driveDeliver(arch, spec);
}

void ProjectDirector::driveDeliver(const QString& arch, const QJsonObject& spec)
{
    DProject* p = activeProject();
    if (!p)
        return;
    // The whole spec goes to the engine as one compact JSON argument.
    const QByteArray json = QJsonDocument(spec).toJson(QJsonDocument::Compact);
    setRunning(true);
    m_view.addFeedRow(QStringLiteral("▶ 做网页(") + arch + QStringLiteral(")"), false);
    // The delivery run uses the project's own worker.
    launchEngine({p->path, QStringLiteral("--deliver"), arch, QStringLiteral("--spec"), QString::fromUtf8(json),
                  QStringLiteral("--worker"), p->worker});
}
