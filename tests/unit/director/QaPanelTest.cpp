/*
 * Tests the test tab panel built on a real ProjectDirector with a RecordingView that captures
 * alerts, reaching each widget by its visible text. In the idle state it checks the depth buttons,
 * which write qaDeep, and that starting a test with no folder raises an alert. A summary card gets
 * buttons only for the flags set, and its retest checkbox toggles autoRetest. offerAgain adds the
 * idle controls under a finished report only once, and adds none when the tab is already idle.
 */
#include "RecordingView.h"
#include "director/ProjectDirector.h"
#include "director/QaPanel.h"
#include "platform/fake/FakePlatform.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

// The test tab's widgets reach the director by their visible texts.
class QaPanelTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

    // This returns the first widget of type T whose text is exactly equal, or nullptr.
    template <typename T>
    static T* byText(QWidget* root, const QString& text)
    {
        for (T* w : root->findChildren<T*>()) {
            if (w->text() == text)
                return w;
        }
        return nullptr;
    }
    // Texts come in findChildren order, so the comparisons below depend on the order the panel
    // creates its buttons.
    static QStringList buttonTexts(QWidget* root)
    {
        QStringList out;
        for (QPushButton* b : root->findChildren<QPushButton*>())
            out << b->text();
        return out;
    }

private slots:
    void initTestCase() { qputenv("TAVI_HOME", m_home.path().toUtf8()); }
    void init() { FakePlatform::installFresh(); }

    void idleContent()
    {
        RecordingView view;
        ProjectDirector d(view, m_home.path());
        QaPanel panel(d);
        // The argument selects the depth button: false checks "快速"; passing d.qaDeep() redraws the
        // panel with the current choice.
        panel.showIdle(false);
        QCOMPARE(buttonTexts(&panel), (QStringList{"快速", "深度", "🩺 给我测一遍", "🖥 测桌面 App", "📱 测手机 App"}));
        QVERIFY(byText<QPushButton>(&panel, "快速")->isChecked());
        byText<QPushButton>(&panel, "深度")->click();
        QVERIFY(d.qaDeep());
        // The choice survives the panel being drawn again.
        panel.showIdle(d.qaDeep());
        QVERIFY(byText<QPushButton>(&panel, "深度")->isChecked());
        byText<QPushButton>(&panel, "🩺 给我测一遍")->click();
        // take returns the alerts the view recorded; no project folder was chosen, so the test
        // cannot start.
        QCOMPARE(view.take(), QStringList{"alert: 先选个项目文件夹。"});
    }

    void summaryCard_data()
    {
        QTest::addColumn<bool>("copy");
        QTest::addColumn<bool>("fix");
        QTest::addColumn<bool>("report");
        QTest::addColumn<QStringList>("buttons");
        // A summary with no flags adds no buttons, while the retest checkbox appears in every row.
        QTest::newRow("none") << false << false << false << QStringList{};
        QTest::newRow("all") << true << true << true << QStringList{"📋 复制给AI", "🔧 让它帮我修", "📄 看验收报告"};
        QTest::newRow("report only") << false << false << true << QStringList{"📄 看验收报告"};
    }
    void summaryCard()
    {
        QFETCH(bool, copy);
        QFETCH(bool, fix);
        QFETCH(bool, report);
        QFETCH(QStringList, buttons);
        RecordingView view;
        ProjectDirector d(view, m_home.path());
        QaPanel panel(d);
        panel.startReport("🩺 正在体检…");
        QaReport::Summary s;
        s.title = "✅ 好了";
        s.copyButton = copy;
        s.fixButton = fix;
        s.reportButton = report;
        panel.addSummary(s, false);
        QCOMPARE(buttonTexts(&panel), buttons);
        QCheckBox* retest = byText<QCheckBox>(&panel, "🔄 我的工具改完自动重测");
        QVERIFY(retest);
        QVERIFY(!retest->isChecked());
        retest->click();
        QVERIFY(d.autoRetest());
        retest->click();
        QVERIFY(!d.autoRetest());
    }

    // A finished report keeps the way to test again below it, once; an idle tab has it already.
    void againAfterAReport()
    {
        RecordingView view;
        ProjectDirector d(view, m_home.path());
        QaPanel panel(d);
        const QStringList controls{"快速", "深度", "🩺 给我测一遍", "🖥 测桌面 App", "📱 测手机 App"};
        panel.startReport("🩺 正在体检…");
        QaReport::Summary s;
        s.title = "🩺 有问题";
        s.reportButton = true;
        panel.addSummary(s, false);
        // The second offerAgain adds nothing more; the report's header label stays above the
        // controls.
        panel.offerAgain(false);
        panel.offerAgain(false);
        QCOMPARE(buttonTexts(&panel), QStringList{"📄 看验收报告"} + controls);
        QVERIFY(byText<QLabel>(&panel, "🩺 正在体检…"));
        panel.showIdle(false);
        // After showIdle the controls are already present, so offerAgain adds no duplicates.
        panel.offerAgain(false);
        QCOMPARE(buttonTexts(&panel), controls);
    }
};

QTEST_MAIN(QaPanelTest)
#include "QaPanelTest.moc"
