#pragma once
#include <QLabel>

// A single-line label that shows its text literally (never as markup) and cuts it at
// the tail with "…" when it does not fit. text() and the accessible name stay whole.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text = QString(), QWidget* parent = nullptr);

    // The text as drawn at the current width.
    QString shownText() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
