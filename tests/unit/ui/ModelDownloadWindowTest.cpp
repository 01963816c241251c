/*
 * Checks the model download window from the outside by finding its progress bar, labels and button
 * among its children. The progress cases pass byte counts to setProgress and compare the bar's
 * range, its value and the first label's text. The stop case clicks the button, expects the cancel
 * callback to run once, and expects the window to delete itself.
 */
#include "ui/ModelDownloadWindow.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

// The download window shows how far the download is, and its button stops it.
class ModelDownloadWindowTest : public QObject {
    Q_OBJECT
private slots:
    void showsProgress_data()
    {
        QTest::addColumn<qint64>("have");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("maximum"); // 0: busy, the size unknown
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        // Five MiB arrive with no total. A zero maximum turns the bar into a busy indicator, so a
        // value of -1 means the value is not checked.
        QTest::newRow("size unknown") << qint64(5 << 20) << qint64(0) << 0 << -1 << "识别模型下载中 5.0 MB";
        // 470 of 940 MiB is 50%, and the sizes print in units of 1048576 bytes with one decimal.
        QTest::newRow("under way") << qint64(470) * 1048576 << qint64(940) * 1048576 << 100 << 50 << "识别模型下载中 50%（470.0 / 940.0 MB）";
        // Twenty bytes against a total of ten would be 200%, which is shown as 100. Both sizes
        // round to 0.0 MB.
        QTest::newRow("server says less than came") << qint64(20) << qint64(10) << 100 << 100 << "识别模型下载中 100%（0.0 / 0.0 MB）";
    }
    void showsProgress()
    {
        QFETCH(qint64, have);
        QFETCH(qint64, total);
        QFETCH(int, maximum);
        QFETCH(int, value);
        QFETCH(QString, text);
        ModelDownloadWindow w(QStringLiteral("识别模型"), {});
        w.setProgress(have, total);
        auto* bar = w.findChild<QProgressBar*>();
        QCOMPARE(bar->maximum(), maximum);
        if (value >= 0)
            QCOMPARE(bar->value(), value);
        QVERIFY(!w.findChildren<QLabel*>().isEmpty());
        QCOMPARE(w.findChildren<QLabel*>().first()->text(), text);
    }

    void stopButtonStopsTheDownload()
    {
        int cancelled = 0;
        auto* w = new ModelDownloadWindow(QStringLiteral("识别模型"), [&] { ++cancelled; });
        QPointer<ModelDownloadWindow> alive(w);
        w->show();
        QPushButton* stop = w->findChild<QPushButton*>();
        QCOMPARE(stop->text(), QStringLiteral("停止下载"));
        stop->click();
        QCOMPARE(cancelled, 1);
        QTRY_VERIFY(!alive); // closed and gone
    }
};

QTEST_MAIN(ModelDownloadWindowTest)
#include "ModelDownloadWindowTest.moc"
