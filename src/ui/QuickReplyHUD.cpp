/*
 * Shows a centred, non-activating panel listing up to kMaxPhrases phrases, each with its digit
 * key, and removes it on request. show and hide post build or remove to the main thread through
 * onMain. A QPointer guards each call, so work queued before the HUD is destroyed does nothing.
 * build first removes any existing panel, sizes a new one with panelSize, fills a rounded card
 * with a header and one row per phrase, and centres it. m_panel is the only reference kept, and
 * the destructor deletes it.
 */
#include "QuickReplyHUD.h"

#include "ElidedLabel.h"
#include "NonActivatingWindow.h"
#include "OverlayFont.h"
#include "QuickReplyOrder.h"
#include "RoundedCard.h"
#include "core/Dispatch.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QVBoxLayout>

namespace {
constexpr qreal kRadius = 14.0;
const QColor kBackground = QColor::fromRgbF(0.1f, 0.1f, 0.1f, 0.96f);
const QColor kBorder = QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.12f);
const QColor kHeader = QColor::fromRgbF(0.7f, 0.7f, 0.7f);
const QColor kDigit = QColor::fromRgbF(0.45f, 0.75f, 1.0f);
// Heights that add up to the panel's: 14 + 18 + n × (8 + 21) + 14 = 46 + 29 n.
constexpr int kHeaderHeight = 18;
constexpr int kPhraseHeight = 21;

ElidedLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* l = new ElidedLabel(text, parent);
    l->setFont(font);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    return l;
}
} // namespace

QuickReplyHUD::QuickReplyHUD(QObject* parent) : QObject(parent) {}

QuickReplyHUD::~QuickReplyHUD()
{
    delete m_panel;
}

void QuickReplyHUD::show(const QStringList& phrases)
{
    QPointer<QuickReplyHUD> self(this);
    onMain([self, phrases] {
        if (self)
            self->build(phrases);
    });
}

void QuickReplyHUD::hide()
{
    QPointer<QuickReplyHUD> self(this);
    onMain([self] {
        if (self)
            self->remove();
    });
}

QSize QuickReplyHUD::panelSize(int phraseCount)
{
    // Zero phrases still get one row's height, for the empty-list header. For example, 0 phrases
    // give 75, 3 give 3 × 29 + 46 = 133, and 15 are capped at 10 rows for 336.
    const int rows = qBound(1, phraseCount, kMaxPhrases);
    return {kWidth, rows * kRowHeight + kChromeHeight};
}

void QuickReplyHUD::remove()
{
    if (!m_panel)
        return;
    m_panel->hide();
    // Deletion is deferred to the event loop. Clearing m_panel makes a repeated remove return
    // early.
    m_panel->deleteLater();
    m_panel = nullptr;
}

void QuickReplyHUD::build(const QStringList& phrases)
{
    remove();
    // Keeps only the first kMaxPhrases entries. A shorter list is kept whole.
    const QStringList shown = phrases.mid(0, kMaxPhrases);
    const QSize size = panelSize(int(shown.size()));

    auto* panel = new NonActivatingWindow;
    panel->setWindowTitle(QStringLiteral("TaviMac Quick Replies"));
    panel->setCornerRadius(kRadius);
    panel->setFixedSize(size);
    auto* card = new RoundedCard(kRadius, kBackground, kBorder, 0.5, panel);
    card->setGeometry(QRect(QPoint(0, 0), size));

    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(18, 14, 18, 14);
    stack->setSpacing(8);
    stack->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // An empty list gets a hint header and no rows.
    const QString header = shown.isEmpty() ? QStringLiteral("还没有常用语 · 菜单「💬 常用语」里添加")
                                           : QStringLiteral("常用语 · 按数字键直接输入");
    ElidedLabel* head = label(header, overlayFont(12, QFont::Medium), kHeader, card);
    head->setObjectName(QStringLiteral("header"));
    head->setFixedHeight(kHeaderHeight);
    stack->addWidget(head);

    for (int i = 0; i < shown.size(); ++i) {
        auto* row = new QWidget(card);
        row->setFixedHeight(kPhraseHeight);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(12);
        ElidedLabel* digit = label(QuickReplyOrder::digitLabel(i), overlayFont(15, QFont::Bold), kDigit, row);
        digit->setObjectName(QStringLiteral("digit"));
        digit->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        // The digit column is one '0' glyph wide plus 2 pixels, giving every row the same digit
        // column width.
        digit->setFixedWidth(digit->fontMetrics().horizontalAdvance(QStringLiteral("0")) + 2);
        ElidedLabel* phrase = label(shown.at(i), overlayFont(15), Qt::white, row);
        phrase->setObjectName(QStringLiteral("phrase"));
        line->addWidget(digit);
        // Stretch factor 1 hands the phrase all the remaining row width.
        line->addWidget(phrase, 1);
        stack->addWidget(row);
    }

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect avail = screen->availableGeometry();
        const QPoint centre(avail.x() + avail.width() / 2, avail.y() + avail.height() / 2);
        // Subtracts half the panel size from the centre of the available area. For example, a
        // 1920×1040 area at the origin and a 480×133 panel give (720, 454).
        panel->move(centre.x() - size.width() / 2, centre.y() - size.height() / 2);
    }
    m_panel = panel;
    panel->orderFront();
}
