#pragma once
#include <QAbstractButton>
#include <QImage>

// The captcha picture, 110 x 34, scaled to fit with its proportions kept. It is a button,
// so a click, the keyboard or an accessibility client can ask for a new picture; while
// there is no picture it shows a short word instead.
class CaptchaView : public QAbstractButton {
public:
    explicit CaptchaView(QWidget* parent = nullptr);

    void setImage(const QImage& image);
    // No picture; `word` is drawn in its place (empty: nothing).
    void setWord(const QString& word);
    QImage image() const { return m_image; }
    QString word() const { return m_word; }
    QSize sizeHint() const override { return QSize(110, 34); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
    QString m_word;
};
