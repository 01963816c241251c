#pragma once
#include <QString>

// AT-SPI roles and action names in the AX vocabulary the probe speaks.
class AtspiAccessibilityRoles {
public:
    // The AX role for an AT-SPI role number; "AX" + the role's name in CamelCase when the
    // table has none. parentRole matters for menus (a menu in a menu bar is its item) and
    // multiLine for text (a text area).
    static QString axRole(int atspiRole, int parentRole, bool multiLine);
    // Empty when the role has no subrole here.
    static QString axSubrole(int atspiRole);
    // The AX name of an AT-SPI action name ("press" -> "AXPress"); the name itself when unknown.
    static QString axAction(const QString& atspiAction);
};
