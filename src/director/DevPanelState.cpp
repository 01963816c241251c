/*
 * Turns one "manage.py status" answer into the panel's flags, choice indexes, project list and
 * texts, and holds the panel's fixed wording; nothing here touches a widget.
 */
#include "DevPanelState.h"

#include <QJsonArray>

namespace {
constexpr QChar kIdeographicSpace(0x3000);
}

DevPanelState DevPanelState::fromStatus(const DevPanelRunner::Answer& status)
{
    DevPanelState s;
    // No answer: not ready, every choice left at its default, and the install button offers
    // reinstalling.
    if (!status) {
        s.statusText = notReadyText();
        s.installText = QStringLiteral("重装");
        return s;
    }
    s.ready = true;
    const QJsonObject state = status->value(QStringLiteral("state")).toObject();
    s.on = state.value(QStringLiteral("on")).toBool(false);
    const QJsonValue mode = state.value(QStringLiteral("mode"));
    // Mode 1 only for the JSON number 1; the string "1", the number 2 or a missing mode all give
    // 0. Likewise bar 1 only for the string "high".
    s.modeIndex = mode.isDouble() && mode.toDouble() == 1.0 ? 1 : 0;
    s.barIndex = state.value(QStringLiteral("bar")).toString() == QLatin1String("high") ? 1 : 0;
    for (const QJsonValue& p : state.value(QStringLiteral("projects")).toArray()) {
        // Non-strings and empty strings are dropped from the project list.
        if (p.isString() && !p.toString().isEmpty())
            s.projects.append(p.toString());
    }
    s.hookInstalled = hookInstalledIn(status);
    s.installText = s.hookInstalled ? QStringLiteral("卸载") : QStringLiteral("重装");
    if (s.hookInstalled) {
        const QJsonObject stats = status->value(QStringLiteral("stats")).toObject();
        const QJsonValue n = stats.value(QStringLiteral("intercepts"));
        const qint64 count = n.isDouble() ? n.toInteger() : 0;
        const QString last = stats.value(QStringLiteral("last")).toString();
        s.statusText = QStringLiteral("✓ 已就绪") + kIdeographicSpace + QChar(0x00B7) + kIdeographicSpace
            + QStringLiteral("介入 ") + QString::number(count) + QStringLiteral(" 次")
            + (last.isEmpty() ? QString() : QStringLiteral("，最近 ") + last);
    } else {
        s.statusText = QStringLiteral("○ 待安装(打开总开关会自动装好)");
    }
    return s;
}

QString DevPanelState::banner(bool claudeInstalled)
{
    return claudeInstalled
        ? QStringLiteral("AI 写代码答完一轮后,自动帮你检查一遍;发现没做到位,就弹个框提醒你,点一下它就继续改。")
        : QStringLiteral("⚠️ 没检测到 Claude Code(这是给用它写代码的开发者用的功能)。日常用音豆语音输入的话,不用管这个面板。");
}

bool DevPanelState::hookInstalledIn(const DevPanelRunner::Answer& answer)
{
    // A missing answer, a missing key or a non-boolean value all count as not installed.
    return answer && answer->value(QStringLiteral("hook_installed")).toBool(false);
}

QString DevPanelState::errorIn(const DevPanelRunner::Answer& answer)
{
    // A missing or non-string "error" gives an empty text, which callers read as no refusal.
    return answer ? answer->value(QStringLiteral("error")).toString() : QString();
}

QString DevPanelState::installedAlert()
{
    return QStringLiteral("已自动完成安装 ✅\n\n以后新打开的 AI 编程会话都会自动迭代。\n此刻已经开着的会话,需要重启一次 claude 才生效。");
}

QString DevPanelState::notReadyText() { return QStringLiteral("⚠️ 引擎未就绪,请点右下「重装」"); }
QString DevPanelState::alertTitle() { return QStringLiteral("AI 编程·自动迭代"); }
QString DevPanelState::noSelectionText() { return QStringLiteral("请先在列表里选中一个目录"); }
QString DevPanelState::noLogText() { return QStringLiteral("还没有日志(尚未介入过)"); }
