#pragma once
#include <QPoint>

// Synthetic mouse clicks in global screen coordinates (top-left origin).
class MouseSynth {
public:
    virtual ~MouseSynth() = default;
    // False when unsupported.
    virtual bool click(QPoint global, int button = 1, int count = 1) { (void)global; (void)button; (void)count; return false; }
};
