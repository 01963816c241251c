/*
 * Tests the overlay's drawing widgets one by one, without a controller. The waveform keeps a fixed
 * number of clamped levels and scales bars by their distance from the middle. The cap bar clamps
 * its fraction and picks blue or red. The progress bar eases out to 92 % over 2.2 s and then
 * stops, and the label wraps any text to the width it is given.
 */
#include "ui/OverlayFont.h"
#include "ui/OverlayLabel.h"
#include "ui/ProgressBar.h"
#include "ui/RecCapBar.h"
#include "ui/WaveformView.h"

#include <QtTest>
#include <cmath>
#include <limits>

class OverlayViewsTest : public QObject {
    Q_OBJECT
private slots:
    void waveformClampsAndScrolls_data();
    void waveformClampsAndScrolls();
    void waveformBarGeometry();
    void capBarClampsAndColours_data();
    void capBarClampsAndColours();
    void progressEasesOutToNinetyTwoPercentAndStops();
    void labelWrapsLongTextWithinWidth();
};

void OverlayViewsTest::waveformClampsAndScrolls_data()
{
    QTest::addColumn<float>("level");
    QTest::addColumn<float>("stored");
    // Levels are clamped into [0.04, 1]. Zero, negative and NaN input all fall to the 0.04 floor,
    // and 7.0 is capped at 1.0.
    QTest::newRow("silence floors") << 0.0f << 0.04f;
    QTest::newRow("negative floors") << -3.0f << 0.04f;
    QTest::newRow("mid kept") << 0.5f << 0.5f;
    QTest::newRow("loud capped") << 7.0f << 1.0f;
    QTest::newRow("nan floors") << std::numeric_limits<float>::quiet_NaN() << 0.04f;
}

void OverlayViewsTest::waveformClampsAndScrolls()
{
    QFETCH(float, level);
    QFETCH(float, stored);
    WaveformView w;
    QCOMPARE(w.levels().size(), WaveformView::kBars);
    // Two pushes move the older level one slot to the left, so the last two slots hold 0.3 and
    // then the clamped value. The first slot still holds the 0.04 the view starts with.
    w.push(0.3f);
    w.push(level);
    QCOMPARE(w.levels().size(), WaveformView::kBars);
    QCOMPARE(w.levels().last(), stored);
    QCOMPARE(w.levels()[WaveformView::kBars - 2], 0.3f);
    QCOMPARE(w.levels().first(), 0.04f);
}

void OverlayViewsTest::waveformBarGeometry()
{
    WaveformView w;
    w.resize(252, 22);
    for (int i = 0; i < WaveformView::kBars; ++i)
        w.push(1.0f);
    // The formula assumes 34 bars with 33 gaps of 1.5 points: (252 - 33 × 1.5) / 34 is the width
    // of one bar.
    const qreal barW = (252 - 49.5) / 34;
    QCOMPARE(w.barRect(17).height(), 22.0); // the middle bar uses the full height
    // Bar height scales by 1 - 0.35 × |i - 17| / 17. Bar 0 gets 0.65 × 22, and bar 33, 16 steps
    // from the middle, gets (1 - 0.35 × 16/17) × 22.
    QVERIFY(qFuzzyCompare(w.barRect(0).height(), 0.65 * 22));
    QVERIFY(qFuzzyCompare(w.barRect(33).height(), (1 - 0.35 * 16 / 17.0) * 22));
    for (int i = 0; i < WaveformView::kBars; ++i) {
        const QRectF r = w.barRect(i);
        // Both sides have 1 added, because qFuzzyCompare cannot compare against zero, which is bar
        // 0's x.
        QVERIFY(qFuzzyCompare(r.x() + 1, (barW + 1.5) * i + 1));
        // Each bar is centred vertically on half the view's height, 11.
        QVERIFY(qFuzzyCompare(r.center().y(), 11.0));
        QVERIFY(r.right() <= 252.0 + 1e-9);
    }
    // Quiet bars never vanish: two points at least.
    WaveformView quiet;
    quiet.resize(252, 22);
    // A fresh view holds only 0.04 levels, which gives 0.88 points. The 2-point minimum height
    // applies instead.
    QCOMPARE(quiet.barRect(17).height(), 2.0);
    // A view narrower than the gaps still draws one-point bars.
    quiet.resize(30, 22);
    // At width 30 the gaps alone take 49.5, so the computed bar width is negative and is raised to
    // 1.
    QCOMPARE(quiet.barRect(5).width(), 1.0);
}

void OverlayViewsTest::capBarClampsAndColours_data()
{
    QTest::addColumn<double>("fraction");
    QTest::addColumn<bool>("red");
    QTest::addColumn<double>("expected");
    QTest::newRow("start") << 0.0 << false << 0.0;
    QTest::newRow("half blue") << 0.5 << false << 0.5;
    QTest::newRow("late red") << 0.85 << true << 0.85;
    QTest::newRow("past the end") << 1.4 << true << 1.0;
    QTest::newRow("below zero") << -0.2 << false << 0.0;
}

void OverlayViewsTest::capBarClampsAndColours()
{
    QFETCH(double, fraction);
    QFETCH(bool, red);
    QFETCH(double, expected);
    RecCapBar bar;
    bar.resize(252, 3);
    bar.set(fraction, red);
    QCOMPARE(bar.fraction(), expected);
    // The filled width is the view width times the clamped fraction. For example, 0.85 gives 214.2
    // of 252.
    QCOMPARE(bar.fillWidth(), 252 * expected);
    QCOMPARE(bar.isRed(), red);
    // Red is the same warning colour the controller uses for its countdown hint.
    QCOMPARE(bar.fillColor(), red ? QColor::fromRgbF(1.0f, 0.42f, 0.38f) : QColor::fromRgbF(0.3f, 0.65f, 1.0f));
}

void OverlayViewsTest::progressEasesOutToNinetyTwoPercentAndStops()
{
    ProgressBar bar;
    bar.resize(228, 5);
    QCOMPARE(bar.fillWidth(), 0.0);
    bar.start();
    QVERIFY(bar.isAnimating());
    QCOMPARE(bar.animation().duration(), 2200);

    // Ease-out: ahead of a straight line in the first half, and never past the target.
    bar.animation().setCurrentTime(550);
    // At a quarter of the 2200 ms, a straight line would be at 0.23, and an ease-out curve must
    // already be past it.
    QVERIFY(bar.fillFraction() > 0.92 * 0.25);
    bar.animation().setCurrentTime(1100);
    QVERIFY(bar.fillFraction() > 0.92 * 0.5);
    QVERIFY(bar.fillFraction() < 0.92);

    bar.animation().setCurrentTime(2200);
    QCOMPARE(bar.fillFraction(), 0.92);
    QVERIFY(qFuzzyCompare(bar.fillWidth(), 228 * 0.92));
    // Once there it keeps the value and nothing keeps ticking.
    QVERIFY(!bar.isAnimating());

    bar.start();
    // Starting again restarts from an empty bar, and reset() stops the animation and clears the
    // fill.
    QCOMPARE(bar.fillFraction(), 0.0);
    bar.reset();
    QVERIFY(!bar.isAnimating());
    QCOMPARE(bar.fillWidth(), 0.0);
}

void OverlayViewsTest::labelWrapsLongTextWithinWidth()
{
    OverlayLabel label;
    label.setLabelFont(overlayFont(16, QFont::Medium));
    label.setPreferredWidth(564);

    label.setText(QStringLiteral("好"), Qt::white);
    const qreal oneLine = label.intrinsicHeight();
    QVERIFY(oneLine >= 16);

    // Chinese, Latin words, and a long run without any break opportunity all wrap.
    const QStringList texts{QString(200, QChar(0x597D)), QStringLiteral("word ").repeated(80),
                            QStringLiteral("https://example.test/") + QString(300, QLatin1Char('x'))};
    for (const QString& text : texts) {
        label.setText(text, Qt::white);
        QVERIFY2(label.intrinsicHeight() > 2 * oneLine, qPrintable(text.left(10)));
        // heightForWidth() must report the rounded-up intrinsic height, so layouts reserve room
        // for every wrapped line.
        QCOMPARE(label.heightForWidth(564), int(std::ceil(label.intrinsicHeight())));
    }
    // Line breaks in the text are kept.
    label.setText(QStringLiteral("一\n二\n三"), Qt::white);
    // Three lines may come out up to one pixel under three times the single-line height because of
    // rounding.
    QVERIFY(label.intrinsicHeight() >= 3 * oneLine - 1);
}

QTEST_MAIN(OverlayViewsTest)
#include "OverlayViewsTest.moc"
