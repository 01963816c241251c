#pragma once
#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QScrollArea;
class QWidget;

// The look the home window's views share: its colours and text sizes (pixels, one per
// point), so the tabs, cards and rows stay alike.
namespace HomeStyle {

QColor accent();
QColor green();
QColor red();
QColor orange();
// Text colours a step and two steps quieter than the normal label colour.
QColor secondary();
QColor tertiary();
QColor sidebarBackground();

// The widget's font at `size` pixels, with the given weight.
QFont font(const QWidget* w, qreal size, QFont::Weight weight = QFont::Normal);
// A plain-text label (what it shows is never read as markup).
QLabel* label(const QString& text, qreal size, QWidget* parent, QFont::Weight weight = QFont::Normal);
void setTextColor(QWidget* w, const QColor& color);
// A flat button whose title is coloured, like a link.
void makeBorderless(QWidget* button, const QColor& color = QColor());
// The sidebar's small buttons: frameless and left-aligned.
void makeSideButton(QWidget* button);
// A frameless, vertically scrolling view whose document fills its width.
QScrollArea* scroller(QWidget* document, QWidget* parent);

} // namespace HomeStyle
