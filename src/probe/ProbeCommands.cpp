#include "ProbeCommands.h"
#include "ElementPath.h"
#include "NodeLister.h"
#include "ProbeGuards.h"

#include <platform/Platform.h>

#include <QJsonArray>

#include <limits>
#include <utility>

ProbeCommands::ProbeCommands(const ProbeArgs& args, Platform& platform)
    : m_args(args)
    , m_platform(platform)
    , m_target(args, platform)
{
}

ProbeResult ProbeCommands::run()
{
    if (m_args.isEmpty())
        return ProbeResult::fail(QStringLiteral("用法: elemscan <apps|perm|tree|press|shot> [选项]"));
    using Command = ProbeResult (ProbeCommands::*)();
    static const std::pair<const char*, Command> commands[] = {
        {"apps", &ProbeCommands::apps},
        {"perm", &ProbeCommands::perm},
        {"tree", &ProbeCommands::tree},
        {"press", &ProbeCommands::press},
        {"shot", &ProbeCommands::shot},
        {"statusbar", &ProbeCommands::statusbar},
        {"pressstatus", &ProbeCommands::pressstatus},
        {"winframe", &ProbeCommands::winframe},
        {"click", &ProbeCommands::click},
        {"settext", &ProbeCommands::settext},
        {"key", &ProbeCommands::key},
        {"activate", &ProbeCommands::activate},
    };
    const QString name = m_args.subcommand();
    for (const auto& [word, command] : commands)
        if (name == QLatin1String(word))
            return (this->*command)();
    return ProbeResult::fail(QStringLiteral("未知子命令:") + name);
}

ProbeResult ProbeCommands::apps()
{
    QJsonArray list;
    for (const RunningApp& app : m_target.runningApps()) {
        list.append(QJsonObject{
            {QStringLiteral("name"), app.localizedName},
            {QStringLiteral("bundleId"), app.bundleId},
            {QStringLiteral("pid"), app.pid},
            {QStringLiteral("active"), app.active},
        });
    }
    return ProbeResult::ok({{QStringLiteral("apps"), list}});
}

ProbeResult ProbeCommands::perm()
{
    Accessibility& acc = m_platform.accessibility();
    bool trusted = acc.trusted();
    if (!trusted && m_args.hasFlag(QStringLiteral("--prompt")))
        acc.promptForTrust();
    ProbeResult r = ProbeResult::ok({
        {QStringLiteral("accessibilityTrusted"), trusted},
        {QStringLiteral("hint"), trusted ? QString() : QStringLiteral("去 系统设置→隐私与安全性→辅助功能,把弹出/列表里的本程序勾上")},
    });
    if (!trusted)
        r.exitCode = 3;
    return r;
}

ProbeResult ProbeCommands::tree()
{
    PROBE_REQUIRE_TRUST();
    PROBE_RESOLVE_PID(pid);
    const ElementPtr app = m_platform.accessibility().application(pid);
    NodeLister lister;
    QJsonArray children;
    const int n = app ? app->childCount().value_or(0) : 0;
    for (int i = 0; i < n; ++i) {
        if (lister.full())
            break;
        if (const ElementPtr child = app->childAt(i))
            children.append(lister.list(child, QString::number(i), 0));
    }
    return ProbeResult::ok({
        {QStringLiteral("pid"), pid},
        {QStringLiteral("nodeCount"), lister.count()},
        {QStringLiteral("truncated"), lister.full()},
        {QStringLiteral("children"), children},
    });
}

ProbeResult ProbeCommands::press()
{
    PROBE_REQUIRE_TRUST();
    PROBE_RESOLVE_PID(pid);
    const auto path = m_args.arg(QStringLiteral("--path"));
    if (!path)
        return ProbeResult::fail(QStringLiteral("缺少 --path"));
    const ElementPtr element = ElementPath::elementAt(m_platform.accessibility().application(pid), *path);
    if (!element)
        return ProbeResult::fail(QStringLiteral("路径定位失败:") + *path);
    const QString action = m_args.arg(QStringLiteral("--action")).value_or(QStringLiteral("AXPress"));
    const int err = element->performAction(action);
    if (err != AXResult::Success)
        return ProbeResult::fail(QStringLiteral("AXPerformAction 失败 err=%1 path=%2 action=%3").arg(err).arg(*path, action));
    return ProbeResult::ok({
        {QStringLiteral("path"), *path},
        {QStringLiteral("action"), action},
        {QStringLiteral("label"), NodeLister::label(*element)},
        {QStringLiteral("role"), NodeLister::role(*element)},
    });
}

ProbeResult ProbeCommands::click()
{
    PROBE_REQUIRE_TRUST();
    const auto xs = m_args.arg(QStringLiteral("--x"));
    const auto ys = m_args.arg(QStringLiteral("--y"));
    const auto x = xs ? ProbeArgs::parseNumber(*xs) : std::nullopt;
    const auto y = ys ? ProbeArgs::parseNumber(*ys) : std::nullopt;
    if (!x || !y)
        return ProbeResult::fail(QStringLiteral("缺少 --x / --y"));
    if (!clickAt({*x, *y}))
        return ProbeResult::fail(QStringLiteral("无法合成鼠标点击(当前桌面不支持)"));
    return ProbeResult::ok({{QStringLiteral("at"), QJsonObject{{QStringLiteral("x"), *x}, {QStringLiteral("y"), *y}}}});
}

ProbeResult ProbeCommands::settext()
{
    PROBE_REQUIRE_TRUST();
    PROBE_RESOLVE_PID(pid);
    const auto path = m_args.arg(QStringLiteral("--path"));
    if (!path)
        return ProbeResult::fail(QStringLiteral("缺少 --path"));
    const QString text = m_args.arg(QStringLiteral("--text")).value_or(QString());
    const ElementPtr element = ElementPath::elementAt(m_platform.accessibility().application(pid), *path);
    if (!element)
        return ProbeResult::fail(QStringLiteral("路径定位失败:") + *path);
    element->setFocused(true);
    const int err = element->setValue(text);
    if (err != AXResult::Success) {
        // A control that takes no text is the caller's finding, not the tool's failure.
        return {QJsonObject{
                    {QStringLiteral("ok"), false},
                    {QStringLiteral("path"), *path},
                    {QStringLiteral("error"), QStringLiteral("该控件不支持 AXValue 设值 err=%1(非崩溃,跳过)").arg(err)},
                },
                0};
    }
    return ProbeResult::ok({
        {QStringLiteral("path"), *path},
        {QStringLiteral("set"), text},
        {QStringLiteral("label"), NodeLister::label(*element)},
        {QStringLiteral("role"), NodeLister::role(*element)},
    });
}

ProbeResult ProbeCommands::key()
{
    PROBE_REQUIRE_TRUST();
    const auto codeText = m_args.arg(QStringLiteral("--code"));
    const auto code = codeText ? ProbeArgs::parseInteger(*codeText) : std::nullopt;
    // Key codes are 16-bit; anything else is as good as no code at all.
    if (!code || *code < 0 || *code > std::numeric_limits<quint16>::max())
        return ProbeResult::fail(QStringLiteral("缺 --code(如 Esc=53)"));
    KeySynth& keys = m_platform.keySynth();
    if (!keys.post(int(*code), true, 0) || !keys.post(int(*code), false, 0))
        return ProbeResult::fail(QStringLiteral("无法合成按键 code=%1(当前桌面不支持或此键无对应)").arg(*code));
    return ProbeResult::ok({{QStringLiteral("code"), *code}});
}

ProbeResult ProbeCommands::activate()
{
    PROBE_RESOLVE_PID(pid);
    bool running = false;
    for (const RunningApp& app : m_target.runningApps())
        running = running || app.pid == pid;
    if (!running)
        return ProbeResult::fail(QStringLiteral("找不到 pid=%1 的运行 App").arg(pid));
    m_platform.workspace().activate(pid);
    return ProbeResult::ok({{QStringLiteral("pid"), pid}});
}

ElementPtr ProbeCommands::mainWindow(qint64 pid)
{
    const ElementPtr app = m_platform.accessibility().application(pid);
    if (!app)
        return nullptr;
    if (ElementPtr focused = app->focusedWindow())
        return focused;
    const QList<ElementPtr> windows = app->windows();
    return windows.isEmpty() ? nullptr : windows.first();
}

bool ProbeCommands::clickAt(QPointF at)
{
    return m_platform.mouseSynth().click(at.toPoint(), 1, 1);
}
