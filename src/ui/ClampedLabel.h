#pragma once
#include <QWidget>

// Plain text wrapped to the width and cut after a number of lines, the last one shown
// ends in "…" when text remains. The accessible name carries the whole text.
class ClampedLabel : public QWidget {
    Q_OBJECT
public:
    ClampedLabel(const QString& text, int maxLines, int preferredWidth, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    // The lines as drawn at the current width.
    QStringList shownLines() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Line {
        QString text;
        qreal y = 0;
    };
    QList<Line> layoutLines(int width, qreal* height) const;

    QString m_text;
    int m_maxLines;
    int m_preferredWidth;
    // Layouts asks for the height at a few widths many times over: the last one is kept.
    mutable int m_cachedWidth = -1;
    mutable QList<Line> m_cachedLines;
    mutable qreal m_cachedHeight = 0;
};
