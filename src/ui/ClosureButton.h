#pragma once
#include <QPushButton>
#include <functional>

// A push button that runs one stored callback when clicked. Callbacks that reach a
// window hold it weakly (QPointer), since the button may outlive a closing window's work.
class ClosureButton : public QPushButton {
public:
    explicit ClosureButton(const QString& title, std::function<void()> handler = {}, QWidget* parent = nullptr);

    std::function<void()> handler;
    // Runs the handler, if any; what a click does.
    void fire();
};
