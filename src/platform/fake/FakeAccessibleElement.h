#pragma once
#include "../AccessibleElement.h"

#include <QHash>

// A hand-built element: tests fill in the members and read back what was done to it.
class FakeAccessibleElement : public AccessibleElement {
public:
    std::optional<QString> stringAttribute(const QString& name) override
    {
        // The check keeps a missing attribute (nothing) apart from an attribute set to an empty
        // string.
        if (!m_attributes.contains(name))
            return std::nullopt;
        return m_attributes.value(name);
    }
    std::optional<QRectF> frame() override { return m_frame; }
    QStringList actionNames() override { return m_actions; }
    std::optional<bool> enabled() override { return m_enabled; }
    std::optional<int> childCount() override
    {
        if (m_childrenUnreadable)
            return std::nullopt;
        return int(m_children.size());
    }
    ElementPtr childAt(int index) override
    {
        // Indexes out of range give a null element, as unreadable children do.
        if (m_childrenUnreadable || index < 0 || index >= m_children.size())
            return nullptr;
        return m_children.at(index);
    }
    int performAction(const QString& action) override
    {
        m_performed.append(action);
        return m_actionResult;
    }
    int setFocused(bool focused) override
    {
        m_focusRequests.append(focused);
        // Focusing always reports success; only the request is recorded.
        return AXResult::Success;
    }
    int setValue(const QString& text) override
    {
        // Only a successful set changes AXValue, so a later stringAttribute("AXValue") shows the
        // new text; the attempt is recorded either way.
        if (m_setValueResult == AXResult::Success)
            m_attributes.insert(QStringLiteral("AXValue"), text);
        m_valuesSet.append(text);
        return m_setValueResult;
    }
    ElementPtr focusedWindow() override { return m_focusedWindow; }
    QList<ElementPtr> windows() override { return m_windows; }
    ElementPtr extrasMenuBar() override { return m_extrasMenuBar; }

    // Builds a child with a role (and a title, when given) and appends it.
    std::shared_ptr<FakeAccessibleElement> addChild(const QString& role, const QString& title = {})
    {
        auto c = std::make_shared<FakeAccessibleElement>();
        // An empty role or title leaves that attribute absent, so stringAttribute() gives nothing
        // for it rather than an empty string.
        if (!role.isEmpty())
            c->m_attributes.insert(QStringLiteral("AXRole"), role);
        if (!title.isEmpty())
            c->m_attributes.insert(QStringLiteral("AXTitle"), title);
        m_children.append(c);
        return c;
    }

    QHash<QString, QString> m_attributes;
    std::optional<QRectF> m_frame;
    QStringList m_actions;
    std::optional<bool> m_enabled;
    QList<ElementPtr> m_children;
    bool m_childrenUnreadable = false;
    // Returned by performAction() and setValue(); set a failure code to make those calls fail.
    int m_actionResult = AXResult::Success;
    int m_setValueResult = AXResult::Success;
    ElementPtr m_focusedWindow;
    QList<ElementPtr> m_windows;
    ElementPtr m_extrasMenuBar;

    QStringList m_performed;
    QList<bool> m_focusRequests;
    QStringList m_valuesSet;
};
