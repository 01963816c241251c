/*
 * Measures with QBENCHMARK what the caller of Feedback::appendJSONL pays to hand over one feedback
 * record, against a fake platform homed in a temporary folder.
 */
#include "platform/fake/FakePlatform.h"
#include "userdata/Feedback.h"

#include <QTemporaryDir>
#include <QTest>

class FeedbackBench : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        qputenv("TAVI_HOME", m_home.path().toUtf8());
        FakePlatform::installFresh();
    }

    // What the confirmation path pays: building the line; the file work is queued.
    void appendJSONLCallerCost()
    {
        const QString raw = QStringLiteral("嗯那个明天早上九点我们在三楼会议室开会然后讨论一下新版本的发布计划");
        const QString polished = QStringLiteral("明天早上九点,我们在三楼会议室开会,讨论新版本的发布计划。");
        QBENCHMARK {
            Feedback::appendJSONL(QJsonObject{
                {"ts", Feedback::timestamp()}, {"outcome", "filled"}, {"raw", raw}, {"polished", polished},
                {"final", polished}, {"edited", false}, {"rerec", 0}, {"reverted", false}, {"secs", 5.2},
                {"app", "org.example.editor"}});
        }
        // Runs once after the timed block, so whatever it does for the queued appends is outside
        // the measurement.
        Feedback::flush();
    }
};

QTEST_GUILESS_MAIN(FeedbackBench)
#include "FeedbackBench.moc"
