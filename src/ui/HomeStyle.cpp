/*
 * Shared colours, fonts and widget setup for the home window's views. Colours and fonts are
 * returned by value, so callers may alter them freely; the other helpers adjust or create widgets
 * in place.
 */
#include "HomeStyle.h"

#include <QPushButton>
#include <QLabel>
#include <QPalette>
#include <QScrollArea>

namespace HomeStyle {

QColor accent() { return QColor(0, 122, 255); }
QColor green() { return QColor(0x1f, 0x9d, 0x3a); }
QColor red() { return QColor(0xd7, 0x26, 0x1e); }
QColor orange() { return QColor(0xd9, 0x7a, 0x00); }
// Black at alpha 128 and 66 of 255, so the quieter text takes on whatever background lies beneath
// it.
QColor secondary() { return QColor(0, 0, 0, 128); }
QColor tertiary() { return QColor(0, 0, 0, 66); }
QColor sidebarBackground() { return QColor::fromRgbF(0.96f, 0.96f, 0.96f); }

QFont font(const QWidget* w, qreal size, QFont::Weight weight)
{
    QFont f = w ? w->font() : QFont();
    // Rounded and held at least 1, because a pixel size must be positive: 0.4 rounds to 0 and
    // becomes 1.
    f.setPixelSize(qMax(1, qRound(size)));
    f.setWeight(weight);
    return f;
}

QLabel* label(const QString& text, qreal size, QWidget* parent, QFont::Weight weight)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font(parent, size, weight));
    return l;
}

void setTextColor(QWidget* w, const QColor& color)
{
    // All three text roles are set, so the colour shows whether the widget paints with WindowText
    // (labels), ButtonText (buttons) or Text (edits).
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::ButtonText, color);
    pal.setColor(QPalette::Text, color);
    w->setPalette(pal);
}

void makeBorderless(QWidget* button, const QColor& color)
{
    auto* b = qobject_cast<QPushButton*>(button);
    if (!b)
        return;
    // Flat with a coloured title: no style sheet, since lists hold many of these.
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    // An invalid colour, the default, keeps the palette's own text colour.
    if (color.isValid())
        setTextColor(b, color);
}

void makeSideButton(QWidget* button)
{
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 2px 4px; text-align: left; }"));
}

QScrollArea* scroller(QWidget* document, QWidget* parent)
{
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Neither the viewport nor the document fills its background, so the window's background shows
    // behind the scrolled content.
    area->viewport()->setAutoFillBackground(false);
    document->setAutoFillBackground(false);
    area->setWidget(document);
    return area;
}

} // namespace HomeStyle
