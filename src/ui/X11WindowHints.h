#pragma once
#include <QWidget>

// Hints to the X window manager for our floating panels. Each does nothing when Qt does
// not run on X11.
namespace X11WindowHints {

// Whether a compositing manager draws translucent windows on this X screen. Without
// one, transparent corners show as black, so a rounded panel must be cut to its shape.
// True when there is no X display (nothing to cut).
bool compositing();

// Keeps the window out of task bars and pagers. Only valid before the window is mapped;
// window managers drop the state when a window is withdrawn, so set it on every show.
void skipTaskbar(WId window);

} // namespace X11WindowHints
