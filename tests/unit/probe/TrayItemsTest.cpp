// The pieces of the tray-icon look-up that need no desktop.
#include "platform/linux/SniTrayItems.h"
#include "platform/linux/TrayElement.h"

#include <QTest>

class TrayItemsTest : public QObject {
    Q_OBJECT
private slots:
    void watcherEntries_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("path");
        QTest::newRow("unique name and path") << ":1.4/StatusNotifierItem" << ":1.4" << "/StatusNotifierItem";
        QTest::newRow("well-known name only") << "org.kde.StatusNotifierItem-123-1" << "org.kde.StatusNotifierItem-123-1" << "/StatusNotifierItem";
        QTest::newRow("deep path") << ":1.9/org/ayatana/NotificationItem/app" << ":1.9" << "/org/ayatana/NotificationItem/app";
        // An entry that starts with a slash has no service part, so it is rejected rather than
        // given an empty service.
        QTest::newRow("no service") << "/StatusNotifierItem" << "" << "";
        QTest::newRow("empty") << "" << "" << "";
    }
    void watcherEntries()
    {
        QFETCH(QString, entry);
        QFETCH(QString, service);
        QFETCH(QString, path);
        const auto a = SniTrayItems::parseAddress(entry);
        // The service column also states whether parsing must succeed: an empty service means
        // parseAddress must return no address.
        QCOMPARE(a.has_value(), !service.isEmpty());
        if (a) {
            QCOMPARE(a->service, service);
            QCOMPARE(a->path, path);
        }
    }

    void iconElements()
    {
        QStringList done;
        // The callback records every action that reaches it, so the test can see which actions the
        // element filtered out before calling it.
        auto icon = std::make_shared<TrayElement>("AXMenuBarItem", "音豆", QRectF(1, 2, 22, 22), QStringList{"AXShowMenu"},
                                                  [&](const QString& a) { done << a; return AXResult::Success; });
        QCOMPARE(icon->stringAttribute("AXRole"), std::optional<QString>("AXMenuBarItem"));
        QCOMPARE(icon->stringAttribute("AXTitle"), std::optional<QString>("音豆"));
        // An attribute that was never given yields nullopt, not an empty string.
        QVERIFY(!icon->stringAttribute("AXDescription"));
        QCOMPARE(icon->frame(), std::optional<QRectF>(QRectF(1, 2, 22, 22)));
        // Only the actions it lists reach the callback.
        QCOMPARE(icon->performAction("AXPress"), AXResult::ActionUnsupported);
        QCOMPARE(icon->performAction("AXShowMenu"), AXResult::Success);
        QCOMPARE(done, QStringList{"AXShowMenu"});

        const TrayElement untitled("AXMenuBarItem", QString());
        // A null QString title reads back as absent, not as an empty title.
        QVERIFY(!const_cast<TrayElement&>(untitled).stringAttribute("AXTitle"));

        // A bar with no frame, actions or callback and one child: childAt must return a null
        // pointer for any index outside 0 to childCount minus 1, negative ones included, and an
        // action it does not list is refused.
        TrayElement bar("AXMenuBar", QString(), std::nullopt, {}, {}, {icon});
        QCOMPARE(bar.childCount(), std::optional<int>(1));
        QCOMPARE(bar.childAt(0), ElementPtr(icon));
        QCOMPARE(bar.childAt(1), ElementPtr());
        QCOMPARE(bar.childAt(-1), ElementPtr());
        QCOMPARE(bar.performAction("AXPress"), AXResult::ActionUnsupported);
    }
};

// QTEST_GUILESS_MAIN runs the tests under a core application, so no display is needed.
QTEST_GUILESS_MAIN(TrayItemsTest)
#include "TrayItemsTest.moc"
