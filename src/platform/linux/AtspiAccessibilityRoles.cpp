/*
 * Translates AT-SPI role numbers and action names into the AX vocabulary. axRole applies two
 * context rules first, for menus inside a menu bar and multi-line text fields, then a fixed table,
 * and for any role missing from it builds a name from the role's AT-SPI name. axSubrole gives a
 * subrole for a few window, password and toggle roles, and axAction maps action names regardless
 * of case. Both tables are function-local statics, built once on first use and shared by every
 * later call.
 */
#include "AtspiAccessibilityRoles.h"

#include <QHash>

#pragma push_macro("signals")
#undef signals
#include <atspi/atspi.h>
#pragma pop_macro("signals")

namespace {
const QHash<int, QString>& roleTable()
{
    // Several AT-SPI roles share one AX role, for example every window-like role maps to AXWindow;
    // roles missing here fall through to the generated name in axRole.
    static const QHash<int, QString> table = {
        {ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("AXButton")},
        {ATSPI_ROLE_PUSH_BUTTON_MENU, QStringLiteral("AXMenuButton")},
        {ATSPI_ROLE_TOGGLE_BUTTON, QStringLiteral("AXCheckBox")},
        {ATSPI_ROLE_CHECK_BOX, QStringLiteral("AXCheckBox")},
        {ATSPI_ROLE_RADIO_BUTTON, QStringLiteral("AXRadioButton")},
        {ATSPI_ROLE_MENU_ITEM, QStringLiteral("AXMenuItem")},
        {ATSPI_ROLE_CHECK_MENU_ITEM, QStringLiteral("AXMenuItem")},
        {ATSPI_ROLE_RADIO_MENU_ITEM, QStringLiteral("AXMenuItem")},
        {ATSPI_ROLE_TEAROFF_MENU_ITEM, QStringLiteral("AXMenuItem")},
        {ATSPI_ROLE_MENU, QStringLiteral("AXMenu")},
        {ATSPI_ROLE_POPUP_MENU, QStringLiteral("AXMenu")},
        {ATSPI_ROLE_MENU_BAR, QStringLiteral("AXMenuBar")},
        {ATSPI_ROLE_COMBO_BOX, QStringLiteral("AXComboBox")},
        {ATSPI_ROLE_TEXT, QStringLiteral("AXTextField")},
        {ATSPI_ROLE_ENTRY, QStringLiteral("AXTextField")},
        {ATSPI_ROLE_PASSWORD_TEXT, QStringLiteral("AXTextField")},
        {ATSPI_ROLE_PARAGRAPH, QStringLiteral("AXTextArea")},
        {ATSPI_ROLE_TERMINAL, QStringLiteral("AXTextArea")},
        {ATSPI_ROLE_DOCUMENT_TEXT, QStringLiteral("AXTextArea")},
        {ATSPI_ROLE_SPIN_BUTTON, QStringLiteral("AXIncrementor")},
        {ATSPI_ROLE_SLIDER, QStringLiteral("AXSlider")},
        {ATSPI_ROLE_DIAL, QStringLiteral("AXSlider")},
        {ATSPI_ROLE_SCROLL_BAR, QStringLiteral("AXScrollBar")},
        {ATSPI_ROLE_PROGRESS_BAR, QStringLiteral("AXProgressIndicator")},
        {ATSPI_ROLE_LEVEL_BAR, QStringLiteral("AXLevelIndicator")},
        {ATSPI_ROLE_PAGE_TAB, QStringLiteral("AXTab")},
        {ATSPI_ROLE_PAGE_TAB_LIST, QStringLiteral("AXTabGroup")},
        {ATSPI_ROLE_LINK, QStringLiteral("AXLink")},
        {ATSPI_ROLE_LABEL, QStringLiteral("AXStaticText")},
        {ATSPI_ROLE_STATIC, QStringLiteral("AXStaticText")},
        {ATSPI_ROLE_CAPTION, QStringLiteral("AXStaticText")},
        {ATSPI_ROLE_ACCELERATOR_LABEL, QStringLiteral("AXStaticText")},
        {ATSPI_ROLE_HEADING, QStringLiteral("AXHeading")},
        {ATSPI_ROLE_IMAGE, QStringLiteral("AXImage")},
        {ATSPI_ROLE_ICON, QStringLiteral("AXImage")},
        {ATSPI_ROLE_DESKTOP_ICON, QStringLiteral("AXImage")},
        {ATSPI_ROLE_LIST, QStringLiteral("AXList")},
        {ATSPI_ROLE_LIST_BOX, QStringLiteral("AXList")},
        {ATSPI_ROLE_LIST_ITEM, QStringLiteral("AXRow")},
        {ATSPI_ROLE_TABLE, QStringLiteral("AXTable")},
        {ATSPI_ROLE_TABLE_ROW, QStringLiteral("AXRow")},
        {ATSPI_ROLE_TABLE_CELL, QStringLiteral("AXCell")},
        {ATSPI_ROLE_TREE, QStringLiteral("AXOutline")},
        {ATSPI_ROLE_TREE_TABLE, QStringLiteral("AXOutline")},
        {ATSPI_ROLE_TREE_ITEM, QStringLiteral("AXRow")},
        {ATSPI_ROLE_FRAME, QStringLiteral("AXWindow")},
        {ATSPI_ROLE_WINDOW, QStringLiteral("AXWindow")},
        {ATSPI_ROLE_DIALOG, QStringLiteral("AXWindow")},
        {ATSPI_ROLE_ALERT, QStringLiteral("AXWindow")},
        {ATSPI_ROLE_FILE_CHOOSER, QStringLiteral("AXWindow")},
        {ATSPI_ROLE_COLOR_CHOOSER, QStringLiteral("AXWindow")},
        {ATSPI_ROLE_FONT_CHOOSER, QStringLiteral("AXWindow")},
        {ATSPI_ROLE_PANEL, QStringLiteral("AXGroup")},
        {ATSPI_ROLE_FILLER, QStringLiteral("AXGroup")},
        {ATSPI_ROLE_SECTION, QStringLiteral("AXGroup")},
        {ATSPI_ROLE_GROUPING, QStringLiteral("AXGroup")},
        {ATSPI_ROLE_FORM, QStringLiteral("AXGroup")},
        {ATSPI_ROLE_VIEWPORT, QStringLiteral("AXGroup")},
        {ATSPI_ROLE_ROOT_PANE, QStringLiteral("AXGroup")},
        {ATSPI_ROLE_LAYERED_PANE, QStringLiteral("AXGroup")},
        {ATSPI_ROLE_SCROLL_PANE, QStringLiteral("AXScrollArea")},
        {ATSPI_ROLE_SPLIT_PANE, QStringLiteral("AXSplitGroup")},
        {ATSPI_ROLE_TOOL_BAR, QStringLiteral("AXToolbar")},
        {ATSPI_ROLE_TOOL_TIP, QStringLiteral("AXHelpTag")},
        {ATSPI_ROLE_DOCUMENT_WEB, QStringLiteral("AXWebArea")},
        {ATSPI_ROLE_DOCUMENT_FRAME, QStringLiteral("AXWebArea")},
        {ATSPI_ROLE_DATE_EDITOR, QStringLiteral("AXDateField")},
        {ATSPI_ROLE_APPLICATION, QStringLiteral("AXApplication")},
    };
    return table;
}

const QHash<QString, QString>& actionTable()
{
    // Keys are lower-case AT-SPI names; toolkits differ in capitalisation.
    static const QHash<QString, QString> table = {
        {QStringLiteral("press"), QStringLiteral("AXPress")},
        {QStringLiteral("click"), QStringLiteral("AXPress")},
        {QStringLiteral("showmenu"), QStringLiteral("AXShowMenu")},
        {QStringLiteral("show menu"), QStringLiteral("AXShowMenu")},
        {QStringLiteral("increase"), QStringLiteral("AXIncrement")},
        {QStringLiteral("decrease"), QStringLiteral("AXDecrement")},
        {QStringLiteral("activate"), QStringLiteral("AXConfirm")},
    };
    return table;
}

QString camelCase(const QString& words)
{
    // Spaces, hyphens and underscores are dropped and the next character upper-cased, the first
    // one included; other characters keep their case, so menu-bar item becomes MenuBarItem.
    QString out;
    bool upper = true;
    for (const QChar c : words) {
        if (c == u' ' || c == u'-' || c == u'_') {
            upper = true;
            continue;
        }
        out.append(upper ? c.toUpper() : c);
        upper = false;
    }
    return out;
}
} // namespace

QString AtspiAccessibilityRoles::axRole(int atspiRole, int parentRole, bool multiLine)
{
    // The parent's role decides this case: a menu inside a menu bar is a menu-bar item, while a
    // menu anywhere else takes AXMenu from the table.
    if (atspiRole == ATSPI_ROLE_MENU && parentRole == ATSPI_ROLE_MENU_BAR)
        return QStringLiteral("AXMenuBarItem");
    // A multi-line text or entry becomes AXTextArea; single-line ones reach AXTextField through
    // the table.
    if ((atspiRole == ATSPI_ROLE_TEXT || atspiRole == ATSPI_ROLE_ENTRY) && multiLine)
        return QStringLiteral("AXTextArea");
    const auto it = roleTable().constFind(atspiRole);
    if (it != roleTable().constEnd())
        return *it;
    // A role outside the table gets AX plus its camel-cased AT-SPI name, or an empty string when
    // the library has no name for it.
    gchar* name = atspi_role_get_name(AtspiRole(atspiRole));
    const QString words = name ? QString::fromUtf8(name) : QString();
    g_free(name);
    return words.isEmpty() ? QString() : QStringLiteral("AX") + camelCase(words);
}

QString AtspiAccessibilityRoles::axSubrole(int atspiRole)
{
    switch (atspiRole) {
    // Only these roles carry a subrole; every other role returns an empty string.
    case ATSPI_ROLE_FRAME: return QStringLiteral("AXStandardWindow");
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_FILE_CHOOSER:
    case ATSPI_ROLE_COLOR_CHOOSER:
    case ATSPI_ROLE_FONT_CHOOSER: return QStringLiteral("AXDialog");
    case ATSPI_ROLE_PASSWORD_TEXT: return QStringLiteral("AXSecureTextField");
    case ATSPI_ROLE_TOGGLE_BUTTON: return QStringLiteral("AXToggle");
    default: return {};
    }
}

QString AtspiAccessibilityRoles::axAction(const QString& atspiAction)
{
    // The lookup uses the lower-cased name, so Click and click both give AXPress; an unknown name
    // comes back unchanged, its case included.
    return actionTable().value(atspiAction.toLower(), atspiAction);
}
