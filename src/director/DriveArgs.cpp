/*
 * Turns a project's stored state and one request into engine arguments, deciding whether the run
 * resumes its session, rolls over a large context, or plans first.
 */
#include "DriveArgs.h"

DriveArgs DriveArgs::build(const DProject& p, const QString& req, bool plan, bool driftConfirmed, bool checkDrift)
{
    DriveArgs d;
    const bool isQwen = p.worker == QStringLiteral("qwen");
    const bool hasSession = p.sessionId.has_value();
    // A session whose stored context is at or above kCtxFreshThreshold (e.g. 150000 tokens) makes
    // a qwen worker resume anyway, while other workers roll over and keep planning as asked.
    if (p.ctxTokens && hasSession && *p.ctxTokens >= kCtxFreshThreshold) {
        if (isQwen) {
            d.resume = true;
        } else {
            d.rollover = true;
            d.planRun = plan;
        }
    } else {
        d.resume = hasSession;
        d.planRun = plan && !isQwen;
    }
    d.args << p.path << req;
    if (d.rollover && hasSession)
        d.args << QStringLiteral("--resume") << *p.sessionId << QStringLiteral("--rollover");
    else if (d.resume)
        d.args << QStringLiteral("--resume") << *p.sessionId;
    if (d.planRun)
        d.args << QStringLiteral("--plan");
    else if (checkDrift)
        d.args << QStringLiteral("--check-drift");
    if (driftConfirmed)
        d.args << QStringLiteral("--drift-confirmed");
    d.args << QStringLiteral("--worker") << p.worker;
    if (p.mode == QStringLiteral("full"))
        d.args << QStringLiteral("--mode") << QStringLiteral("full");
    if (p.isTask.value_or(false))
        d.args << QStringLiteral("--task");
    return d;
}
