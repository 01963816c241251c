// The phrase panel shown while the quick-reply key is held.
#include "platform/fake/FakePlatform.h"
#include "ui/ElidedLabel.h"
#include "ui/NonActivatingWindow.h"
#include "ui/QuickReplyHUD.h"
#include "ui/RoundedCard.h"

#include <QAccessible>
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

namespace {
// Numbered phrases from 1 to n in order, or an empty list for 0.
QStringList numbered(int n)
{
    QStringList out;
    for (int i = 1; i <= n; ++i)
        out << QStringLiteral("短语%1").arg(i);
    return out;
}

// Collects the labels with the given object name and sorts them top to bottom by position in the
// panel, so the list follows the rows on screen.
QList<ElidedLabel*> named(QWidget* panel, const QString& name)
{
    QList<ElidedLabel*> out;
    for (ElidedLabel* l : panel->findChildren<ElidedLabel*>())
        if (l->objectName() == name)
            out << l;
    std::sort(out.begin(), out.end(), [panel](QWidget* a, QWidget* b) {
        return a->mapTo(panel, QPoint()).y() < b->mapTo(panel, QPoint()).y();
    });
    return out;
}

QStringList texts(const QList<ElidedLabel*>& labels)
{
    QStringList out;
    for (ElidedLabel* l : labels)
        out << l->text();
    return out;
}

// Counts visible top-level non-activating windows. Each match adds its bool as 0 or 1.
int visibleHudPanels()
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += qobject_cast<NonActivatingWindow*>(w) && w->isVisible();
    return n;
}
} // namespace

class QuickReplyHUDTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    // A new HUD for each test, made in init.
    std::unique_ptr<QuickReplyHUD> m_hud;

    // The panel once it is on screen; null (and the caller's check fails) when it never is.
    NonActivatingWindow* shown()
    {
        if (!QTest::qWaitFor([this] { return m_hud->panel() && m_hud->panel()->isVisible(); }, 5000))
            return nullptr;
        return m_hud->panel();
    }

private slots:
    void initTestCase()
    {
        // Points the home at a temporary folder before the fake platform is installed.
        qputenv("TAVI_HOME", m_home.path().toUtf8());
        FakePlatform::installFresh();
    }
    void init() { m_hud = std::make_unique<QuickReplyHUD>(); }
    void cleanup()
    {
        // Dropping the HUD and running pending deferred deletes makes its panel go away before the
        // next test counts windows.
        m_hud.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void sizeAndRows_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("rows");
        // Height is 46 plus 29 per row, with at most ten rows, and an empty list still takes one
        // row. So 0 or 1 phrase give 75, three give 133, and ten or more give 336.
        QTest::newRow("no phrases") << 0 << 75 << 0;
        QTest::newRow("one") << 1 << 75 << 1;
        QTest::newRow("three") << 3 << 133 << 3;
        QTest::newRow("ten") << 10 << 336 << 10;
        QTest::newRow("eleven: the eleventh is left out") << 11 << 336 << 10;
        QTest::newRow("forty") << 40 << 336 << 10;
    }
    void sizeAndRows()
    {
        QFETCH(int, count);
        QFETCH(int, height);
        QFETCH(int, rows);
        m_hud->show(numbered(count));
        NonActivatingWindow* p = shown();
        QVERIFY(p);
        QCOMPARE(p->size(), QSize(480, height));
        QCOMPARE(QuickReplyHUD::panelSize(count), QSize(480, height));
        const QList<ElidedLabel*> header = named(p, "header");
        QCOMPARE(header.size(), 1);
        QCOMPARE(header.first()->text(), count ? QStringLiteral("常用语 · 按数字键直接输入")
                                               : QStringLiteral("还没有常用语 · 菜单「💬 常用语」里添加"));
        // The header sits at the 18-pixel side inset and the 14-pixel top inset.
        QCOMPARE(header.first()->mapTo(p, QPoint()), QPoint(18, 14));
        QCOMPARE(texts(named(p, "phrase")), numbered(count).mid(0, rows));
        // Digit keys run 1 to 9, then 0 for the tenth row.
        QStringList digits{"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"};
        QCOMPARE(texts(named(p, "digit")), digits.mid(0, rows));
        if (rows) {
            // Rows fill the card down to its bottom inset.
            ElidedLabel* last = named(p, "phrase").last();
            // The last phrase's bottom sits on the 14-pixel bottom inset, and its right edge stays
            // inside the 18-pixel side inset.
            QCOMPARE(last->mapTo(p, QPoint(0, last->height())).y(), height - 14);
            QVERIFY(last->mapTo(p, QPoint(last->width(), 0)).x() <= 480 - 18);
        }
        QVERIFY(!texts(named(p, "phrase")).contains(QStringLiteral("短语11")));
    }

    void looksAndBehavesLikeAFloatingPanel()
    {
        m_hud->show({QStringLiteral("好的")});
        NonActivatingWindow* p = shown();
        QVERIFY(p);
        QVERIFY(p->windowFlags() & Qt::WindowDoesNotAcceptFocus);
        QVERIFY(p->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(p->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(p->testAttribute(Qt::WA_ShowWithoutActivating));
        QVERIFY(p->testAttribute(Qt::WA_TranslucentBackground));
        const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
        // Centred on the primary screen's available area. Vertically it may be off by one pixel
        // for odd sizes.
        QCOMPARE(p->geometry().center().x() - avail.center().x(), 0);
        QVERIFY(qAbs(p->geometry().center().y() - avail.center().y()) <= 1);
        auto* card = p->findChild<RoundedCard*>();
        QVERIFY(card);
        QCOMPARE(card->geometry(), p->rect());
        QCOMPARE(card->radius(), 14.0);
        QCOMPARE(card->background(), QColor::fromRgbF(0.1f, 0.1f, 0.1f, 0.96f));
        QCOMPARE(card->borderWidth(), 0.5);
        QCOMPARE(card->borderColor(), QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.12f));
        ElidedLabel* digit = named(p, "digit").value(0);
        QVERIFY(digit);
        QCOMPARE(digit->palette().color(QPalette::WindowText), QColor::fromRgbF(0.45f, 0.75f, 1.0f));
        QVERIFY(digit->font().bold());
        QCOMPARE(digit->font().pixelSize(), 15);
        QCOMPARE(named(p, "phrase").value(0)->palette().color(QPalette::WindowText), QColor(Qt::white));
        QCOMPARE(named(p, "header").value(0)->font().pixelSize(), 12);
    }

    void phrasesShowAsPlainText()
    {
        const QString markup = QStringLiteral("<b>粗体</b> &amp; <a href=\"x\">链接</a>");
        m_hud->show({markup});
        NonActivatingWindow* p = shown();
        QVERIFY(p);
        ElidedLabel* phrase = named(p, "phrase").value(0);
        QVERIFY(phrase);
        // Markup is shown and announced exactly as typed, not rendered.
        QCOMPARE(phrase->text(), markup);
        QCOMPARE(phrase->textFormat(), Qt::PlainText);
        QCOMPARE(phrase->shownText(), markup);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(phrase);
        QVERIFY(iface);
        QCOMPARE(iface->text(QAccessible::Name), markup);
    }

    void longPhraseIsCutAtTheTail()
    {
        const QString longPhrase = QStringLiteral("这是一条很长很长的常用语").repeated(10);
        m_hud->show({longPhrase});
        NonActivatingWindow* p = shown();
        QVERIFY(p);
        ElidedLabel* phrase = named(p, "phrase").value(0);
        // A phrase too wide for its row is cut at the end with an ellipsis. Its text() keeps the
        // whole phrase, and the panel stays one row high.
        QVERIFY(phrase->shownText().endsWith(QChar(0x2026)));
        QVERIFY(phrase->shownText().startsWith(QStringLiteral("这是一条")));
        QCOMPARE(phrase->text(), longPhrase);
        QCOMPARE(p->height(), 75);
    }

    void nextShowReplacesThePanelAndHideRemovesIt()
    {
        m_hud->show(numbered(2));
        QPointer<NonActivatingWindow> first = shown();
        QVERIFY(first);
        m_hud->show(numbered(5));
        // Each show builds a new panel and deletes the old one. Five rows give 5 × 29 + 46 = 191.
        QTRY_VERIFY(m_hud->panel() && m_hud->panel() != first);
        QTRY_VERIFY(!first);
        QCOMPARE(m_hud->panel()->height(), 5 * 29 + 46);
        QCOMPARE(visibleHudPanels(), 1);
        m_hud->hide();
        QTRY_VERIFY(!m_hud->panel());
        QTRY_COMPARE(visibleHudPanels(), 0);
        m_hud->hide(); // nothing to hide
        QCoreApplication::processEvents();
        QVERIFY(!m_hud->panel());
    }

    void callsFromAnotherThreadKeepTheirOrder()
    {
        QuickReplyHUD* hud = m_hud.get();
        // Calls from the thread are queued and run in order on the event loop, so the final panel
        // is the last show's four rows, 162 high.
        std::thread t([hud] {
            hud->show(numbered(3));
            hud->hide();
            hud->show(numbered(4));
        });
        t.join();
        QTRY_VERIFY(m_hud->panel() && m_hud->panel()->height() == 4 * 29 + 46);
        // The short wait shows that no later call replaces it.
        QTest::qWait(50);
        QCOMPARE(m_hud->panel()->height(), 4 * 29 + 46);
        QTRY_COMPARE(visibleHudPanels(), 1);
    }

    void droppedHudTakesItsPanel()
    {
        m_hud->show(numbered(1));
        QPointer<NonActivatingWindow> p = shown();
        QVERIFY(p);
        m_hud->hide();
        m_hud.reset(); // the queued hide finds no HUD
        QCoreApplication::processEvents();
        // The panel is still deleted even though its HUD is gone.
        QTRY_VERIFY(!p);
    }
};

QTEST_MAIN(QuickReplyHUDTest)
#include "QuickReplyHUDTest.moc"
