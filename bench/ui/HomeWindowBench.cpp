// Opening the home window over a full history, and switching it to the history tab:
// the time from the call to the first card painted on screen. Budget: 100 ms each.
#include "platform/fake/FakePlatform.h"
#include "ui/HomeCard.h"
#include "ui/HomeWindow.h"
#include "userdata/Store.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>

namespace {
// Median over 15 runs is the sorted value at index 7.
constexpr int kRuns = 15;
constexpr double kBudgetMs = 100;

// Notes the first paint of a card inside the window's current tab.
class FirstPaint : public QObject {
public:
    bool painted = false;
    // Installed on the whole application, so it sees every Paint. It always returns false so
    // painting proceeds. It latches once a HomeCard paints inside the current tab's content
    // widget; cards outside it do not count.
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() != QEvent::Paint || painted)
            return false;
        auto* card = qobject_cast<HomeCard*>(o);
        HomeWindow* w = HomeWindow::shared();
        if (card && w && w->content() && w->content()->isAncestorOf(card))
            painted = true;
        return false;
    }
};

// Index size/2: for 15 values the 8th smallest; for even sizes the upper middle.
double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Milliseconds from action() to the first card painted.
double timeToPaint(const std::function<void()>& action)
{
    FirstPaint watch;
    qApp->installEventFilter(&watch);
    QElapsedTimer clock;
    clock.start();
    action();
    // Pumps events in slices of at most 5 ms, giving up after 10 s.
    while (!watch.painted && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double ms = clock.nsecsElapsed() / 1e6;
    qApp->removeEventFilter(&watch);
    // A card that never painted yields 1e9 ms, so the median fails the budget instead of the test
    // hanging.
    return watch.painted ? ms : 1e9;
}
} // namespace

class HomeWindowBench : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        qputenv("TAVI_HOME", m_home.path().toUtf8());
        FakePlatform::installFresh();
        const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        const QString text = QStringLiteral("今天下午三点开会,记得把上周的数据报表带过来,顺便通知一下小王和小李,"
                                            "会议室在三楼东边,别忘了带电脑和充电器。");
        QJsonArray a;
        for (int i = 0; i < Store::kMaxEntries; ++i)
            a.append(QJsonObject{{"t", now - 86400.0 * 3 + i * 500.0}, {"chars", 48}, {"secs", 7.5}, {"text", text}});
        QCOMPARE(Store::importJSON(QJsonDocument(a).toJson(QJsonDocument::Compact)), Store::kMaxEntries);
    }

    void openAndSwitchToHistory()
    {
        QList<double> open, history;
        for (int i = 0; i < kRuns; ++i) {
            open << timeToPaint([] { HomeWindow::show(QStringLiteral("右 Alt"), {}, {}); });
            history << timeToPaint([] { HomeWindow::shared()->select(HomeWindow::Tab::history); });
            // Deleting the window and flushing deferred deletes makes the next run's show open it
            // from scratch.
            delete HomeWindow::shared();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        qInfo("open to first paint: median %.1f ms, worst %.1f ms", median(open), *std::max_element(open.begin(), open.end()));
        qInfo("history tab (500 entries, 60 shown) to first paint: median %.1f ms, worst %.1f ms", median(history),
              *std::max_element(history.begin(), history.end()));
        QVERIFY2(median(open) < kBudgetMs, "opening the home window is over budget");
        QVERIFY2(median(history) < kBudgetMs, "switching to the history tab is over budget");
    }
};

QTEST_MAIN(HomeWindowBench)
#include "HomeWindowBench.moc"
