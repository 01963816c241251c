/*
 * Drives the floating overlay through its states: preparing, recording, draft perfecting,
 * streaming polish, processing, result and hidden. Public calls can come from any thread; they
 * only queue the matching do* method onto this object's thread. Each do* sizes the card through
 * layout, which also deletes stray subviews and clears live state, then positions views with
 * place(). The waveform, progress bar, recording bar and text label are created once and only
 * hidden between states, while other labels and any scroll area are rebuilt. The live states keep
 * their views across updates through m_liveActive, so repeated draft updates only change text and
 * size.
 */
#include "OverlayController.h"

#include "OverlayCard.h"
#include "OverlayFont.h"
#include "OverlayLabel.h"
#include "OverlayPanel.h"
#include "ProgressBar.h"
#include "RecCapBar.h"
#include "WaveformView.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>

namespace {
const QColor kRecHint = QColor::fromRgbF(0.45f, 0.75f, 1.0f);
const QColor kWarn = QColor::fromRgbF(1.0f, 0.42f, 0.38f);
const QColor kLiveBlue = QColor::fromRgbF(0.42f, 0.6f, 1.0f);
const QColor kGrey = QColor::fromRgbF(0.5f, 0.5f, 0.5f);
const QColor kPreparing = QColor::fromRgbF(0.82f, 0.82f, 0.82f);
const QColor kProcessing = QColor::fromRgbF(0.75f, 0.75f, 0.75f);

constexpr int kBottomGap = 56;
constexpr int kWideWidth = 600;
// kTextWidth is kWideWidth minus an 18 px margin on each side. kTextChrome is the card height
// beyond the text: 28 px below it for the hint row and 14 px above.
constexpr int kTextWidth = 564;
constexpr int kTextChrome = 14 + 28;
constexpr int kScrollerWidth = 8;
constexpr int kLevelIntervalMs = 40;
constexpr int kFadeChars = 5;

const QString kPerfectingHint = QStringLiteral("✨ 识别润色中…");

double clamp01(double v)
{
    // NaN maps to 0, so a bad fraction leaves the bar empty instead of reaching std::clamp.
    return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
}

QString warnText(int secsLeft)
{
    // A negative count is shown as 0.
    return QStringLiteral("⏳ 还剩 ") + QString::number(std::max(0, secsLeft)) + QStringLiteral("s，说完即停");
}

void setLabelColor(QLabel* label, const QColor& color)
{
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
}

// The newest characters fade from white to blue so the eye finds where the text grows.
QVector<QColor> polishColors(const QString& text)
{
    // Colours are assigned per grapheme cluster, so an emoji or combining sequence gets one colour
    // across all its code units. For the last five clusters d runs 4..0 and t = (5-d)/5 runs
    // 0.2..1.0. The newest cluster gets (0.35, 0.6, 1.0); the fifth from the end gets (0.87, 0.92,
    // 1.0).
    QVector<int> starts;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // The loop ends when the finder returns -1 or reaches the end of the text.
    for (qsizetype pos = 0; pos >= 0 && pos < text.size(); pos = finder.toNextBoundary())
        starts.append(int(pos));
    QVector<QColor> colors(text.size(), Qt::white);
    const int n = starts.size();
    for (int k = std::max(0, n - kFadeChars); k < n; ++k) {
        const int d = n - 1 - k;
        const float t = float(kFadeChars - d) / kFadeChars;
        const QColor c = QColor::fromRgbF(1.0f - 0.65f * t, 1.0f - 0.4f * t, 1.0f);
        const int end = k + 1 < n ? starts[k + 1] : int(text.size());
        for (int i = starts[k]; i < end; ++i)
            colors[i] = c;
    }
    return colors;
}
} // namespace

OverlayController::OverlayController(QObject* parent) : QObject(parent)
{
    m_levelTimer.setInterval(kLevelIntervalMs);
    // Pushes one level every 40 ms, or 0 when no provider is set, so the waveform keeps scrolling.
    connect(&m_levelTimer, &QTimer::timeout, this, [this] {
        if (m_wave)
            m_wave->push(m_levelProvider ? m_levelProvider() : 0.0f);
    });
}

OverlayController::~OverlayController()
{
    m_levelTimer.stop();
    // The panel is created without a parent, so it must be deleted here; the card and its subviews
    // go with it.
    delete m_panel;
}

OverlayCard* OverlayController::card() const
{
    return m_panel ? m_panel->card() : nullptr;
}

int OverlayController::maxTextHeight()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    // With no screen the cap is 500; otherwise it is the available height minus 200, but at least
    // 240 (for example 1040 gives 840).
    if (!screen)
        return 500;
    return std::max(screen->availableGeometry().height() - 200, 240);
}

// ---- public, any thread -------------------------------------------------------------

void OverlayController::post(std::function<void()> work)
{
    // The call is queued even from this object's thread, so a do* never runs inside the caller's
    // stack and all calls run in the order they were posted.
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void OverlayController::showPreparing(const QString& text)
{
    post([this, text] { doShowPreparing(text); });
}

void OverlayController::showRecording(LevelProvider level, const QString& hint)
{
    // mutable lets the queued lambda move the provider into doShowRecording instead of copying it.
    post([this, level = std::move(level), hint]() mutable { doShowRecording(std::move(level), hint); });
}

void OverlayController::updateRecordingProgress(double fraction, int secsLeft)
{
    post([this, fraction, secsLeft] { doUpdateRecordingProgress(fraction, secsLeft); });
}

void OverlayController::showSttPerfecting(const QString& draft, double fraction)
{
    post([this, draft, fraction] { doShowSttPerfecting(draft, fraction); });
}

void OverlayController::showProcessing(const QString& text)
{
    post([this, text] { doShowProcessing(text); });
}

void OverlayController::showPolishStream(const QString& text, const QString& hintText)
{
    post([this, text, hintText] { doShowPolishStream(text, hintText); });
}

void OverlayController::showResult(const QString& text, const QString& prefix, const QString& hintText, bool glow)
{
    post([this, text, prefix, hintText, glow] { doShowResult(text, prefix, hintText, glow); });
}

void OverlayController::hide()
{
    post([this] { doHide(); });
}

// ---- common steps, main thread ------------------------------------------------------

void OverlayController::ensurePanel()
{
    if (m_panel)
        return;
    // Created on first use; every do* reaches this check, directly or through reset or layout,
    // before it touches the panel.
    m_panel = new OverlayPanel;
    OverlayCard* c = m_panel->card();
    connect(c, &OverlayCard::clicked, this, &OverlayController::cardClicked);
    m_wave = new WaveformView(c);
    m_prog = new ProgressBar(c);
    m_recBar = new RecCapBar(c);
    m_label = new OverlayLabel(c);
    // The four reused widgets start hidden; removeAllSubviews recognises them, hides them and does
    // not delete them.
    for (QWidget* w : std::initializer_list<QWidget*>{m_wave, m_prog, m_recBar, m_label})
        w->hide();
}

bool OverlayController::isOnCard(const QWidget* view) const
{
    // isVisibleTo(card) means the view has not been hidden, which is how the live states tell
    // whether the bar is already placed.
    return view && card() && view->isVisibleTo(card());
}

void OverlayController::place(QWidget* view, double x, double y, double width, double height)
{
    // Frames are given with the origin at the card's bottom left.
    const int cardHeight = card()->height();
    // y counts up from the card's bottom. For example, a card 66 high with y=40 and height 16
    // gives a top of 10.
    view->setGeometry(int(std::lround(x)), int(std::lround(cardHeight - y - height)), int(std::lround(width)),
                      int(std::lround(height)));
    view->show();
}

void OverlayController::removeAllSubviews()
{
    OverlayCard* c = card();
    // The label is taken back and reparented to the card before the scroll area is deleted;
    // otherwise it would be destroyed along with it.
    if (m_scroll) {
        if (m_scroll->widget() == m_label)
            m_scroll->takeWidget();
        m_label->setParent(c);
        delete m_scroll;
    }
    m_scroll = nullptr;
    // The child list is copied before any deletion. The deleted labels include the hint labels
    // held through QPointer, which then read as null.
    const auto children = c->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* w : children) {
        if (w == m_wave || w == m_prog || w == m_recBar || w == m_label)
            w->hide();
        else
            delete w;
    }
}

void OverlayController::layout(int width, int height)
{
    ensurePanel();
    m_panel->setContentSize(width, height, kBottomGap);
    removeAllSubviews();
    // Clearing the live flag makes the next renderLive rebuild its layout from scratch.
    m_liveActive = false;
    m_liveHintLabel = nullptr;
    m_recWarnHint.clear();
}

void OverlayController::reset()
{
    ensurePanel();
    card()->setNormalBorder();
    m_levelTimer.stop();
    // reset leaves the layout alone; it only stops the glow, the level feed and the progress bar.
    m_prog->reset();
}

void OverlayController::bringToFront()
{
    m_panel->orderFront();
}

QLabel* OverlayController::addLabel(const QString& text, const QFont& font, const QColor& color, Qt::Alignment align)
{
    auto* l = new QLabel(text, card());
    l->setFont(font);
    setLabelColor(l, color);
    l->setAlignment(align | Qt::AlignVCenter);
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Plain text keeps recognised text from being read as rich text, and mouse transparency lets
    // clicks reach the card.
    l->setTextFormat(Qt::PlainText);
    return l;
}

// ---- states -------------------------------------------------------------------------

void OverlayController::doShowPreparing(const QString& text)
{
    reset();
    layout(280, 66);
    place(addLabel(text, overlayFont(13, QFont::Medium), kPreparing, Qt::AlignHCenter), 14, 24, 252, 18);
    m_recHintLabel = nullptr;
    m_label->clear();
    // Come up fully drawn: invisible until the new content has been painted once.
    m_panel->setWindowOpacity(0.0);
    bringToFront();
    m_panel->repaint();
    QPointer<OverlayPanel> panel = m_panel;
    QMetaObject::invokeMethod(
        this,
        [panel] {
            if (panel)
                panel->setWindowOpacity(1.0);
        },
        Qt::QueuedConnection);
}

void OverlayController::doShowRecording(LevelProvider level, const QString& hint)
{
    reset();
    layout(280, 66);
    m_recHintLabel = addLabel(hint, overlayFont(12, QFont::Medium), kRecHint, Qt::AlignHCenter);
    place(m_recHintLabel, 14, 40, 252, 16);
    place(m_wave, 14, 16, 252, 22);
    m_recBar->set(0.0, false);
    place(m_recBar, 14, 8, 252, 3);
    m_levelProvider = std::move(level);
    m_levelTimer.start();
    bringToFront();
}

void OverlayController::doUpdateRecordingProgress(double fraction, int secsLeft)
{
    ensurePanel();
    // At 10 seconds or fewer the bar switches to its warning look; for example, secsLeft=7 shows
    // the warning text for 7 s in whichever hint label is current. Above 10 the stored warning is
    // cleared, so later live renders show the normal hint.
    const bool warn = secsLeft <= 10;
    m_recBar->set(clamp01(fraction), warn);
    if (!warn) {
        m_recWarnHint.clear();
        return;
    }
    m_recWarnHint = warnText(secsLeft);
    QLabel* target = m_liveActive ? m_liveHintLabel.data() : m_recHintLabel.data();
    if (target) {
        target->setText(m_recWarnHint);
        setLabelColor(target, kWarn);
    }
}

void OverlayController::renderLive(const QString& text, const QVector<QColor>& colors, const QString& hint, bool blueHint,
                                   bool showBar, bool warningPhase)
{
    ensurePanel();
    OverlayCard* c = card();
    // The first live render after any other state clears the card and builds the live views once;
    // later calls reuse them.
    if (!m_liveActive) {
        m_levelTimer.stop();
        m_prog->reset();
        c->setNormalBorder();
        removeAllSubviews();
        m_label->setLabelFont(overlayFont(16, QFont::Medium));
        m_label->setPreferredWidth(kTextWidth);
        m_label->show();
        m_liveHintLabel = addLabel(QString(), overlayFont(11), kGrey, Qt::AlignLeft);
        m_liveHintLabel->show();
        m_liveActive = true;
    }

    if (showBar) {
        // The bar is reset to 0 only when it is not already showing, so its progress carries
        // across draft updates.
        if (!isOnCard(m_recBar)) {
            m_recBar->set(0.0, false);
            m_recBar->show();
        }
    } else {
        m_recBar->hide();
        m_recWarnHint.clear();
    }

    m_label->setColoredText(text, colors, Qt::white);

    // The stored warning takes the hint slot only when warningPhase is asked for and a warning
    // exists; the calls in this file pass false.
    if (warningPhase && !m_recWarnHint.isEmpty()) {
        m_liveHintLabel->setText(m_recWarnHint);
        setLabelColor(m_liveHintLabel, kWarn);
    } else {
        m_liveHintLabel->setText(hint);
        setLabelColor(m_liveHintLabel, blueHint ? kLiveBlue : kGrey);
    }

    // The label height is rounded up, 2 is added, and the result is capped at maxTextHeight; for
    // example, 43.2 gives 46 and a card height of 88.
    const int h = std::min(int(std::ceil(m_label->intrinsicHeight())) + 2, maxTextHeight());
    const int cardHeight = h + kTextChrome;
    // The width matters too: a narrow view of the same height must still become wide.
    if (std::abs(c->height() - cardHeight) > 0 || c->width() != kWideWidth)
        m_panel->setContentSize(kWideWidth, cardHeight, kBottomGap);

    place(m_liveHintLabel, 18, 9, kTextWidth, 15);
    place(m_label, 18, 28, kTextWidth, h);
    if (showBar)
        place(m_recBar, 18, 4, kTextWidth, 3);
    bringToFront();
}

void OverlayController::doShowSttPerfecting(const QString& draft, double fraction)
{
    // An empty draft is shown as a space so the label keeps a line's height; the bar stays visible
    // and the hint is blue.
    renderLive(draft.isEmpty() ? QStringLiteral(" ") : draft, {}, kPerfectingHint, true, true, false);
    // The fraction is applied after renderLive, which may have just reset the bar to 0.
    if (isOnCard(m_recBar))
        m_recBar->set(clamp01(fraction), false);
}

void OverlayController::doShowPolishStream(const QString& text, const QString& hintText)
{
    const QString shown = text.isEmpty() ? QStringLiteral(" ") : text;
    // The polish stream hides the bar; showBar=false also clears any stored recording warning.
    renderLive(shown, polishColors(shown), hintText, true, false, false);
}

void OverlayController::doShowProcessing(const QString& text)
{
    ensurePanel();
    card()->setNormalBorder();
    m_levelTimer.stop();
    layout(260, 50);
    place(addLabel(text, overlayFont(12), kProcessing, Qt::AlignLeft), 16, 28, 228, 16);
    place(m_prog, 16, 14, 228, 5);
    m_prog->start();
    bringToFront();
}

void OverlayController::doShowResult(const QString& text, const QString& prefix, const QString& hintText, bool glow)
{
    ensurePanel();
    m_levelTimer.stop();
    m_prog->reset();
    m_label->setLabelFont(overlayFont(16, QFont::Medium));
    m_label->setPreferredWidth(kTextWidth);
    m_label->setText(prefix + text, Qt::white);
    // The text is measured before layout so its height t can decide between a plain label and a
    // scroll area capped at m.
    const int t = int(std::ceil(m_label->intrinsicHeight())) + 2;
    const int m = maxTextHeight();
    layout(kWideWidth, std::min(t, m) + kTextChrome);
    place(addLabel(hintText, overlayFont(11), kGrey, Qt::AlignLeft), 18, 9, kTextWidth, 15);
    // Overflow case, for example t=900 and m=840: the label keeps its full 564x900 size inside a
    // 572x840 scroll area whose scroller sits to the right of the text.
    if (t > m) {
        auto* s = new QScrollArea(card());
        s->setObjectName(QStringLiteral("overlayScroll"));
        s->setFrameShape(QFrame::NoFrame);
        s->setFocusPolicy(Qt::NoFocus);
        s->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        s->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        // Not resizable, so the label keeps its full height t and scrolls instead of being
        // squeezed.
        s->setWidgetResizable(false);
        s->verticalScrollBar()->setFocusPolicy(Qt::NoFocus);
        // A thin scroller that lives in the card's right margin, next to the text.
        s->verticalScrollBar()->setStyleSheet(QStringLiteral(
            "QScrollBar:vertical { width: %1px; background: transparent; margin: 0; }"
            "QScrollBar::handle:vertical { background: rgba(255,255,255,90); border-radius: 3px; min-height: 24px; margin: 0 1px; }"
            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
            "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
                             .arg(kScrollerWidth));
        // Transparent palettes let the card's dark background show through the scroll area and its
        // viewport.
        QPalette clear = s->palette();
        clear.setColor(QPalette::Base, Qt::transparent);
        clear.setColor(QPalette::Window, Qt::transparent);
        s->setPalette(clear);
        s->setAutoFillBackground(false);
        s->viewport()->setPalette(clear);
        s->viewport()->setAutoFillBackground(false);
        m_label->setGeometry(0, 0, kTextWidth, t);
        s->setWidget(m_label);
        m_label->show();
        place(s, 18, 28, kTextWidth + kScrollerWidth, m);
        // m_scroll is remembered so that the next removeAllSubviews can take the label back before
        // deleting the area.
        m_scroll = s;
    } else {
        place(m_label, 18, 28, kTextWidth, t);
    }
    if (glow)
        card()->startGlow();
    else
        card()->setNormalBorder();
    bringToFront();
}

void OverlayController::doHide()
{
    reset();
    removeAllSubviews();
    m_scroll = nullptr;
    m_label->clear();
    m_panel->repaint();
    m_panel->hide();
    m_liveActive = false;
    m_liveHintLabel = nullptr;
    m_recWarnHint.clear();
}

void OverlayController::cardClicked()
{
    // A click anywhere on the card is forwarded to onCancel when one is set; with none set it does
    // nothing.
    if (onCancel)
        onCancel();
}
