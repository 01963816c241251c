// Voice input of the director: the recording's clock and its automatic stop, the flash
// texts, the transcription off the main thread and where its text goes, with a fake
// microphone and a fake service; and the window's theme and pin buttons.
#include "director/DirectorKeys.h"
#include "director/DirectorRecorder.h"
#include "director/ProjectDirector.h"
#include "director/ProjectDirectorWindow.h"
#include "platform/fake/FakePlatform.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <stdexcept>

namespace {
// A microphone and service that do what the case says and remember what they were asked.
struct FakeVoice {
    // allowed is three-state: nullopt means permission has not been decided yet, which is the only
    // case where the recorder calls requestMic (see the asks checks); true and false are a settled
    // answer.
    std::optional<bool> allowed = true;
    // grant is passed to the callback synchronously inside requestMic, so a toggle that has to ask
    // for permission is settled before toggle returns.
    bool grant = true;
    // This is what stop hands back; the "no sound recorded" row resets it to nullopt.
    std::optional<QByteArray> audio = QByteArray("m4a-bytes");
    QString answer = QStringLiteral("做一个相册");
    bool fail = false;
    int starts = 0, stops = 0, asks = 0;
    // These two are shared atomics because transcribe runs on another thread and its lambda holds
    // copies of the pointers, so the test reads the same counters the worker writes.
    std::shared_ptr<std::atomic<int>> transcribed = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<bool>> onMainThread = std::make_shared<std::atomic<bool>>(false);

    DirectorRecorder::Voice voice()
    {
        DirectorRecorder::Voice v;
        // The microphone lambdas capture this, so the FakeVoice has to outlive whatever holds the
        // returned Voice.
        v.micAllowed = [this] { return allowed; };
        v.requestMic = [this](std::function<void(bool)> done) {
            ++asks;
            done(grant);
        };
        v.start = [this] { ++starts; };
        v.stop = [this] {
            ++stops;
            return audio;
        };
        // answer and fail are copied when voice() is called, so a test must set them first;
        // changing fake.answer afterwards does not reach transcribe.
        v.transcribe = [answer = answer, fail = fail, n = transcribed, main = onMainThread](const QByteArray&) {
            // This records whether the call ran on the application thread; the tests expect false.
            main->store(QThread::currentThread() == qApp->thread());
            ++*n;
            if (fail)
                throw std::runtime_error("503");
            return answer;
        };
        return v;
    }
};

// Seen holds the latest values from the recorder's signals; its defaults match an idle recorder:
// plain tone and an enabled "语音" button.
struct Seen {
    QString label;
    DirectorRecorder::Tone tone = DirectorRecorder::Tone::Plain;
    QString button = QStringLiteral("语音");
    bool enabled = true;
    QStringList texts;
};

// labelChanged and buttonChanged overwrite the fields in seen, while textReady appends, so a test
// can count how many texts were delivered.
void watch(DirectorRecorder& r, Seen& seen)
{
    QObject::connect(&r, &DirectorRecorder::labelChanged, [&seen](const QString& t, DirectorRecorder::Tone tone) {
        seen.label = t;
        seen.tone = tone;
    });
    QObject::connect(&r, &DirectorRecorder::buttonChanged, [&seen](const QString& t, bool enabled) {
        seen.button = t;
        seen.enabled = enabled;
    });
    QObject::connect(&r, &DirectorRecorder::textReady, [&seen](const QString& t) { seen.texts << t; });
}

// A button matches on either its visible text or its accessible name, so buttons that show only an
// icon can still be found; the first match is returned, or nullptr if none match.
QPushButton* button(QWidget* w, const QString& accessibleOrText)
{
    for (QPushButton* b : w->findChildren<QPushButton*>())
        if (b->text() == accessibleOrText || b->accessibleName() == accessibleOrText)
            return b;
    return nullptr;
}
} // namespace

class DirectorRecorderTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        // TAVI_HOME and SHELL are set before the fake platform is installed, with TAVI_HOME
        // pointing at the temporary directory.
        qputenv("TAVI_HOME", m_home.path().toUtf8());
        qputenv("SHELL", "/bin/sh");
        FakePlatform::installFresh();
    }

    void sixtySecondsStopByThemselves()
    {
        FakeVoice fake;
        DirectorRecorder r(fake.voice());
        Seen seen;
        watch(r, seen);
        r.toggle();
        QVERIFY(r.recording());
        QVERIFY(r.ticking());
        QCOMPARE(seen.label, QString("● 正在录音 0s(最多 60s)"));
        QCOMPARE(seen.tone, DirectorRecorder::Tone::Recording);
        QCOMPARE(seen.button, QString("停止"));
        // The labels imply two ticks per second: after 119 ticks the label reads 59s and recording
        // goes on, and the 120th tick reaches 60s and stops it by itself.
        for (int i = 0; i < 119; ++i)
            r.tick();
        QVERIFY(r.recording());
        QCOMPARE(seen.label, QString("● 正在录音 59s(最多 60s)"));
        QCOMPARE(fake.stops, 0);
        r.tick();
        QVERIFY(!r.recording());
        QVERIFY(!r.ticking());
        QCOMPARE(fake.stops, 1);
        // Once recording stops, the label shows "识别中…" and the button stays disabled until the
        // transcription comes back.
        QCOMPARE(seen.label, QString("识别中…"));
        QCOMPARE(seen.button, QString("语音"));
        QVERIFY(!seen.enabled);
        // QTRY_COMPARE runs the event loop until the result from the other thread arrives; only
        // then is the button enabled again and the label cleared.
        QTRY_COMPARE(seen.texts, QStringList{"做一个相册"});
        QVERIFY(!*fake.onMainThread);
        QVERIFY(seen.enabled);
        QVERIFY(seen.label.isEmpty());
    }

    void failuresFlash_data()
    {
        QTest::addColumn<int>("allowed");  // 1 yes, 0 no, -1 not asked yet
        QTest::addColumn<bool>("grant");
        QTest::addColumn<bool>("audio");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("fail");
        QTest::addColumn<QString>("flash");
        QTest::newRow("microphone denied") << 0 << false << true << "x" << false << "麦克风没授权,没法语音";
        QTest::newRow("asked and refused") << -1 << false << true << "x" << false << "麦克风没授权,没法语音";
        QTest::newRow("no sound recorded") << 1 << true << false << "x" << false << "没录到声音,再试一次";
        QTest::newRow("empty transcription") << 1 << true << true << "  " << false << "没听清,再说一遍";
        QTest::newRow("service error") << 1 << true << true << "x" << true << "没听清,再说一遍";
    }
    void failuresFlash()
    {
        QFETCH(int, allowed);
        QFETCH(bool, grant);
        QFETCH(bool, audio);
        QFETCH(QString, answer);
        QFETCH(bool, fail);
        QFETCH(QString, flash);
        FakeVoice fake;
        // The int column maps to the optional: -1 becomes nullopt, 1 becomes true and 0 becomes
        // false.
        fake.allowed = allowed < 0 ? std::nullopt : std::optional<bool>(allowed == 1);
        fake.grant = grant;
        if (!audio)
            fake.audio.reset();
        fake.answer = answer;
        fake.fail = fail;
        DirectorRecorder r(fake.voice());
        // A 50 ms flash keeps the later wait for the label to clear short.
        r.setFlashMs(50);
        Seen seen;
        watch(r, seen);
        r.toggle();
        // Only rows where permission ends up granted actually start recording; the second toggle
        // stops the recording and sends the audio to transcription, while refused rows never
        // record.
        if (r.recording())
            r.toggle();
        QTRY_COMPARE(seen.label, flash);
        QCOMPARE(seen.tone, DirectorRecorder::Tone::Flash);
        QVERIFY(seen.texts.isEmpty());
        QVERIFY(seen.enabled);
        QCOMPARE(seen.button, QString("语音"));
        // The flash goes by itself, and its timer with it.
        QTRY_VERIFY(seen.label.isEmpty());
        QVERIFY(!r.flashing());
        // requestMic is called only when permission was undecided, which is the -1 row.
        QCOMPARE(fake.asks, allowed < 0 ? 1 : 0);
    }

    void askedAndGrantedRecords()
    {
        FakeVoice fake;
        fake.allowed.reset();
        DirectorRecorder r(fake.voice());
        r.toggle();
        QCOMPARE(fake.asks, 1);
        QVERIFY(r.recording());
        QCOMPARE(fake.starts, 1);
        // cancel stops the microphone (one stop) but never transcribes.
        r.cancel();
        QVERIFY(!r.recording());
        QVERIFY(!r.ticking());
        QCOMPARE(fake.stops, 1);
        QCOMPARE(*fake.transcribed, 0);
    }

    void spokenTextJoinsTheInputBoxUnsent()
    {
        ProjectDirectorWindow* w = ProjectDirectorWindow::show();
        const QString folder = m_home.path() + "/voice-site";
        QDir().mkpath(folder);
        w->chooseFolder(folder);
        FakeVoice fake;
        fake.answer = "再加个留言板";
        // The fake is installed on the window's own recorder before the microphone button is used.
        w->voice().setVoice(fake.voice());
        auto* input = w->findChild<QLineEdit*>();
        QVERIFY(input);
        input->setText("首页要大图,");
        QPushButton* mic = button(w, "语音");
        QVERIFY(mic);
        mic->click();
        QCOMPARE(mic->text(), QString("停止"));
        mic->click();
        // The spoken text is appended with no separator: "首页要大图," plus "再加个留言板".
        QTRY_COMPARE(input->text(), QString("首页要大图,再加个留言板"));
        QVERIFY(mic->isEnabled());
        QCOMPARE(mic->text(), QString("语音"));
        // Nothing was sent: no user message in the project's chat.
        QVERIFY(w->director().activeProject()->chat.empty());

        // Closing the window ends a recording and its clock.
        mic->click();
        QVERIFY(w->voice().recording());
        w->close();
        QVERIFY(!w->voice().recording());
        QVERIFY(!w->voice().ticking());
        QCOMPARE(fake.stops, 2);
    }

    void themeAndPin()
    {
        Defaults& d = Platform::get().defaults();
        ProjectDirectorWindow* w = ProjectDirectorWindow::show();
        QVERIFY(d.isFalse(DirectorKeys::kDark));
        QPushButton* theme = button(w, "主题");
        QVERIFY(theme);
        const QColor light = w->palette().color(QPalette::Window);
        // One click sets kDark to true and darkens the window palette (lightness under 100); a
        // second click clears kDark again.
        theme->click();
        QCOMPARE(d.value(DirectorKeys::kDark), QVariant(true));
        QVERIFY(w->palette().color(QPalette::Window) != light);
        QVERIFY(w->palette().color(QPalette::Window).lightness() < 100);
        theme->click();
        QVERIFY(d.isFalse(DirectorKeys::kDark));

        QPushButton* pin = button(w, "钉在最前");
        QVERIFY(pin);
        QCOMPARE(pin->toolTip(), QString("钉在最前(贴在你工具旁边一直显示)"));
        pin->click();
        QVERIFY(w->pinned());
        QVERIFY(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(w->isVisible());
        // The lambda is called inside the QTRY_VERIFY expression, so the labels are scanned again
        // on each retry until the pin notice shows.
        QTRY_VERIFY([w] {
            for (QLabel* l : w->findChildren<QLabel*>())
                if (l->text().startsWith("📌 钉好了"))
                    return true;
            return false;
        }());
        pin->click();
        QVERIFY(!w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

        // While a run is in progress only the stop button shows.
        QPushButton* stop = button(w, "■ 停止");
        QVERIFY(stop);
        // runningChanged is called directly to switch the controls between the idle and running
        // states.
        w->runningChanged(true);
        QVERIFY(!pin->isVisibleTo(w));
        QVERIFY(stop->isVisibleTo(w));
        w->runningChanged(false);
        QVERIFY(pin->isVisibleTo(w));
        QVERIFY(!stop->isVisibleTo(w));
        w->close();
    }
};

QTEST_MAIN(DirectorRecorderTest)
#include "DirectorRecorderTest.moc"
