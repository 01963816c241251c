#pragma once
#include "../TrayItems.h"

#include <QHash>

// Tray icons a test hands out per process.
class FakeTrayItems : public TrayItems {
public:
    ElementPtr extrasMenuBar(qint64 pid) override
    {
        m_asked.append(pid);
        return m_bars.value(pid);
    }

    QHash<qint64, ElementPtr> m_bars;
    QList<qint64> m_asked;
};
