#include "ClosureButton.h"

ClosureButton::ClosureButton(const QString& title, std::function<void()> handler_, QWidget* parent)
    : QPushButton(title, parent)
    , handler(std::move(handler_))
{
    connect(this, &QPushButton::clicked, this, [this] { fire(); });
}

void ClosureButton::fire()
{
    // A copy: the handler may replace itself or close the window that owns this button.
    if (std::function<void()> h = handler)
        h();
}
