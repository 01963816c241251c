// The controller's side of quick replies: the menu command opens the editor and keeps the
// digit keys' phrases fresh, and the held key shows the panel.
#include "app/AppDelegate.h"
#include "core/Log.h"
#include "fixtures/fakeservice/FakeService.h"
#include "platform/Defaults.h"
#include "platform/fake/FakePlatform.h"
#include "ui/NonActivatingWindow.h"
#include "ui/QuickReplyWindow.h"

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Finds the visible quick-reply panel among the top-level windows by its title, or returns null
// when none is up.
NonActivatingWindow* shownPanel()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<NonActivatingWindow*>(w); p && p->isVisible() && p->windowTitle() == "TaviMac Quick Replies")
            return p;
    return nullptr;
}
} // namespace

class QuickReplyMenuTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    FakeService m_svc;

private slots:
    void initTestCase()
    {
        // Points the home at a temporary folder, starts the fake service, and stores its address
        // and a token so that the app talks to it.
        qputenv("TAVI_HOME", m_home.path().toUtf8());
        FakePlatform::installFresh();
        QVERIFY(m_svc.start());
        m_svc.trustInProcess();
        Defaults& d = Platform::get().defaults();
        d.setValue("baseURL", m_svc.baseURL());
        d.setValue("token", QStringLiteral("tok-menu"));
    }
    void cleanup() { Log::flush(); }

    void menuCommandOpensTheEditorAndSavesRefreshThePhrases()
    {
        // The server starts with two phrases.
        m_svc.setQuickReplies({"一", "二"});
        AppDelegate app(false);
        app.openQuickReply();
        QuickReplyWindow* e = QuickReplyWindow::shared();
        QVERIFY(e);
        // One read for the editor, one for the digit keys.
        QTRY_COMPARE_WITH_TIMEOUT(m_svc.requests("/api/quick_replies").size(), 2, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(app.hotkeys().qrPhrases(), (QStringList{"一", "二"}), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!e->busy(), 20000);

        e->inputField()->setText(QStringLiteral("三"));
        e->addFromInput();
        // After saving, the digit keys' phrases include the added one, with one more request to
        // the phrase endpoint.
        e->save();
        QTRY_COMPARE_WITH_TIMEOUT(app.hotkeys().qrPhrases(), (QStringList{"一", "二", "三"}), 20000);
        QCOMPARE(m_svc.requests("/api/quick_replies").size(), 3);

        // A second command brings the same editor forward.
        app.openQuickReply();
        // The editor is a single shared window.
        QCOMPARE(QuickReplyWindow::shared(), e);
        // Deleting the editor's window leaves no editor behind for the next test.
        delete e->window();
    }

    void heldKeyShowsThePanelAndReleaseHidesIt()
    {
        AppDelegate app(false);
        // Arming with two phrases shows a panel 2 × 29 + 46 = 104 high, and disarming hides it.
        app.hotkeys().setQrPhrases({"好的", "收到"});
        app.qrArm();
        QTRY_VERIFY(shownPanel());
        QCOMPARE(shownPanel()->height(), 2 * 29 + 46);
        app.qrDisarm();
        QTRY_VERIFY(!shownPanel());
    }
};

QTEST_MAIN(QuickReplyMenuTest)
#include "QuickReplyMenuTest.moc"
