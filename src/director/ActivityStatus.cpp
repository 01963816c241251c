/*
 * Maps a run's silence and approval state to the indicator: approval comes first, then under 6 s
 * working, under 60 s still running with seconds, otherwise stalled.
 */
#include "ActivityStatus.h"

ActivityStatus ActivityStatus::forRun(qint64 silentMs, bool awaitingApproval)
{
    if (awaitingApproval)
        return {QStringLiteral("👉 等你拍板（上面点 允许 / 先别）"), Tone::Accent, true};
    const qint64 secs = qMax<qint64>(0, silentMs) / 1000;
    if (silentMs < 6000)
        return {QStringLiteral("🔧 正在干活…"), Tone::Secondary, true};
    if (silentMs < 60000)
        return {QStringLiteral("⏳ 还在跑…（已 %1 秒没新动静）").arg(secs), Tone::Secondary, true};
    // 125000 ms shows 2 minutes, rounded down, and the spinner stops.
    return {QStringLiteral("⚠️ 好像卡住了（已 %1 分钟没动静），可点「停止」重来").arg(secs / 60), Tone::Orange, false};
}
