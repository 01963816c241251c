#pragma once
#include <functional>

// "Bring the running copy forward": posted by a second launch, received by the first.
class ActivationSignal {
public:
    virtual ~ActivationSignal() = default;
    // False when it could not be posted.
    virtual bool post() { return false; }
    // False when unsupported; the handler runs on the main thread.
    virtual bool listen(std::function<void()> handler) { (void)handler; return false; }
};
