#pragma once
#include <platform/AccessibleElement.h>

#include <optional>

// Elements addressed by child indices joined with ".", starting at an application.
class ElementPath {
public:
    // Empty and non-numeric parts are skipped; null when an index is out of range or a
    // step's children cannot be read.
    static ElementPtr elementAt(const ElementPtr& application, const QString& path);
    // The element's screen frame, or nothing.
    static std::optional<QRectF> axFrame(const ElementPtr& element);
    // The path of child i under parent.
    static QString childPath(const QString& parent, int index);
};
