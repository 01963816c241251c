/*
 * Lists the tray items of one process by asking the session bus's StatusNotifierWatcher which
 * items are registered, keeping those whose bus owner has the given process ID, and reading a
 * label for each from its Title, ToolTip or Id property. Every look-up call goes through call(),
 * which caps its wait at both a per-call limit and one shared deadline, so a slow or hung item
 * costs bounded time. Each item becomes a TrayElement whose actions send Activate or ContextMenu
 * to the item at the pointer position read from the shared X11 display.
 */
#include "SniTrayItems.h"

#include "TrayElement.h"
#include "X11Display.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>

// Xlib makes Success a macro; the element result keeps a name of its own.
namespace {
// Defined above the Xlib include on purpose: after it, the macro would replace the word Success
// here.
constexpr int kActionDone = AXResult::Success;
} // namespace

#include <X11/Xlib.h>

#include <algorithm>

namespace {
const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
// A single call waits at most 2 s, while the whole elementsOf look-up shares 4 s, so two
// unanswered calls use up the budget.
constexpr int kCallTimeoutMs = 2000;
constexpr int kLookupBudgetMs = 4000;

// A call that never starts a service and never waits past the deadline; nothing when
// it failed or there is no time left. A call left unanswered raises the hung flag.
std::optional<QDBusMessage> call(QDBusConnection& bus, QDBusMessage msg, const QDeadlineTimer& deadline, bool* hung = nullptr)
{
    // The wait is the smaller of the per-call cap and what the deadline still allows: with 700 ms
    // left the call waits 700 ms, with 5 s left it waits 2 s.
    const qint64 left = std::min<qint64>(kCallTimeoutMs, deadline.remainingTime());
    if (left <= 0)
        return std::nullopt;
    // An item listed by the watcher whose service is gone is not launched by the bus just to
    // answer.
    msg.setAutoStartService(false);
    const QDBusMessage reply = bus.call(msg, QDBus::Block, int(left));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        // Qt reports a blocking call that timed out as NoReply, so only a silent peer sets the
        // flag; a peer that answers with an error does not.
        if (hung && reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply"))
            *hung = true;
        return std::nullopt;
    }
    return reply;
}

std::optional<QVariant> property(QDBusConnection& bus, const QString& service, const QString& path,
                                 const QString& interface, const QString& name, const QDeadlineTimer& deadline,
                                 bool* hung = nullptr)
{
    QDBusMessage msg = QDBusMessage::createMethodCall(service, path, kProperties, QStringLiteral("Get"));
    msg << interface << name;
    const auto reply = call(bus, msg, deadline, hung);
    if (!reply || reply->arguments().isEmpty())
        return std::nullopt;
    // Properties.Get answers with a variant wrapped in a QDBusVariant, unwrapped here; an answer
    // of another kind yields an empty QVariant.
    return reply->arguments().first().value<QDBusVariant>().variant();
}

// Returns 0 on any failure or when time is up; elementsOf only accepts positive pids, so such an
// entry never matches.
qint64 processOf(QDBusConnection& bus, const QString& service, const QDeadlineTimer& deadline)
{
    QDBusMessage msg = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
    msg << service;
    const auto reply = call(bus, msg, deadline);
    if (!reply || reply->arguments().isEmpty())
        return 0;
    return qint64(reply->arguments().first().toUInt());
}

// The title of the tooltip, (icon name, pixmaps, title, text).
QString toolTipTitle(const QVariant& v)
{
    if (!v.canConvert<QDBusArgument>())
        return {};
    const QDBusArgument arg = v.value<QDBusArgument>();
    // Checked before streaming, because reading fields in the wrong shape would misread the
    // argument.
    if (arg.currentSignature() != QLatin1String("(sa(iiay)ss)"))
        return {};
    QString iconName, title, text;
    arg.beginStructure();
    arg >> iconName;
    arg.beginArray();
    // Every pixmap must be read, even though each is discarded, to move the stream past the array
    // to the title.
    while (!arg.atEnd()) {
        int w = 0, h = 0;
        QByteArray pixels;
        arg.beginStructure();
        arg >> w >> h >> pixels;
        arg.endStructure();
    }
    arg.endArray();
    arg >> title >> text;
    arg.endStructure();
    return title;
}

// Where a person's click would be: the pointer, for items that open something there.
QPoint pointer()
{
    Display* d = X11Display::shared();
    if (!d)
        return {};
    // Held while XQueryPointer uses the shared display.
    X11Display::Lock lock;
    ::Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    // Coordinates are on the root window; when the query fails, the item gets (0, 0).
    if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask))
        return {};
    return {x, y};
}

// Not bounded by the look-up deadline: the action may run long after elementsOf returned, so it
// makes its own single call capped at kCallTimeoutMs. "AXShowMenu" maps to ContextMenu and any
// other action to Activate.
int perform(const SniTrayItems::Address& item, const QString& action)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return AXResult::CannotComplete;
    const QString method = action == QLatin1String("AXShowMenu") ? QStringLiteral("ContextMenu") : QStringLiteral("Activate");
    const QPoint at = pointer();
    QDBusMessage msg = QDBusMessage::createMethodCall(item.service, item.path, kItemInterface, method);
    msg << at.x() << at.y();
    msg.setAutoStartService(false);
    const QDBusMessage reply = bus.call(msg, QDBus::Block, kCallTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return kActionDone;
    // An item that does not implement the method is reported as unsupported, not as a failure.
    if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod"))
        return AXResult::ActionUnsupported;
    return AXResult::CannotComplete;
}
} // namespace

// "org.x.App/Item/1" gives service "org.x.App" and path "/Item/1"; ":1.42" gives ":1.42" and
// "/StatusNotifierItem"; "/Item" has an empty service and gives nothing.
std::optional<SniTrayItems::Address> SniTrayItems::parseAddress(const QString& entry)
{
    const qsizetype slash = entry.indexOf(u'/');
    Address a;
    a.service = slash < 0 ? entry : entry.left(slash);
    a.path = slash < 0 ? QStringLiteral("/StatusNotifierItem") : entry.mid(slash);
    if (a.service.isEmpty())
        return std::nullopt;
    return a;
}

QList<ElementPtr> SniTrayItems::elementsOf(qint64 pid)
{
    QList<ElementPtr> out;
    if (pid <= 0)
        return out;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return out;
    // One deadline for the whole look-up. Once it runs out, processOf returns 0 for every
    // remaining entry, so those entries are skipped rather than listed without labels.
    const QDeadlineTimer deadline(kLookupBudgetMs);
    const auto registered = property(bus, kWatcher, kWatcherPath, kWatcher, QStringLiteral("RegisteredStatusNotifierItems"), deadline);
    if (!registered)
        return out;
    for (const QString& entry : registered->toStringList()) {
        const auto address = parseAddress(entry);
        if (!address || processOf(bus, address->service, deadline) != pid)
            continue;
        // A stopped application still has its item listed, without a label.
        QString label;
        bool hung = false;
        // The first non-empty label wins, from Title, then the tooltip's title, then Id. A hung
        // item stops further queries but is still listed, perhaps with an empty label.
        for (const char* name : {"Title", "ToolTip", "Id"}) {
            if (hung)
                break;
            const auto v = property(bus, address->service, address->path, kItemInterface, QString::fromLatin1(name), deadline, &hung);
            if (!v)
                continue;
            label = qstrcmp(name, "ToolTip") == 0 ? toolTipTitle(*v) : v->toString();
            if (!label.isEmpty())
                break;
        }
        // The address is copied into the action so the element can reach the item after this loop
        // and its locals are gone.
        const Address item = *address;
        out.append(std::make_shared<TrayElement>(QStringLiteral("AXMenuBarItem"), label, std::nullopt,
                                                 QStringList{QStringLiteral("AXPress"), QStringLiteral("AXShowMenu")},
                                                 [item](const QString& action) { return perform(item, action); }));
    }
    return out;
}
