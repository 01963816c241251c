#pragma once
#include "../AccessibleElement.h"

#include <memory>

typedef struct _AtspiAccessible AtspiAccessible;

// One AT-SPI object seen through the AX vocabulary. Elements of one application share a
// flag that is raised when the application stops answering, so a walk over a hung or
// vanished application costs one time-out rather than one per call.
class AtspiAccessibilityElement : public AccessibleElement {
public:
    enum class Kind { Application, TopLevel, Other };
    // Takes over one reference to the object.
    AtspiAccessibilityElement(AtspiAccessible* object, std::shared_ptr<bool> gone, Kind kind = Kind::Other);
    ~AtspiAccessibilityElement() override;

    std::optional<QString> stringAttribute(const QString& name) override;
    std::optional<QRectF> frame() override;
    QStringList actionNames() override;
    std::optional<bool> enabled() override;
    std::optional<int> childCount() override;
    ElementPtr childAt(int index) override;
    int performAction(const QString& action) override;
    int setFocused(bool focused) override;
    int setValue(const QString& text) override;
    ElementPtr focusedWindow() override;
    QList<ElementPtr> windows() override;

private:
    std::optional<int> atspiRole();
    QString axRole();
    // The state set as AT-SPI state numbers; nothing when unreadable.
    std::optional<QList<int>> states();
    std::optional<QString> textContent();
    std::optional<QString> attribute(const char* key);

    AtspiAccessible* m_object;
    std::shared_ptr<bool> m_gone;
    Kind m_kind;
    std::optional<int> m_role;
};
