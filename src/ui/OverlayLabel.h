#pragma once
#include <QColor>
#include <QFont>
#include <QString>
#include <QTextLayout>
#include <QVector>
#include <QWidget>

// A wrapping text view with a colour per character, measured the way the overlay sizes
// its card: the height of the text laid out at the preferred width.
class OverlayLabel : public QWidget {
    Q_OBJECT
public:
    explicit OverlayLabel(QWidget* parent = nullptr);

    void setLabelFont(const QFont& font);
    void setPreferredWidth(int width);
    // One colour for the whole text.
    void setText(const QString& text, const QColor& color);
    // colors[i] is the colour of text[i] (UTF-16 units); missing entries use `fallback`.
    void setColoredText(const QString& text, const QVector<QColor>& colors, const QColor& fallback);
    void clear();

    const QString& text() const { return m_text; }
    QColor colorAt(int index) const;
    int preferredWidth() const { return m_preferredWidth; }
    // Height of the laid-out text at the preferred width, in fractional points.
    qreal intrinsicHeight() const;

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal layoutText(QTextLayout& layout, qreal width) const;

    QFont m_font;
    QString m_text;
    QVector<QColor> m_colors;
    QColor m_fallback = Qt::white;
    int m_preferredWidth = 564;
};
