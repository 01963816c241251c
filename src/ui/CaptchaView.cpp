#include "CaptchaView.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

CaptchaView::CaptchaView(QWidget* parent)
    : QAbstractButton(parent)
{
    setFixedSize(110, 34);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QStringLiteral("验证码图片"));
}

void CaptchaView::setImage(const QImage& image)
{
    m_image = image;
    m_word.clear();
    setAccessibleDescription(QString());
    update();
}

void CaptchaView::setWord(const QString& word)
{
    m_image = QImage();
    m_word = word;
    setAccessibleDescription(word);
    update();
}

void CaptchaView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect r = rect();
    p.fillRect(r, palette().color(QPalette::Base));
    if (!m_image.isNull()) {
        const QSize fitted = m_image.size().scaled(r.size(), Qt::KeepAspectRatio);
        const QRect target(QPoint(r.x() + (r.width() - fitted.width()) / 2, r.y() + (r.height() - fitted.height()) / 2), fitted);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, m_image);
    } else if (!m_word.isEmpty()) {
        QFont f = font();
        f.setPixelSize(11);
        p.setFont(f);
        p.setPen(palette().color(QPalette::PlaceholderText));
        p.drawText(r.adjusted(2, 0, -2, 0), Qt::AlignCenter | Qt::TextWordWrap, m_word);
    }
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(r.adjusted(0, 0, -1, -1));
    if (hasFocus()) {
        QStyleOptionFocusRect opt;
        opt.initFrom(this);
        opt.rect = r.adjusted(2, 2, -2, -2);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &p, this);
    }
}
