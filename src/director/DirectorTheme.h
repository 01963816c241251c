#pragma once

class QPalette;
class QWidget;

// The director window's light and dark looks, kept under "tavi_director_dark".
namespace DirectorTheme {
// The stored choice; an absent key is written as false first.
bool stored();
// Flips the stored choice and returns the new one.
bool toggle();
QPalette palette(bool dark);
// Colours the window and everything in it.
void apply(QWidget* window, bool dark);
} // namespace DirectorTheme
