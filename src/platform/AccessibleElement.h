#pragma once
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class AccessibleElement;
using ElementPtr = std::shared_ptr<AccessibleElement>;

// Result codes of element operations. The values are the ones callers of the probe
// already know from the other desktop, so scripts can compare them across platforms.
namespace AXResult {
constexpr int Success = 0;
constexpr int Failure = -25200;
constexpr int IllegalArgument = -25201;
constexpr int InvalidElement = -25202;
constexpr int CannotComplete = -25204;
constexpr int AttributeUnsupported = -25205;
constexpr int ActionUnsupported = -25206;
} // namespace AXResult

// One node of another application's accessibility tree. Attribute and action names are
// the AX names ("AXTitle", "AXPress"...); the platform maps them to what it has.
class AccessibleElement {
public:
    virtual ~AccessibleElement() = default;
    // A string attribute ("AXRole", "AXSubrole", "AXTitle", "AXDescription", "AXLabel",
    // "AXValue", "AXHelp", "AXPlaceholderValue"); nothing when not readable.
    virtual std::optional<QString> stringAttribute(const QString& name) { (void)name; return std::nullopt; }
    // Screen rectangle (top-left origin); nothing when position or size is not readable.
    virtual std::optional<QRectF> frame() { return std::nullopt; }
    // Empty when the element has no actions.
    virtual QStringList actionNames() { return {}; }
    // Nothing when "AXEnabled" is not readable.
    virtual std::optional<bool> enabled() { return std::nullopt; }
    // Nothing when the children cannot be read.
    virtual std::optional<int> childCount() { return std::nullopt; }
    // Null when the index is out of range or the child cannot be read.
    virtual ElementPtr childAt(int index) { (void)index; return nullptr; }
    // AXResult code.
    virtual int performAction(const QString& action) { (void)action; return AXResult::ActionUnsupported; }
    // AXResult code.
    virtual int setFocused(bool focused) { (void)focused; return AXResult::AttributeUnsupported; }
    // AXResult code; AttributeUnsupported for elements that take no text.
    virtual int setValue(const QString& text) { (void)text; return AXResult::AttributeUnsupported; }

    // Only application elements have these. Null / empty when there is none.
    virtual ElementPtr focusedWindow() { return nullptr; }
    virtual QList<ElementPtr> windows() { return {}; }
    virtual ElementPtr extrasMenuBar() { return nullptr; }
};
