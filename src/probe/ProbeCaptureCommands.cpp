// The subcommands that work on windows, status items and the screen.
#include "ElementPath.h"
#include "NodeLister.h"
#include "ProbeGuards.h"
#include "ProbeCommands.h"

#include <platform/Platform.h>

#include <QFileInfo>
#include <QJsonArray>

#include <cmath>


namespace {
bool savePng(const QImage& image, const QString& path)
{
    return !image.isNull() && image.save(path, "PNG") && QFileInfo::exists(path);
}
} // namespace

ProbeResult ProbeCommands::shot()
{
    PROBE_REQUIRE_TRUST();
    PROBE_RESOLVE_PID(pid);
    const auto out = m_args.arg(QStringLiteral("--out"));
    if (!out)
        return ProbeResult::fail(QStringLiteral("缺少 --out"));
    ScreenCapture& capture = m_platform.screenCapture();

    if (const quint64 windowId = m_platform.accessibility().frontWindow(pid)) {
        if (savePng(capture.captureWindow(windowId), *out)) {
            return ProbeResult::ok({
                {QStringLiteral("out"), *out},
                {QStringLiteral("windowId"), double(windowId)},
                {QStringLiteral("mode"), QStringLiteral("windowId")},
            });
        }
    }

    const auto frame = ElementPath::axFrame(mainWindow(pid));
    if (!frame)
        return ProbeResult::fail(QStringLiteral("拿不到窗口(App 可能没有可见窗口)"));
    const QRect region(int(std::trunc(frame->x())), int(std::trunc(frame->y())),
                       int(std::trunc(frame->width())), int(std::trunc(frame->height())));
    const QString regionText = QStringLiteral("%1,%2,%3,%4").arg(region.x()).arg(region.y()).arg(region.width()).arg(region.height());
    if (!savePng(capture.captureRect(region), *out))
        return ProbeResult::fail(QStringLiteral("screencapture 失败 status=1"));
    return ProbeResult::ok({
        {QStringLiteral("out"), *out},
        {QStringLiteral("region"), regionText},
        {QStringLiteral("mode"), QStringLiteral("region")},
    });
}

ProbeResult ProbeCommands::winframe()
{
    PROBE_REQUIRE_TRUST();
    PROBE_RESOLVE_PID(pid);
    const auto frame = ElementPath::axFrame(mainWindow(pid));
    if (!frame)
        return ProbeResult::fail(QStringLiteral("拿不到窗口 frame(App 可能没有可见窗口)"));
    return ProbeResult::ok({
        {QStringLiteral("x"), frame->x()},
        {QStringLiteral("y"), frame->y()},
        {QStringLiteral("w"), frame->width()},
        {QStringLiteral("h"), frame->height()},
    });
}

ElementPtr ProbeCommands::statusItems(qint64 pid)
{
    const ElementPtr app = m_platform.accessibility().application(pid);
    if (ElementPtr bar = app ? app->extrasMenuBar() : nullptr)
        return bar;
    // Here the status items are the desktop's tray icons, which no accessibility tree holds.
    return m_platform.trayItems().extrasMenuBar(pid);
}

ProbeResult ProbeCommands::statusbar()
{
    PROBE_REQUIRE_TRUST();
    PROBE_RESOLVE_PID(pid);
    const ElementPtr bar = statusItems(pid);
    if (!bar) {
        return ProbeResult::ok({
            {QStringLiteral("items"), QJsonArray()},
            {QStringLiteral("note"), QStringLiteral("该 App 没有 AXExtrasMenuBar(无状态栏项)")},
        });
    }
    QJsonArray items;
    const int n = bar->childCount().value_or(0);
    for (int i = 0; i < n; ++i) {
        const ElementPtr item = bar->childAt(i);
        if (!item)
            continue;
        items.append(QJsonObject{
            {QStringLiteral("index"), i},
            {QStringLiteral("role"), NodeLister::role(*item)},
            {QStringLiteral("label"), NodeLister::label(*item)},
            {QStringLiteral("actions"), QJsonArray::fromStringList(item->actionNames())},
        });
    }
    return ProbeResult::ok({{QStringLiteral("count"), items.size()}, {QStringLiteral("items"), items}});
}

ProbeResult ProbeCommands::pressstatus()
{
    PROBE_REQUIRE_TRUST();
    PROBE_RESOLVE_PID(pid);
    const auto indexText = m_args.arg(QStringLiteral("--index"));
    const auto index = indexText ? ProbeArgs::parseInteger(*indexText) : std::nullopt;
    if (!index)
        return ProbeResult::fail(QStringLiteral("缺少 --index"));
    const ElementPtr bar = statusItems(pid);
    if (!bar)
        return ProbeResult::fail(QStringLiteral("该 App 没有 AXExtrasMenuBar"));
    const int count = bar->childCount().value_or(0);
    const ElementPtr item = *index >= 0 && *index < count ? bar->childAt(int(*index)) : nullptr;
    if (!item)
        return ProbeResult::fail(QStringLiteral("index 越界:%1/%2").arg(*index).arg(count));
    const QString action = m_args.arg(QStringLiteral("--action")).value_or(QStringLiteral("AXPress"));
    const int err = item->performAction(action);
    if (err == AXResult::Success) {
        return ProbeResult::ok({
            {QStringLiteral("index"), *index},
            {QStringLiteral("action"), action},
            {QStringLiteral("label"), NodeLister::label(*item)},
            {QStringLiteral("via"), QStringLiteral("AXPress")},
        });
    }
    const auto frame = item->frame();
    if (!frame)
        return ProbeResult::fail(QStringLiteral("AXPress 失败(err=%1)且拿不到坐标无法点击 index=%2").arg(err).arg(*index));
    const QPointF centre(frame->x() + frame->width() * 0.5, frame->y() + frame->height() * 0.5);
    if (!clickAt(centre))
        return ProbeResult::fail(QStringLiteral("无法合成鼠标点击(当前桌面不支持)"));
    return ProbeResult::ok({
        {QStringLiteral("index"), *index},
        {QStringLiteral("label"), NodeLister::label(*item)},
        {QStringLiteral("via"), QStringLiteral("click")},
        {QStringLiteral("x"), centre.x()},
        {QStringLiteral("y"), centre.y()},
    });
}
