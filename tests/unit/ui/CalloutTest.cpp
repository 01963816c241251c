// The callout that points at the status icon: where it goes on screens and panels of every
// side, that its arrow stays on the icon, and that it never takes focus or clicks.
#include "ui/CalloutPlacement.h"
#include "ui/CalloutView.h"
#include "ui/CalloutWindow.h"

#include <QLabel>
#include <QTest>

class CalloutTest : public QObject {
    Q_OBJECT
private slots:
    // The callout frame is always 268 by 82. arrowX is measured from the frame's left edge to the
    // point where the arrow sits.
    void placement_data()
    {
        QTest::addColumn<QRect>("icon");
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<int>("arrowX");
        QTest::addColumn<bool>("arrowDown");
        const QRect belowTopPanel(0, 24, 1024, 744);
        // The icon's centre is at 512, so the frame starts at 512 − 134 = 378 and the arrow is at
        // 134. The frame top is the screen top 24 + 2.
        QTest::newRow("centred under a top-panel icon") << QRect(500, 0, 24, 24) << belowTopPanel << QRect(378, 26, 268, 82) << 134 << false;
        // The frame is held at the right bound 1024 − 6 − 268 = 750, and the arrow moves to 892 −
        // 750 = 142.
        QTest::newRow("near the right edge: shifted left, arrow on the icon")
            << QRect(880, 0, 24, 24) << belowTopPanel << QRect(750, 26, 268, 82) << 142 << false;
        // The icon's centre would put the arrow at 262, but it is clamped to 252, which is 16
        // short of the frame width. The left corner row shows the matching lower clamp of 16.
        QTest::newRow("in the corner: arrow stops short of the rounded end")
            << QRect(1000, 0, 24, 24) << belowTopPanel << QRect(750, 26, 268, 82) << 252 << false;
        QTest::newRow("left corner") << QRect(0, 0, 24, 24) << belowTopPanel << QRect(6, 26, 268, 82) << 16 << false;
        // With no room below the icon, the frame sits above it: 744 − 82 − 2 = 660.
        QTest::newRow("bottom panel: above the icon, arrow down")
            << QRect(500, 744, 24, 24) << QRect(0, 0, 1024, 744) << QRect(378, 660, 268, 82) << 134 << true;
        // Offsets come from the second screen's rectangle: its right bound is 3200 − 6 − 268 =
        // 2926, and the arrow clamps from 264 to 252.
        QTest::newRow("second screen to the right")
            << QRect(3180, 0, 20, 20) << QRect(1920, 20, 1280, 1004) << QRect(2926, 22, 268, 82) << 252 << false;
        // When the screen is too narrow, the left margin wins: the frame starts at 6 and overflows
        // to the right, with the arrow at 110 − 6 = 104.
        QTest::newRow("screen narrower than the callout") << QRect(100, 0, 20, 20) << QRect(0, 20, 200, 300) << QRect(6, 22, 268, 82) << 104 << false;
    }
    void placement()
    {
        QFETCH(QRect, icon);
        QFETCH(QRect, screen);
        const CalloutPlacement p = CalloutPlacement::place(icon, screen);
        QTEST(p.frame, "frame");
        QTEST(p.arrowX, "arrowX");
        QTEST(p.arrowDown, "arrowDown");
    }

    void arrowTipTouchesTheEdgeFacingTheIcon_data()
    {
        QTest::addColumn<bool>("arrowDown");
        QTest::newRow("up") << false;
        QTest::newRow("down") << true;
    }
    void arrowTipTouchesTheEdgeFacingTheIcon()
    {
        QFETCH(bool, arrowDown);
        CalloutView v(QSize(268, 82), 200, QStringLiteral("提示"), arrowDown);
        const QPainterPath shape = v.outline();
        // The sample points sit at pixel centres one pixel inside the edge that faces the icon:
        // 1.5 from the top, or 80.5, which is 1.5 from the bottom of 82.
        const qreal edge = arrowDown ? 80.5 : 1.5;
        const qreal far = arrowDown ? 1.5 : 80.5;
        QVERIFY(shape.contains(QPointF(200, edge)));       // the tip
        QVERIFY(!shape.contains(QPointF(100, edge)));      // beside the tip: empty
        // Stepping 2 further inward from the far edge lands inside the body, which spans the full
        // width there.
        QVERIFY(shape.contains(QPointF(100, far + (arrowDown ? 2 : -2)))); // the body's far side is full width
    }

    void windowNeverTakesFocusOrClicksAndShowsItsTextAsIs()
    {
        const CalloutPlacement p = CalloutPlacement::place(QRect(500, 0, 24, 24), QRect(0, 24, 1024, 744));
        // Markup and a line break in the text must be shown literally, and they are handed to
        // assistive tools unchanged.
        CalloutWindow w(p, QStringLiteral("<b>音豆</b>\n第二行"));
        QVERIFY(w.windowFlags().testFlag(Qt::WindowTransparentForInput));
        QVERIFY(w.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
        QVERIFY(w.testAttribute(Qt::WA_ShowWithoutActivating));
        QCOMPARE(w.geometry(), p.frame);
        QCOMPARE(w.view()->label()->textFormat(), Qt::PlainText);
        QCOMPARE(w.accessibleName(), QStringLiteral("<b>音豆</b>\n第二行"));
    }
};

// The callout is a widget, so it needs a full GUI application rather than the GUI-less main.
QTEST_MAIN(CalloutTest)
#include "CalloutTest.moc"
