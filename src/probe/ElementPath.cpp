#include "ElementPath.h"
#include "ProbeArgs.h"

ElementPtr ElementPath::elementAt(const ElementPtr& application, const QString& path)
{
    ElementPtr current = application;
    if (!current)
        return nullptr;
    for (const QString& part : path.split(u'.', Qt::SkipEmptyParts)) {
        const auto index = ProbeArgs::parseInteger(part);
        if (!index)
            continue;
        const auto count = current->childCount();
        if (!count || *index < 0 || *index >= *count)
            return nullptr;
        current = current->childAt(int(*index));
        if (!current)
            return nullptr;
    }
    return current;
}

std::optional<QRectF> ElementPath::axFrame(const ElementPtr& element)
{
    if (!element)
        return std::nullopt;
    return element->frame();
}

QString ElementPath::childPath(const QString& parent, int index)
{
    return parent.isEmpty() ? QString::number(index) : parent + u'.' + QString::number(index);
}
