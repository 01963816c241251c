#pragma once
#include <QFont>

// The overlay's type: sizes are in points of the layout (logical pixels), and the
// families cover Chinese first so no glyph falls back to a box.
QFont overlayFont(int pixelSize, QFont::Weight weight = QFont::Normal);
