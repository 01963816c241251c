/*
 * Keeps the director's dark-mode choice in the user defaults and turns it into a palette: the
 * application's own for light, a fixed dark one otherwise. apply() sets that palette on a window.
 */
#include "DirectorTheme.h"

#include "DirectorKeys.h"
#include "platform/Platform.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

namespace DirectorTheme {

bool stored()
{
    Defaults& d = Platform::get().defaults();
    // The first read stores false, so the key exists from then on.
    if (!d.contains(DirectorKeys::kDark))
        d.setValue(DirectorKeys::kDark, false);
    return d.boolOr(DirectorKeys::kDark, false);
}

bool toggle()
{
    // Flips the stored value and returns the new one: a stored false becomes true.
    const bool dark = !stored();
    Platform::get().defaults().setValue(DirectorKeys::kDark, dark);
    return dark;
}

QPalette palette(bool dark)
{
    // Light uses the application's palette as it is, so only the dark colors are defined here.
    if (!dark)
        return QApplication::palette();
    QPalette p;
    const QColor window(0x26, 0x27, 0x2b), base(0x1e, 0x1f, 0x22), text(0xe8, 0xe8, 0xea), mid(0x3a, 0x3b, 0x40);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, mid);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x8a, 0x8b, 0x90));
    p.setColor(QPalette::Highlight, QColor(0x2f, 0x6f, 0xd6));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Light, mid.lighter(130));
    p.setColor(QPalette::Mid, mid);
    p.setColor(QPalette::Dark, base.darker(120));
    // Text in all three roles turns gray when disabled, so disabled controls stay distinguishable
    // on the dark background.
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x70, 0x70, 0x75));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x70, 0x70, 0x75));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x70, 0x70, 0x75));
    return p;
}

void apply(QWidget* window, bool dark)
{
    window->setPalette(palette(dark));
    // Without autofill, the window's background would not be painted with the palette's Window
    // color.
    window->setAutoFillBackground(true);
}

} // namespace DirectorTheme
