// The AX names the probe reports for AT-SPI roles and actions.
#include "platform/linux/AtspiAccessibilityRoles.h"

#include <QTest>

#pragma push_macro("signals")
#undef signals
#include <atspi/atspi.h>
#pragma pop_macro("signals")

// Data-driven: each row added in a _data slot gives one run of the slot with the same name without
// the suffix, and QFETCH reads that row's columns by name.
class AtspiRolesTest : public QObject {
    Q_OBJECT
private slots:
    // The parent's role can change the answer. A menu under a menu bar becomes AXMenuBarItem, and
    // a menu under another menu becomes AXMenu. Rows with 0 as parent don't depend on it. Roles
    // with no fixed name come back as "AX" plus the role written in camel case, as the column
    // header and ruler rows show.
    void roles_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<int>("parent");
        QTest::addColumn<bool>("multiLine");
        QTest::addColumn<QString>("ax");
        QTest::newRow("push button") << int(ATSPI_ROLE_PUSH_BUTTON) << 0 << false << "AXButton";
        QTest::newRow("menu item") << int(ATSPI_ROLE_MENU_ITEM) << int(ATSPI_ROLE_MENU) << false << "AXMenuItem";
        QTest::newRow("check menu item") << int(ATSPI_ROLE_CHECK_MENU_ITEM) << 0 << false << "AXMenuItem";
        QTest::newRow("menu in a menu bar") << int(ATSPI_ROLE_MENU) << int(ATSPI_ROLE_MENU_BAR) << false << "AXMenuBarItem";
        QTest::newRow("submenu") << int(ATSPI_ROLE_MENU) << int(ATSPI_ROLE_MENU) << false << "AXMenu";
        QTest::newRow("single-line text") << int(ATSPI_ROLE_TEXT) << 0 << false << "AXTextField";
        QTest::newRow("entry") << int(ATSPI_ROLE_ENTRY) << 0 << false << "AXTextField";
        // This is the same ATSPI_ROLE_TEXT as the single-line row. Only multiLine turns
        // AXTextField into AXTextArea.
        QTest::newRow("multi-line text") << int(ATSPI_ROLE_TEXT) << 0 << true << "AXTextArea";
        QTest::newRow("label") << int(ATSPI_ROLE_LABEL) << 0 << false << "AXStaticText";
        QTest::newRow("frame") << int(ATSPI_ROLE_FRAME) << 0 << false << "AXWindow";
        QTest::newRow("tab") << int(ATSPI_ROLE_PAGE_TAB) << 0 << false << "AXTab";
        QTest::newRow("table cell") << int(ATSPI_ROLE_TABLE_CELL) << 0 << false << "AXCell";
        QTest::newRow("unknown in camel case") << int(ATSPI_ROLE_TABLE_COLUMN_HEADER) << 0 << false << "AXTableColumnHeader";
        QTest::newRow("unknown single word") << int(ATSPI_ROLE_RULER) << 0 << false << "AXRuler";
    }

    void roles()
    {
        QFETCH(int, role);
        QFETCH(int, parent);
        QFETCH(bool, multiLine);
        QFETCH(QString, ax);
        // The role and parent go to axRole as plain ints, the same way the columns store them.
        QCOMPARE(AtspiAccessibilityRoles::axRole(role, parent, multiLine), ax);
    }

    // Both toolkits' press names ("Press", "click") map to AXPress. A name with no mapping, such
    // as SetFocus, comes back unchanged, with no AX prefix added.
    void actions_data()
    {
        QTest::addColumn<QString>("atspi");
        QTest::addColumn<QString>("ax");
        QTest::newRow("Qt press") << "Press" << "AXPress";
        QTest::newRow("GTK click") << "click" << "AXPress";
        QTest::newRow("show menu") << "ShowMenu" << "AXShowMenu";
        QTest::newRow("increase") << "Increase" << "AXIncrement";
        QTest::newRow("unknown kept") << "SetFocus" << "SetFocus";
    }

    void actions()
    {
        QFETCH(QString, atspi);
        QFETCH(QString, ax);
        QCOMPARE(AtspiAccessibilityRoles::axAction(atspi), ax);
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(AtspiRolesTest)
#include "AtspiRolesTest.moc"
