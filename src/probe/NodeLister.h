#pragma once
#include <platform/AccessibleElement.h>

#include <QJsonObject>
#include <QJsonValue>

// Turns an accessibility subtree into node dictionaries, within fixed depth and node
// limits shared across one listing.
class NodeLister {
public:
    static constexpr int MaxDepth = 18;
    static constexpr int MaxNodes = 1200;
    static constexpr int MaxLabelLength = 80;

    QJsonObject list(const ElementPtr& element, const QString& path, int depth);
    int count() const { return m_count; }
    bool full() const { return m_count >= MaxNodes; }

    // The first non-empty naming attribute cut to 80 characters; null when none.
    static QJsonValue label(AccessibleElement& element);
    // The role, or "?".
    static QString role(AccessibleElement& element);
    static bool isInteractive(const QString& role, const QStringList& actions);
    // The first `max` user-perceived characters.
    static QString cut(const QString& text, int max);

private:
    int m_count = 0;
};
