/*
 * Wraps one AT-SPI object and answers the AX queries and actions of AccessibleElement by calling
 * the matching AT-SPI interface: component for frame and focus, action for actions, text and
 * editable text or value for contents. Every call first checks the shared m_gone flag and routes
 * its GError through atspiOk, which clears the error and raises the flag when the message shows
 * the application stopped answering. Elements made by childAt share the parent's flag and take
 * their Kind from it: an application's children are TopLevel, deeper ones Other. Roles are mapped
 * through AtspiAccessibilityRoles and cached once read.
 */
#include "AtspiAccessibilityElement.h"
#include "AtspiAccessibilityRoles.h"

#pragma push_macro("signals")
#undef signals
#include <atspi/atspi.h>
#pragma pop_macro("signals")

namespace {
// The longest value text read for a label; labels are cut far shorter anyway.
constexpr int kMaxValueText = 1024;

QString takeString(gchar* s)
{
    // Takes ownership of s and frees it, also when null, which yields a null QString.
    const QString out = s ? QString::fromUtf8(s) : QString();
    g_free(s);
    return out;
}
} // namespace

// Every call goes through this: false when the call failed. A failure that means the
// application no longer answers marks all of its elements gone.
#define ATSPI_OK(err) atspiOk(err, m_gone)
static bool atspiOk(GError*& err, const std::shared_ptr<bool>& gone)
{
    if (!err)
        return true;
    // Only messages naming a time-out, a missing reply, an unknown service or a lost connection
    // raise the flag; any other error fails just this call and leaves later calls free to try.
    const QString message = QString::fromUtf8(err->message ? err->message : "");
    if (message.contains(QLatin1String("Timeout"), Qt::CaseInsensitive)
        || message.contains(QLatin1String("NoReply"), Qt::CaseInsensitive)
        || message.contains(QLatin1String("did not receive a reply"), Qt::CaseInsensitive)
        || message.contains(QLatin1String("ServiceUnknown"), Qt::CaseInsensitive)
        || message.contains(QLatin1String("Disconnected"), Qt::CaseInsensitive))
        *gone = true;
    g_clear_error(&err);
    return false;
}

AtspiAccessibilityElement::AtspiAccessibilityElement(AtspiAccessible* object, std::shared_ptr<bool> gone, Kind kind)
    : m_object(object)
    , m_gone(std::move(gone))
    , m_kind(kind)
{
}

AtspiAccessibilityElement::~AtspiAccessibilityElement()
{
    // Releases the one reference handed over at construction.
    if (m_object)
        g_object_unref(m_object);
}

std::optional<int> AtspiAccessibilityElement::atspiRole()
{
    // Only a successfully read role is cached; a failed read is tried again next time unless the
    // application is gone.
    if (m_role)
        return m_role;
    if (*m_gone)
        return std::nullopt;
    GError* err = nullptr;
    const AtspiRole r = atspi_accessible_get_role(m_object, &err);
    if (!ATSPI_OK(err) || r == ATSPI_ROLE_INVALID)
        return std::nullopt;
    m_role = int(r);
    return m_role;
}

QString AtspiAccessibilityElement::axRole()
{
    const auto r = atspiRole();
    if (!r)
        return {};
    int parentRole = ATSPI_ROLE_INVALID;
    bool multiLine = false;
    // A menu whose parent is a menu bar maps to a menu-bar item, so the parent's role is read;
    // errors on the parent only go through ATSPI_OK so they can mark the application gone.
    if (*r == ATSPI_ROLE_MENU) {
        GError* err = nullptr;
        if (AtspiAccessible* parent = atspi_accessible_get_parent(m_object, &err)) {
            GError* roleErr = nullptr;
            parentRole = atspi_accessible_get_role(parent, &roleErr);
            ATSPI_OK(roleErr);
            g_object_unref(parent);
        }
        ATSPI_OK(err);
    }
    // Text and entry roles become a text area when the multi-line state is set; unreadable states
    // count as single-line.
    if (*r == ATSPI_ROLE_TEXT || *r == ATSPI_ROLE_ENTRY)
        multiLine = states().value_or(QList<int>()).contains(ATSPI_STATE_MULTI_LINE);
    const QString role = AtspiAccessibilityRoles::axRole(*r, parentRole, multiLine);
    // An application's children are its top-level windows, whatever plain container
    // role the toolkit gives a bare widget shown as a window.
    if (m_kind == Kind::TopLevel && role == QLatin1String("AXGroup"))
        return QStringLiteral("AXWindow");
    return role;
}

std::optional<QList<int>> AtspiAccessibilityElement::states()
{
    if (*m_gone)
        return std::nullopt;
    AtspiStateSet* set = atspi_accessible_get_state_set(m_object);
    if (!set)
        return std::nullopt;
    QList<int> out;
    if (GArray* arr = atspi_state_set_get_states(set)) {
        for (guint i = 0; i < arr->len; ++i)
            out.append(int(g_array_index(arr, AtspiStateType, i)));
        g_array_free(arr, TRUE);
    }
    g_object_unref(set);
    // A live object always has some state; none at all means it could not be read.
    if (out.isEmpty())
        return std::nullopt;
    return out;
}

std::optional<QString> AtspiAccessibilityElement::textContent()
{
    if (*m_gone)
        return std::nullopt;
    AtspiText* text = atspi_accessible_get_text_iface(m_object);
    if (!text)
        return std::nullopt;
    std::optional<QString> out;
    GError* err = nullptr;
    const gint count = atspi_text_get_character_count(text, &err);
    if (ATSPI_OK(err)) {
        // At most kMaxValueText characters are fetched from offset 0: a 5000-character field
        // yields its first 1024.
        gchar* s = atspi_text_get_text(text, 0, qMin<gint>(count, kMaxValueText), &err);
        if (ATSPI_OK(err))
            out = takeString(s);
        else
            g_free(s);
    }
    g_object_unref(text);
    return out;
}

std::optional<QString> AtspiAccessibilityElement::attribute(const char* key)
{
    if (*m_gone)
        return std::nullopt;
    GError* err = nullptr;
    GHashTable* attrs = atspi_accessible_get_attributes(m_object, &err);
    if (!ATSPI_OK(err) || !attrs)
        return std::nullopt;
    std::optional<QString> out;
    // The hash table owns the value, so it is copied into a QString before the table is released.
    if (auto* v = static_cast<const gchar*>(g_hash_table_lookup(attrs, key)))
        out = QString::fromUtf8(v);
    g_hash_table_unref(attrs);
    return out;
}

std::optional<QString> AtspiAccessibilityElement::stringAttribute(const QString& name)
{
    if (*m_gone)
        return std::nullopt;
    GError* err = nullptr;
    if (name == QLatin1String("AXRole")) {
        const QString r = axRole();
        return r.isEmpty() ? std::nullopt : std::optional<QString>(r);
    }
    if (name == QLatin1String("AXSubrole")) {
        const auto r = atspiRole();
        QString sub = r ? AtspiAccessibilityRoles::axSubrole(*r) : QString();
        // A top-level element that became AXWindow only through the TopLevel rule gets
        // AXStandardWindow, since its AT-SPI role gives no subrole of its own.
        if (sub.isEmpty() && m_kind == Kind::TopLevel && axRole() == QLatin1String("AXWindow"))
            sub = QStringLiteral("AXStandardWindow");
        return sub.isEmpty() ? std::nullopt : std::optional<QString>(sub);
    }
    if (name == QLatin1String("AXTitle")) {
        gchar* s = atspi_accessible_get_name(m_object, &err);
        if (!ATSPI_OK(err)) {
            g_free(s);
            return std::nullopt;
        }
        return takeString(s);
    }
    if (name == QLatin1String("AXDescription")) {
        gchar* s = atspi_accessible_get_description(m_object, &err);
        if (!ATSPI_OK(err)) {
            g_free(s);
            return std::nullopt;
        }
        return takeString(s);
    }
    if (name == QLatin1String("AXValue"))
        return textContent();
    if (name == QLatin1String("AXPlaceholderValue"))
        return attribute("placeholder-text");
    // Any other attribute name is unsupported and yields nothing.
    return std::nullopt;
}

std::optional<QRectF> AtspiAccessibilityElement::frame()
{
    if (*m_gone)
        return std::nullopt;
    AtspiComponent* component = atspi_accessible_get_component_iface(m_object);
    if (!component)
        return std::nullopt;
    std::optional<QRectF> out;
    GError* err = nullptr;
    // Extents are in screen coordinates; the rectangle is freed whether or not the read succeeded.
    AtspiRect* r = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &err);
    if (ATSPI_OK(err) && r)
        out = QRectF(r->x, r->y, r->width, r->height);
    g_free(r);
    g_object_unref(component);
    return out;
}

QStringList AtspiAccessibilityElement::actionNames()
{
    QStringList out;
    if (*m_gone)
        return out;
    AtspiAction* action = atspi_accessible_get_action_iface(m_object);
    if (!action)
        return out;
    GError* err = nullptr;
    const gint n = atspi_action_get_n_actions(action, &err);
    if (ATSPI_OK(err)) {
        // Names are mapped to AX names with duplicates dropped, so press and click both give
        // AXPress, listed once; the first failing name ends the list with what was read so far.
        for (gint i = 0; i < n; ++i) {
            gchar* s = atspi_action_get_action_name(action, i, &err);
            if (!ATSPI_OK(err)) {
                g_free(s);
                break;
            }
            const QString ax = AtspiAccessibilityRoles::axAction(takeString(s));
            if (!ax.isEmpty() && !out.contains(ax))
                out.append(ax);
        }
    }
    g_object_unref(action);
    return out;
}

std::optional<bool> AtspiAccessibilityElement::enabled()
{
    const auto s = states();
    if (!s)
        return std::nullopt;
    // Readable states without the enabled state mean disabled; unreadable states give no answer.
    return s->contains(ATSPI_STATE_ENABLED);
}

std::optional<int> AtspiAccessibilityElement::childCount()
{
    if (*m_gone)
        return std::nullopt;
    GError* err = nullptr;
    const gint n = atspi_accessible_get_child_count(m_object, &err);
    if (!ATSPI_OK(err) || n < 0)
        return std::nullopt;
    return int(n);
}

ElementPtr AtspiAccessibilityElement::childAt(int index)
{
    if (*m_gone || index < 0)
        return nullptr;
    GError* err = nullptr;
    AtspiAccessible* child = atspi_accessible_get_child_at_index(m_object, index, &err);
    if (!ATSPI_OK(err) || !child) {
        if (child)
            g_object_unref(child);
        return nullptr;
    }
    // The child shares m_gone, so a time-out anywhere under this application stops calls on all of
    // its elements.
    return std::make_shared<AtspiAccessibilityElement>(child, m_gone, m_kind == Kind::Application ? Kind::TopLevel : Kind::Other);
}

int AtspiAccessibilityElement::performAction(const QString& wanted)
{
    if (*m_gone)
        return AXResult::InvalidElement;
    AtspiAction* action = atspi_accessible_get_action_iface(m_object);
    if (!action)
        return AXResult::ActionUnsupported;
    int result = AXResult::ActionUnsupported;
    GError* err = nullptr;
    const gint n = atspi_action_get_n_actions(action, &err);
    if (ATSPI_OK(err)) {
        for (gint i = 0; i < n; ++i) {
            const QString name = takeString(atspi_action_get_action_name(action, i, &err));
            if (!ATSPI_OK(err))
                break;
            // Matches either the mapped AX name or the raw AT-SPI name ignoring case, so both
            // AXPress and press reach a press action; only the first match runs.
            if (AtspiAccessibilityRoles::axAction(name) != wanted && name.compare(wanted, Qt::CaseInsensitive) != 0)
                continue;
            const gboolean done = atspi_action_do_action(action, i, &err);
            // An error that has just marked the application gone reports CannotComplete; any other
            // error reports Failure.
            if (!ATSPI_OK(err))
                result = *m_gone ? AXResult::CannotComplete : AXResult::Failure;
            else
                result = done ? AXResult::Success : AXResult::Failure;
            break;
        }
    }
    g_object_unref(action);
    return result;
}

int AtspiAccessibilityElement::setFocused(bool focused)
{
    // Only taking the focus can be asked for; giving it away has no AT-SPI call.
    if (!focused)
        return AXResult::AttributeUnsupported;
    if (*m_gone)
        return AXResult::InvalidElement;
    AtspiComponent* component = atspi_accessible_get_component_iface(m_object);
    if (!component)
        return AXResult::AttributeUnsupported;
    GError* err = nullptr;
    const gboolean done = atspi_component_grab_focus(component, &err);
    g_object_unref(component);
    if (!ATSPI_OK(err))
        return AXResult::CannotComplete;
    return done ? AXResult::Success : AXResult::Failure;
}

int AtspiAccessibilityElement::setValue(const QString& text)
{
    if (*m_gone)
        return AXResult::InvalidElement;
    const auto s = states();
    if (AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(m_object)) {
        int result = AXResult::AttributeUnsupported;
        // When the states cannot be read the write is still tried; only a readable state set
        // lacking the editable state refuses it.
        if (!s || s->contains(ATSPI_STATE_EDITABLE)) {
            GError* err = nullptr;
            const gboolean done = atspi_editable_text_set_text_contents(editable, text.toUtf8().constData(), &err);
            if (!ATSPI_OK(err))
                result = AXResult::CannotComplete;
            else
                result = done ? AXResult::Success : AXResult::Failure;
        }
        g_object_unref(editable);
        return result;
    }
    // Without editable text, the text must parse as a number for the value interface: abc gives
    // IllegalArgument, while 3.5 sets the value to 3.5.
    if (AtspiValue* value = atspi_accessible_get_value_iface(m_object)) {
        bool isNumber = false;
        const double v = text.toDouble(&isNumber);
        int result = isNumber ? AXResult::Failure : AXResult::IllegalArgument;
        if (isNumber) {
            GError* err = nullptr;
            const gboolean done = atspi_value_set_current_value(value, v, &err);
            if (!ATSPI_OK(err))
                result = AXResult::CannotComplete;
            else if (done)
                result = AXResult::Success;
        }
        g_object_unref(value);
        return result;
    }
    return AXResult::AttributeUnsupported;
}

QList<ElementPtr> AtspiAccessibilityElement::windows()
{
    QList<ElementPtr> out;
    // Only an application element lists windows; its AXWindow children count, including TopLevel
    // groups renamed by axRole.
    if (m_kind != Kind::Application)
        return out;
    const int n = childCount().value_or(0);
    for (int i = 0; i < n; ++i) {
        auto child = std::static_pointer_cast<AtspiAccessibilityElement>(childAt(i));
        if (!child)
            continue;
        if (child->axRole() == QLatin1String("AXWindow"))
            out.append(child);
    }
    return out;
}

ElementPtr AtspiAccessibilityElement::focusedWindow()
{
    // The first window whose states include active is the focused one; when none has it the result
    // is null.
    for (const ElementPtr& w : windows()) {
        const auto s = static_cast<AtspiAccessibilityElement&>(*w).states();
        if (s && s->contains(ATSPI_STATE_ACTIVE))
            return w;
    }
    return nullptr;
}
