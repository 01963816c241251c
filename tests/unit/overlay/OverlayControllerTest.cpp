/*
 * Checks how the overlay controller lays out and drives its card in each state: preparing,
 * recording, speech-to-text perfecting, processing, polish stream and result. Every show call and
 * hide is queued, so each test issues calls, runs the posted events with settle(), and then reads
 * the panel, card, labels and bars the controller exposes. Geometry is compared through frame(),
 * which turns bottom-left offsets into Qt's top-left rectangles. Later tests check that timers and
 * glow stop when the overlay hides, that a click cancels exactly once, and that calls made from
 * worker threads apply in the order they were made.
 */
#include "platform/fake/FakePlatform.h"
#include "ui/OverlayCard.h"
#include "ui/OverlayController.h"
#include "ui/OverlayLabel.h"
#include "ui/OverlayPanel.h"
#include "ui/ProgressBar.h"
#include "ui/RecCapBar.h"
#include "ui/WaveformView.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>
#include <cmath>
#include <thread>

namespace {
// Warning colour that the countdown hint and the live hint switch to once ten seconds or fewer are
// left.
const QColor kWarn = QColor::fromRgbF(1.0f, 0.42f, 0.38f);
// Normal colour of the recording hint; the tests expect the hint back in this colour whenever no
// warning applies.
const QColor kRecHint = QColor::fromRgbF(0.45f, 0.75f, 1.0f);
const QColor kLiveBlue = QColor::fromRgbF(0.42f, 0.6f, 1.0f);
// Hint shown under a result; the tests only compare it verbatim against the hint label.
const QString kResultHint = QStringLiteral("单击填入 · 双击直接发送 · 按住重说 · Esc/点此取消");

// Runs the queued overlay work.
void settle()
{
    // Delivers the queued show and hide calls first, then handles the layout and paint events they
    // produce. Without this the panel does not exist yet.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// A frame as the layout gives it: origin at the bottom left of a card `cardHeight` tall.
QRect frame(int cardHeight, int x, int y, int w, int h)
{
    // Converts from bottom-up to top-down coordinates. For example, frame(66, 14, 24, 252, 18)
    // gives QRect(14, 66 - 24 - 18 = 24, 252, 18).
    return QRect(x, cardHeight - y - h, w, h);
}

QColor textColor(const QLabel* label)
{
    return label->palette().color(QPalette::WindowText);
}

QString longText()
{
    // The text is repeated 120 times so that it is taller than maxTextHeight() on any screen,
    // which forces the scroll view in results and the height cap in the live view.
    return QStringLiteral("这是一段很长的口述内容，用来撑满整个屏幕的高度。").repeated(120);
}

int oneLineTextHeight()
{
    // Uses a throwaway controller to show a one-character result, which gives the height one line
    // of label text takes. It sits beside the test's own m_overlay and is destroyed on return.
    OverlayController probe;
    probe.showResult(QStringLiteral("短"), QString(), QString(), false);
    settle();
    return probe.label()->height();
}
} // namespace

class OverlayControllerTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void preparingIsSmallCentredCard();
    void recordingPollsLevelIntoWaveform();
    void recordingProgressAndCountdown_data();
    void recordingProgressAndCountdown();
    void countdownGoesToLiveHintWhenLive();
    void processingRunsProgressBar();
    void resultFramesForShortAndLongText();
    void liveViewFramesAndHeightCap();
    void polishStreamFadesLastFiveCharacters();
    void emptyPolishStreamShowsOneSpaceLine();
    void perfectingShowsBarAndHint();
    void hideThenPreparingShowsNothingOld();
    void hiddenOverlayRunsNoTimers();
    void clickCancelsOnceInEveryState();
    void callsFromOtherThreadsApplyInOrder();

private:
    // Every test gets a new controller from init(), and cleanup() destroys it.
    std::unique_ptr<OverlayController> m_overlay;
};

void OverlayControllerTest::init()
{
    // Each test starts from a newly installed fake platform and a new controller, so no state
    // carries over from the previous test.
    FakePlatform::installFresh();
    m_overlay = std::make_unique<OverlayController>();
}

void OverlayControllerTest::cleanup()
{
    m_overlay.reset();
}

void OverlayControllerTest::preparingIsSmallCentredCard()
{
    m_overlay->showPreparing(QStringLiteral("准备中…"));
    // Show calls only queue work, so before settle() no panel has been created.
    QVERIFY(!m_overlay->panel()); // nothing happens until the main loop runs the work
    settle();
    OverlayPanel* panel = m_overlay->panel();
    QVERIFY(panel && panel->isVisible());
    QCOMPARE(panel->size(), QSize(280, 66));
    QCOMPARE(m_overlay->card()->geometry(), QRect(0, 0, 280, 66));

    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(panel->geometry().center().x(), avail.center().x());
    // QRect::bottom() is top + height - 1, hence the +1 on both sides. The panel's lower edge sits
    // 56 pixels above the bottom of the available area.
    QCOMPARE(panel->geometry().bottom() + 1, avail.bottom() + 1 - 56);

    const auto labels = m_overlay->card()->findChildren<QLabel*>();
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels[0]->text(), QStringLiteral("准备中…"));
    // With a card 66 tall, the label starts 24 from the bottom and is 18 tall, which leaves 24
    // above it as well, so it is vertically centred.
    QCOMPARE(labels[0]->geometry(), frame(66, 14, 24, 252, 18));
    QVERIFY(labels[0]->alignment() & Qt::AlignHCenter);
    QCOMPARE(labels[0]->font().pixelSize(), 13);
    QVERIFY(!m_overlay->isOnCard(m_overlay->wave()));
    QCOMPARE(m_overlay->label()->text(), QString());
    // Fully visible once the first frame is drawn.
    QCOMPARE(panel->windowOpacity(), 1.0);
}

void OverlayControllerTest::recordingPollsLevelIntoWaveform()
{
    int polls = 0;
    // The callback counts its calls, so the test can prove that the level timer really polls it.
    m_overlay->showRecording([&polls] { ++polls; return 0.7f; }, QStringLiteral("重新说一遍你要的内容"));
    settle();
    QCOMPARE(m_overlay->panel()->size(), QSize(280, 66));
    QLabel* hint = m_overlay->recHintLabel();
    QVERIFY(hint);
    QCOMPARE(hint->text(), QStringLiteral("重新说一遍你要的内容"));
    QCOMPARE(textColor(hint), kRecHint);
    // The recording card stacks three rows from the bottom: the cap bar at 8 (3 tall), the
    // waveform at 16 (22 tall) and the hint at 40 (16 tall).
    QCOMPARE(hint->geometry(), frame(66, 14, 40, 252, 16));
    QCOMPARE(m_overlay->wave()->geometry(), frame(66, 14, 16, 252, 22));
    QCOMPARE(m_overlay->recBar()->geometry(), frame(66, 14, 8, 252, 3));
    QVERIFY(m_overlay->isOnCard(m_overlay->wave()));
    QVERIFY(m_overlay->isOnCard(m_overlay->recBar()));
    QCOMPARE(m_overlay->recBar()->fraction(), 0.0);
    QVERIFY(!m_overlay->recBar()->isRed());

    QVERIFY(m_overlay->levelTimerActive());
    // QTRY_VERIFY keeps the event loop running until the timer has fired at least twice.
    QTRY_VERIFY(polls >= 2);
    QCOMPARE(m_overlay->wave()->levels().last(), 0.7f);

    // Without a level source the waveform falls to its floor.
    m_overlay->showRecording({}, QString());
    settle();
    const float before = m_overlay->wave()->levels().last();
    QCOMPARE(before, 0.7f);
    QTRY_COMPARE(m_overlay->wave()->levels().last(), 0.04f);
}

void OverlayControllerTest::recordingProgressAndCountdown_data()
{
    // Columns: the fraction and seconds passed in, the bar fraction and red flag expected, and the
    // hint text expected.
    QTest::addColumn<double>("fraction");
    QTest::addColumn<int>("secsLeft");
    QTest::addColumn<double>("barFraction");
    QTest::addColumn<bool>("red");
    QTest::addColumn<QString>("hint");
    const QString plain = QStringLiteral("说吧");
    QTest::newRow("early") << 0.5 << 30 << 0.5 << false << plain;
    QTest::newRow("eleven left") << 0.8 << 11 << 0.8 << false << plain;
    // The threshold lies between 11 and 10 seconds: 11 left keeps the plain hint, while 10 left
    // turns the bar red and puts the countdown in the hint.
    QTest::newRow("ten left") << 0.83 << 10 << 0.83 << true << QStringLiteral("⏳ 还剩 10s，说完即停");
    QTest::newRow("nine left") << 0.85 << 9 << 0.85 << true << QStringLiteral("⏳ 还剩 9s，说完即停");
    // Out-of-range input is clamped on both axes: a fraction of 1.3 fills the bar to 1.0, and -3
    // seconds is shown as 0s.
    QTest::newRow("over the cap") << 1.3 << -3 << 1.0 << true << QStringLiteral("⏳ 还剩 0s，说完即停");
    QTest::newRow("negative fraction") << -0.5 << 40 << 0.0 << false << plain;
}

void OverlayControllerTest::recordingProgressAndCountdown()
{
    QFETCH(double, fraction);
    QFETCH(int, secsLeft);
    QFETCH(double, barFraction);
    QFETCH(bool, red);
    QFETCH(QString, hint);
    m_overlay->showRecording([] { return 0.2f; }, QStringLiteral("说吧"));
    // Both calls are queued before settle(), so the progress update has to apply after
    // showRecording has built the card.
    m_overlay->updateRecordingProgress(fraction, secsLeft);
    settle();
    QCOMPARE(m_overlay->recBar()->fraction(), barFraction);
    QCOMPARE(m_overlay->recBar()->isRed(), red);
    QCOMPARE(m_overlay->recHintLabel()->text(), hint);
    // recWarnHint() holds the countdown text only while a warning is active, and is empty
    // otherwise.
    QCOMPARE(m_overlay->recWarnHint(), red ? hint : QString());
    QCOMPARE(textColor(m_overlay->recHintLabel()), red ? kWarn : kRecHint);
}

void OverlayControllerTest::countdownGoesToLiveHintWhenLive()
{
    m_overlay->showSttPerfecting(QStringLiteral("草稿"), 0.2);
    // In the live view the countdown goes to the live hint, not to the recording hint, and it
    // still reddens the cap bar.
    m_overlay->updateRecordingProgress(0.9, 5);
    settle();
    QVERIFY(m_overlay->liveActive());
    QCOMPARE(m_overlay->liveHintLabel()->text(), QStringLiteral("⏳ 还剩 5s，说完即停"));
    QCOMPARE(textColor(m_overlay->liveHintLabel()), kWarn);
    QVERIFY(m_overlay->recBar()->isRed());

    // The next live update is not a warning phase: the hint comes back.
    m_overlay->showSttPerfecting(QStringLiteral("草稿二"), 0.3);
    settle();
    QCOMPARE(m_overlay->liveHintLabel()->text(), QStringLiteral("✨ 识别润色中…"));
    QVERIFY(!m_overlay->recBar()->isRed());
}

void OverlayControllerTest::processingRunsProgressBar()
{
    // A glowing result is shown first, so the checks below prove that processing drops the glow,
    // the thicker border and the result label.
    m_overlay->showResult(QStringLiteral("旧结果"), QString(), kResultHint, true);
    m_overlay->showProcessing(QStringLiteral("识别中…"));
    settle();
    QCOMPARE(m_overlay->panel()->size(), QSize(260, 50));
    const auto labels = m_overlay->card()->findChildren<QLabel*>();
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels[0]->text(), QStringLiteral("识别中…"));
    // The processing card is 50 tall: the progress bar sits at 14 from the bottom (5 tall) and the
    // label at 28 (16 tall).
    QCOMPARE(labels[0]->geometry(), frame(50, 16, 28, 228, 16));
    QCOMPARE(m_overlay->prog()->geometry(), frame(50, 16, 14, 228, 5));
    QVERIFY(m_overlay->prog()->isAnimating());
    QVERIFY(!m_overlay->card()->isGlowing());
    QCOMPARE(m_overlay->card()->borderWidth(), 0.5);
    QVERIFY(!m_overlay->isOnCard(m_overlay->label()));
}

void OverlayControllerTest::resultFramesForShortAndLongText()
{
    const int m = OverlayController::maxTextHeight();
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    // The text cap is the available height minus 200, but never below 240. For example, 1040
    // available gives 840, and 400 available gives 240.
    QCOMPARE(m, std::max(avail.height() - 200, 240));

    struct Case {
        QString name;
        QString text;
        bool scrolls;
    };
    const QList<Case> cases{{QStringLiteral("short"), QStringLiteral("明天上午十点开会"), false},
                            {QStringLiteral("several lines"), QStringLiteral("明天上午十点开会。").repeated(12), false},
                            {QStringLiteral("taller than the screen allows"), longText(), true}};
    for (const Case& c : cases) {
        m_overlay->showResult(c.text, QStringLiteral("✅ "), kResultHint, false);
        settle();
        OverlayLabel* label = m_overlay->label();
        QCOMPARE(label->text(), QStringLiteral("✅ ") + c.text);
        // The label's own height is rounded up and gets 2 pixels of padding. The card adds 42 to
        // the capped height: 28 below the text for the hint and 14 above it. For example, an
        // intrinsic height of 20.3 gives t = 23 and a card 65 tall.
        const int t = int(std::ceil(label->intrinsicHeight())) + 2;
        const int cardHeight = std::min(t, m) + 42;
        QCOMPARE(m_overlay->panel()->size(), QSize(600, cardHeight));
        QCOMPARE(m_overlay->panel()->geometry().bottom() + 1, avail.bottom() + 1 - 56);
        QCOMPARE(m_overlay->panel()->geometry().center().x(), avail.center().x());
        // Even the tallest result must not reach above the top of the available area, because its
        // height is capped.
        QVERIFY2(m_overlay->panel()->geometry().top() >= avail.top(), qPrintable(c.name));

        // Only direct children are searched, so the result label, which may sit inside the scroll
        // area, is not counted. The one QLabel found is the hint.
        const auto hints = m_overlay->card()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
        QCOMPARE(hints.size(), 1);
        QCOMPARE(hints[0]->text(), kResultHint);
        QCOMPARE(hints[0]->geometry(), frame(cardHeight, 18, 9, 564, 15));
        QCOMPARE(hints[0]->font().pixelSize(), 11);

        QCOMPARE(bool(m_overlay->scroll()), c.scrolls);
        if (c.scrolls) {
            QVERIFY(t > m);
            QScrollArea* scroll = m_overlay->scroll();
            // The viewport shows exactly m pixels of text, and its top-left corner is 18 from the
            // left and 14 from the top, the same place an unscrolled label would start.
            QCOMPARE(scroll->viewport()->size(), QSize(564, m));
            QCOMPARE(scroll->viewport()->mapTo(m_overlay->card(), QPoint(0, 0)), QPoint(18, 14));
            QCOMPARE(label->geometry(), QRect(0, 0, 564, t));
            QVERIFY(scroll->verticalScrollBar()->isVisibleTo(scroll));
            // The scroll range is the part of the text that does not fit: t - m.
            QCOMPARE(scroll->verticalScrollBar()->maximum(), t - m);
            // The scroller sits beside the text, inside the card.
            QVERIFY(scroll->geometry().right() < 600);
        } else {
            QVERIFY(t <= m);
            QCOMPARE(label->parentWidget(), m_overlay->card());
            // Text that fits stays a direct child of the card, 28 above the bottom and t tall.
            QCOMPARE(label->geometry(), frame(cardHeight, 18, 28, 564, t));
        }
    }
}

void OverlayControllerTest::liveViewFramesAndHeightCap()
{
    const int m = OverlayController::maxTextHeight();
    // The polish stream replaces the recording card, so the level timer has to stop and the
    // waveform and cap bar have to leave the card.
    m_overlay->showRecording({}, QString());
    m_overlay->showPolishStream(QStringLiteral("你好"), QStringLiteral("✨ 整理中…"));
    settle();
    const int h = int(std::ceil(m_overlay->label()->intrinsicHeight())) + 2;
    QCOMPARE(m_overlay->panel()->size(), QSize(600, h + 42));
    QCOMPARE(m_overlay->label()->geometry(), frame(h + 42, 18, 28, 564, h));
    QCOMPARE(m_overlay->liveHintLabel()->geometry(), frame(h + 42, 18, 9, 564, 15));
    QVERIFY(!m_overlay->levelTimerActive());
    QVERIFY(!m_overlay->isOnCard(m_overlay->wave()));
    QVERIFY(!m_overlay->isOnCard(m_overlay->recBar()));

    m_overlay->showPolishStream(longText(), QStringLiteral("✨ 整理中…"));
    settle();
    // The live view never scrolls: a long stream gets a label exactly m tall, and the card is m +
    // 42 tall.
    QCOMPARE(m_overlay->panel()->size(), QSize(600, m + 42));
    QCOMPARE(m_overlay->label()->geometry(), frame(m + 42, 18, 28, 564, m));
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(m_overlay->panel()->geometry().bottom() + 1, avail.bottom() + 1 - 56);
    QCOMPARE(m_overlay->panel()->geometry().center().x(), avail.center().x());
}

void OverlayControllerTest::polishStreamFadesLastFiveCharacters()
{
    // The last emoji is one character of two UTF-16 units.
    const QString text = QStringLiteral("今天开会讨论👍");
    m_overlay->showPolishStream(text, QStringLiteral("✨ 整理中…"));
    settle();
    OverlayLabel* label = m_overlay->label();
    QCOMPARE(label->text(), text);
    auto fade = [](int d) {
        // d counts characters from the end of the text, and the colour runs from white at d = 5 to
        // full blue at d = 0. For example, d = 4 gives t = 0.2.
        const float t = (5 - d) / 5.0f;
        return QColor::fromRgbF(1.0f - 0.65f * t, 1.0f - 0.4f * t, 1.0f);
    };
    // Characters five or more from the end, here indexes 0 and 1 of seven characters, stay plain
    // white.
    QCOMPARE(label->colorAt(0), QColor(Qt::white));
    QCOMPARE(label->colorAt(1), QColor(Qt::white));
    QCOMPARE(label->colorAt(2), fade(4));
    QCOMPARE(label->colorAt(5), fade(1));
    QCOMPARE(label->colorAt(6), fade(0));
    QCOMPARE(label->colorAt(7), fade(0));
    QCOMPARE(fade(0), QColor::fromRgbF(0.35f, 0.6f, 1.0f));
    QCOMPARE(m_overlay->liveHintLabel()->text(), QStringLiteral("✨ 整理中…"));
    QCOMPARE(textColor(m_overlay->liveHintLabel()), kLiveBlue);

    // Short texts fade from their first character.
    m_overlay->showPolishStream(QStringLiteral("好的"), QStringLiteral("✨ 整理中…"));
    settle();
    // Both characters of a two-character text are inside the fade window, so the first one gets
    // fade(1), not white.
    QCOMPARE(m_overlay->label()->colorAt(0), fade(1));
    QCOMPARE(m_overlay->label()->colorAt(1), fade(0));
}

void OverlayControllerTest::emptyPolishStreamShowsOneSpaceLine()
{
    const int oneLine = oneLineTextHeight();
    m_overlay->showPolishStream(QString(), QStringLiteral("✨ 整理中…"));
    settle();
    QVERIFY(m_overlay->panel()->isVisible());
    // An empty stream is shown as a single space, so the label keeps one line of height and the
    // card does not collapse.
    QCOMPARE(m_overlay->label()->text(), QStringLiteral(" "));
    QVERIFY(m_overlay->isOnCard(m_overlay->label()));
    QCOMPARE(m_overlay->label()->height(), oneLine);
    QCOMPARE(m_overlay->panel()->height(), oneLine + 42);
}

void OverlayControllerTest::perfectingShowsBarAndHint()
{
    // From the narrow recording card straight to the wide live view.
    m_overlay->showRecording({}, QString());
    // A fraction of 1.7 clamps the bar to full, and an empty draft shows a single space.
    m_overlay->showSttPerfecting(QString(), 1.7);
    settle();
    QCOMPARE(m_overlay->label()->text(), QStringLiteral(" "));
    QCOMPARE(m_overlay->panel()->width(), 600);
    QCOMPARE(m_overlay->liveHintLabel()->text(), QStringLiteral("✨ 识别润色中…"));
    QCOMPARE(textColor(m_overlay->liveHintLabel()), kLiveBlue);
    QVERIFY(m_overlay->isOnCard(m_overlay->recBar()));
    const int cardHeight = m_overlay->card()->height();
    // In the live view the cap bar spans the text width and sits 4 from the bottom, below the
    // hint.
    QCOMPARE(m_overlay->recBar()->geometry(), frame(cardHeight, 18, 4, 564, 3));
    QCOMPARE(m_overlay->recBar()->fraction(), 1.0);
    QVERIFY(!m_overlay->recBar()->isRed());

    // The polish stream that follows drops the bar.
    m_overlay->showPolishStream(QStringLiteral("好"), QStringLiteral("✨ 整理中…"));
    settle();
    QVERIFY(!m_overlay->isOnCard(m_overlay->recBar()));
}

void OverlayControllerTest::hideThenPreparingShowsNothingOld()
{
    // The long glowing result builds a scroll area that hide() has to remove.
    m_overlay->showResult(longText(), QString(), kResultHint, true);
    settle();
    QVERIFY(m_overlay->scroll());
    QVERIFY(m_overlay->card()->isGlowing());

    m_overlay->hide();
    settle();
    QVERIFY(!m_overlay->panel()->isVisible());
    QVERIFY(!m_overlay->scroll());
    QCOMPARE(m_overlay->label()->text(), QString());
    QVERIFY(!m_overlay->liveActive());

    m_overlay->showPreparing(QStringLiteral("准备中…"));
    settle();
    QVERIFY(m_overlay->panel()->isVisible());
    QCOMPARE(m_overlay->panel()->size(), QSize(280, 66));
    QVERIFY(!m_overlay->card()->isGlowing());
    QCOMPARE(m_overlay->card()->borderWidth(), 0.5);
    QVERIFY(!m_overlay->card()->findChild<QScrollArea*>());
    QStringList shown;
    // Collects the class of every widget visible on the card; only the preparing label may remain
    // from the previous state.
    for (QWidget* w : m_overlay->card()->findChildren<QWidget*>()) {
        if (w->isVisibleTo(m_overlay->card()))
            shown << QString::fromLatin1(w->metaObject()->className());
    }
    QCOMPARE(shown, QStringList{QStringLiteral("QLabel")});
    QCOMPARE(m_overlay->card()->findChild<QLabel*>()->text(), QStringLiteral("准备中…"));
}

void OverlayControllerTest::hiddenOverlayRunsNoTimers()
{
    m_overlay->showRecording([] { return 0.5f; }, QString());
    m_overlay->showProcessing(QStringLiteral("识别中…"));
    // Three states are queued back to back. When the result applies, the level timer of the
    // recording and the animation of the processing must both be stopped.
    m_overlay->showResult(QStringLiteral("好"), QString(), kResultHint, true);
    settle();
    QVERIFY(m_overlay->card()->isGlowing());
    QVERIFY(!m_overlay->levelTimerActive());
    QVERIFY(!m_overlay->prog()->isAnimating());

    // The recording is queued but hidden straight away, and hide() has to stop its timer as well
    // as the result's glow.
    m_overlay->showRecording([] { return 0.5f; }, QString());
    m_overlay->hide();
    settle();
    QVERIFY(!m_overlay->levelTimerActive());
    QVERIFY(!m_overlay->prog()->isAnimating());
    QVERIFY(!m_overlay->card()->isGlowing());
}

void OverlayControllerTest::clickCancelsOnceInEveryState()
{
    int cancels = 0;
    // The handler counts calls, so a click that fires twice or not at all shows up in the count.
    m_overlay->onCancel = [&cancels] { ++cancels; };
    const QList<std::function<void()>> states{
        [this] { m_overlay->showPreparing(QStringLiteral("准备中…")); },
        [this] { m_overlay->showRecording([] { return 0.4f; }, QStringLiteral("说吧")); },
        [this] { m_overlay->showSttPerfecting(QStringLiteral("草稿"), 0.5); },
        [this] { m_overlay->showProcessing(QStringLiteral("识别中…")); },
        [this] { m_overlay->showPolishStream(QStringLiteral("整理中的文字"), QStringLiteral("✨ 整理中…")); },
        [this] { m_overlay->showResult(QStringLiteral("结果"), QString(), kResultHint, true); },
        [this] { m_overlay->showResult(longText(), QString(), kResultHint, true); },
    };
    for (int i = 0; i < states.size(); ++i) {
        states[i]();
        settle();
        // Clears counts that the state switch itself may have caused, so only the click is
        // counted.
        cancels = 0;
        OverlayCard* card = m_overlay->card();
        // On the text (or the scroll view's text) when there is some, else the middle.
        QWidget* target = m_overlay->scroll() ? m_overlay->scroll()->viewport() : card;
        const QPoint at = m_overlay->scroll() ? QPoint(100, 40) : card->rect().center();
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, at);
        QVERIFY2(cancels == 1, qPrintable(QStringLiteral("state %1: %2 cancels").arg(i).arg(cancels)));
        // A press that ends outside the card is no click.
        QTest::mousePress(card, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        // The press is inside the card but the release is outside, so the count has to stay at 1.
        QTest::mouseRelease(card, Qt::LeftButton, Qt::NoModifier, QPoint(-20, -20));
        QCOMPARE(cancels, 1);
    }
    // Without a handler a click does nothing.
    m_overlay->onCancel = nullptr;
    // Clears the handler, then clicks; the test only needs this click not to crash.
    QTest::mouseClick(m_overlay->card(), Qt::LeftButton);
}

void OverlayControllerTest::callsFromOtherThreadsApplyInOrder()
{
    // Makes 81 calls from a thread that is not the GUI thread. None of them may touch widgets, so
    // the panel stays null until the main loop runs.
    std::thread worker([this] {
        for (int i = 0; i < 40; ++i) {
            m_overlay->showProcessing(QStringLiteral("识别中…"));
            m_overlay->showPolishStream(QStringLiteral("第%1次").arg(i), QStringLiteral("✨ 整理中…"));
        }
        m_overlay->showResult(QStringLiteral("最后"), QStringLiteral("> "), kResultHint, false);
    });
    worker.join();
    QVERIFY(!m_overlay->panel());
    settle();
    // Only the last call decides what is shown: the result prefix and text, with the live view
    // ended.
    QCOMPARE(m_overlay->label()->text(), QStringLiteral("> 最后"));
    QVERIFY(!m_overlay->liveActive());

    // Calls from the main thread queue behind those from elsewhere, too.
    std::thread other([this] { m_overlay->showProcessing(QStringLiteral("识别中…")); });
    // The other thread's processing call is queued before hide(), and hide() must apply after it,
    // so the panel ends up hidden.
    other.join();
    m_overlay->hide();
    settle();
    QVERIFY(!m_overlay->panel()->isVisible());
}

QTEST_MAIN(OverlayControllerTest)
#include "OverlayControllerTest.moc"
