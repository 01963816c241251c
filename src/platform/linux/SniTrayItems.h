#pragma once
#include "../AccessibleElement.h"

#include <QList>
#include <QString>

// Items registered with a StatusNotifierWatcher on the session bus, the tray of KDE and
// of the AppIndicator hosts on other desktops.
class SniTrayItems {
public:
    struct Address {
        QString service;
        QString path;
    };
    // A watcher's entry: "service/object/path", or a bare service whose item sits at
    // "/StatusNotifierItem". Nothing for an entry without a service.
    static std::optional<Address> parseAddress(const QString& entry);
    // The items of one process as "AXMenuBarItem" elements, in the watcher's order; empty
    // without a watcher. Every call to the bus has a bound, and the whole look-up too.
    static QList<ElementPtr> elementsOf(qint64 pid);
};
