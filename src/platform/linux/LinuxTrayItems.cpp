/*
 * Gathers a process's tray items, XEmbed icons before StatusNotifierItems, under one "AXMenuBar"
 * element; with none, nullptr.
 */
#include "LinuxTrayItems.h"

#include "SniTrayItems.h"
#include "TrayElement.h"
#include "X11TrayIcons.h"

ElementPtr LinuxTrayItems::extrasMenuBar(qint64 pid)
{
    const QList<ElementPtr> items = X11TrayIcons::elementsOf(pid) + SniTrayItems::elementsOf(pid);
    if (items.isEmpty())
        return nullptr;
    return std::make_shared<TrayElement>(QStringLiteral("AXMenuBar"), QString(), std::nullopt, QStringList(),
                                         TrayElement::Perform(), items);
}
