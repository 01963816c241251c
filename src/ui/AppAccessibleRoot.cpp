#include "AppAccessibleRoot.h"

#include <QApplication>
#include <QWidget>
#include <QWindow>

namespace {
QAccessibleInterface* rootFactory(const QString&, QObject* object)
{
    if (object && object == qApp)
        return new AppAccessibleRoot;
    return nullptr;
}
} // namespace

void AppAccessibleRoot::install()
{
    QAccessible::installFactory(rootFactory);
}

bool AppAccessibleRoot::isValid() const
{
    return qApp != nullptr;
}

QObject* AppAccessibleRoot::object() const
{
    return qApp;
}

QList<QAccessibleInterface*> AppAccessibleRoot::children() const
{
    QList<QAccessibleInterface*> out;
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
        if (w->type() == Qt::Desktop || !w->isVisible())
            continue;
        // A widget's window answers for the widget, as Qt's own node does.
        if (QAccessibleInterface* node = w->accessibleRoot(); node && node->object())
            out.append(node);
    }
    return out;
}

QAccessibleInterface* AppAccessibleRoot::focusChild() const
{
    if (QWidget* focus = QApplication::focusWidget())
        return QAccessible::queryAccessibleInterface(focus->window());
    return nullptr;
}

QAccessibleInterface* AppAccessibleRoot::childAt(int x, int y) const
{
    for (QAccessibleInterface* c : children())
        if (c->rect().contains(x, y))
            return c;
    return nullptr;
}

QAccessibleInterface* AppAccessibleRoot::child(int index) const
{
    return children().value(index);
}

int AppAccessibleRoot::childCount() const
{
    return int(children().size());
}

int AppAccessibleRoot::indexOfChild(const QAccessibleInterface* child) const
{
    return int(children().indexOf(const_cast<QAccessibleInterface*>(child)));
}

QString AppAccessibleRoot::text(QAccessible::Text t) const
{
    if (t == QAccessible::Name)
        return QCoreApplication::applicationName();
    return {};
}
