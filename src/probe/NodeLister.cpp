#include "NodeLister.h"
#include "ElementPath.h"

#include <QJsonArray>
#include <QSet>
#include <QTextBoundaryFinder>

namespace {
const QStringList kLabelAttributes = {
    QStringLiteral("AXTitle"), QStringLiteral("AXDescription"), QStringLiteral("AXLabel"),
    QStringLiteral("AXValue"), QStringLiteral("AXHelp"), QStringLiteral("AXPlaceholderValue"),
};

const QSet<QString> kInteractiveRoles = {
    QStringLiteral("AXButton"), QStringLiteral("AXMenuItem"), QStringLiteral("AXMenuBarItem"),
    QStringLiteral("AXCheckBox"), QStringLiteral("AXRadioButton"), QStringLiteral("AXPopUpButton"),
    QStringLiteral("AXTextField"), QStringLiteral("AXTextArea"), QStringLiteral("AXComboBox"),
    QStringLiteral("AXSlider"), QStringLiteral("AXTab"), QStringLiteral("AXLink"),
    QStringLiteral("AXSegmentedControl"), QStringLiteral("AXDisclosureTriangle"), QStringLiteral("AXStepper"),
    QStringLiteral("AXSearchField"), QStringLiteral("AXIncrementor"), QStringLiteral("AXCell"),
    QStringLiteral("AXRow"),
};
} // namespace

QString NodeLister::cut(const QString& text, int max)
{
    // Cut between grapheme clusters so an emoji or a combining mark is never split.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int n = 0;
    qsizetype pos = 0;
    while (n < max) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        pos = next;
        ++n;
    }
    return pos >= text.size() ? text : text.left(pos);
}

QJsonValue NodeLister::label(AccessibleElement& element)
{
    for (const QString& name : kLabelAttributes) {
        const auto v = element.stringAttribute(name);
        if (v && !v->isEmpty())
            return cut(*v, MaxLabelLength);
    }
    return QJsonValue::Null;
}

QString NodeLister::role(AccessibleElement& element)
{
    const auto r = element.stringAttribute(QStringLiteral("AXRole"));
    return r && !r->isEmpty() ? *r : QStringLiteral("?");
}

bool NodeLister::isInteractive(const QString& role, const QStringList& actions)
{
    return actions.contains(QStringLiteral("AXPress")) || kInteractiveRoles.contains(role);
}

QJsonObject NodeLister::list(const ElementPtr& element, const QString& path, int depth)
{
    ++m_count;
    QJsonObject node;
    node.insert(QStringLiteral("path"), path);
    const QString r = role(*element);
    node.insert(QStringLiteral("role"), r);
    node.insert(QStringLiteral("label"), label(*element));
    if (const auto sub = element->stringAttribute(QStringLiteral("AXSubrole")))
        node.insert(QStringLiteral("subrole"), *sub);
    if (const auto f = element->frame()) {
        node.insert(QStringLiteral("frame"), QJsonObject{
            {QStringLiteral("x"), f->x()}, {QStringLiteral("y"), f->y()},
            {QStringLiteral("w"), f->width()}, {QStringLiteral("h"), f->height()}});
    }
    const QStringList actions = element->actionNames();
    if (!actions.isEmpty())
        node.insert(QStringLiteral("actions"), QJsonArray::fromStringList(actions));
    if (isInteractive(r, actions))
        node.insert(QStringLiteral("interactive"), true);
    if (const auto en = element->enabled())
        node.insert(QStringLiteral("enabled"), *en);

    if (depth >= MaxDepth || full())
        return node;
    QJsonArray children;
    const int n = element->childCount().value_or(0);
    for (int i = 0; i < n; ++i) {
        if (full())
            break;
        // A child that vanished since the count was read is left out; the others keep
        // their indices so their paths still address them.
        const ElementPtr child = element->childAt(i);
        if (!child)
            continue;
        children.append(list(child, ElementPath::childPath(path, i), depth + 1));
    }
    if (!children.isEmpty())
        node.insert(QStringLiteral("children"), children);
    return node;
}
