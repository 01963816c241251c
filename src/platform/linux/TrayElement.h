/*
 * Holds a role, title, frame, action list and children fixed at construction and answers the
 * accessibility queries from them; only performAction calls out, through the Perform callback.
 */
#pragma once
#include "../AccessibleElement.h"

#include <functional>

// A tray icon, or the bar that holds a process's icons, as an element. What it can do is
// a callback, so the XEmbed and StatusNotifierItem kinds share one shape.
class TrayElement : public AccessibleElement {
public:
    using Perform = std::function<int(const QString& action)>;

    TrayElement(QString role, QString title, std::optional<QRectF> frame = std::nullopt,
                QStringList actions = {}, Perform perform = {}, QList<ElementPtr> children = {})
        : m_role(std::move(role))
        , m_title(std::move(title))
        , m_frame(frame)
        , m_actions(std::move(actions))
        , m_perform(std::move(perform))
        , m_children(std::move(children))
    {
    }

    // Only AXRole and AXTitle are answered; an empty title reads as absent rather than as an empty
    // string.
    std::optional<QString> stringAttribute(const QString& name) override
    {
        if (name == QLatin1String("AXRole"))
            return m_role;
        if (name == QLatin1String("AXTitle") && !m_title.isEmpty())
            return m_title;
        return std::nullopt;
    }
    std::optional<QRectF> frame() override { return m_frame; }
    QStringList actionNames() override { return m_actions; }
    // Always reported as enabled.
    std::optional<bool> enabled() override { return true; }
    std::optional<int> childCount() override { return int(m_children.size()); }
    ElementPtr childAt(int index) override
    {
        // Any index out of range, negative included, gives null.
        return index >= 0 && index < m_children.size() ? m_children.at(index) : nullptr;
    }
    int performAction(const QString& action) override
    {
        // The callback runs only when one was given and the action was listed at construction;
        // otherwise ActionUnsupported comes back without calling out, and the callback's own
        // result is passed back unchanged.
        if (!m_perform || !m_actions.contains(action))
            return AXResult::ActionUnsupported;
        return m_perform(action);
    }

private:
    QString m_role;
    QString m_title;
    std::optional<QRectF> m_frame;
    QStringList m_actions;
    Perform m_perform;
    QList<ElementPtr> m_children;
};
