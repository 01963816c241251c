#pragma once
#include <QString>
#include <QStringList>

// One entry of the menu of applications to test.
struct QaTarget {
    QString title;
    QString platform;  // "mac" (a desktop application), "android" or "ios"
    QStringList target;  // the driver's target arguments
    QString name;
    bool separatorBefore = false;
};
