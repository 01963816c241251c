#include "ChunkingDetector.h"
#include "engines/OnDeviceSession.h"
#include "engines/OnDeviceTranscriber.h"
#include "engines/ScriptedRecognizer.h"
#include "platform/fake/FakeAudioInput.h"
#include "platform/fake/FakePlatform.h"
#include "unit/audio/ToneWav.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <QtEndian>

#include <cmath>
#include <condition_variable>

namespace {
// Answers from a script; can hold every answer back until released.
class GatedRecognizer : public SpeechRecognizer {
public:
    explicit GatedRecognizer(QStringList lines) : m_lines(std::move(lines)) {}
    QString recognize(const std::vector<float>&) override
    {
        std::unique_lock l(m_mutex);
        ++m_calls;
        m_cv.notify_all();
        m_cv.wait(l, [this] { return m_open; });
        return m_next < m_lines.size() ? m_lines.at(m_next++) : QString();
    }
    void close() { std::lock_guard l(m_mutex); m_open = false; }
    void open() { std::lock_guard l(m_mutex); m_open = true; m_cv.notify_all(); }
    int calls() { std::lock_guard l(m_mutex); return m_calls; }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    QStringList m_lines;
    qsizetype m_next = 0;
    bool m_open = true;
    int m_calls = 0;
};

// Hands over exactly this many samples of a 440 Hz tone at 16 kHz, at once, on start.
class ExactInput : public AudioInput {
public:
    explicit ExactInput(int samples) : m_samples(size_t(samples))
    {
        for (size_t i = 0; i < m_samples.size(); ++i)
            m_samples[i] = 0.3f * float(std::sin(2.0 * M_PI * 440.0 * double(i) / 16000.0));
    }
    bool start(Handler handler, QString*, Failure) override
    {
        handler(Buffer{m_samples.data(), int(m_samples.size()), 1, 16000});
        return true;
    }

private:
    std::vector<float> m_samples;
};

struct Events {
    QStringList partials;
    QStringList sttFinals;
    QList<std::tuple<QString, QString, bool>> dones;
    int fails = 0;
    VoiceSession::Callbacks callbacks()
    {
        VoiceSession::Callbacks cb;
        cb.onPartial = [this](const QString& t) { partials << t; };
        cb.onSttFinal = [this](const QString& t) { sttFinals << t; };
        cb.onDone = [this](const QString& f, const QString& p, bool r) { dones.append({f, p, r}); };
        cb.onFail = [this] { ++fails; };
        return cb;
    }
    int terminals() const { return int(dones.size()) + fails; }
};
} // namespace

// The on-device engine with a detector that cuts every half second and a recogniser that
// reads from a script: what reaches the controller, in which order, and what is dropped.
class OnDeviceSessionTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_wav;

    std::unique_ptr<OnDeviceTranscriber> transcriberWith(std::shared_ptr<SpeechRecognizer> recognizer)
    {
        auto t = std::make_unique<OnDeviceTranscriber>();
        t->setUnpacker([](const QString&, const QString& dir, QString*) { return QDir().mkpath(dir); });
        t->setRecognizerFactory([recognizer](const QString&, QString* error) -> std::unique_ptr<SpeechRecognizer> {
            if (!recognizer) {
                *error = QStringLiteral("broken model");
                return nullptr;
            }
            struct Shared : SpeechRecognizer {
                std::shared_ptr<SpeechRecognizer> r;
                QString recognize(const std::vector<float>& s) override { return r->recognize(s); }
            };
            auto out = std::make_unique<Shared>();
            out->r = recognizer;
            return out;
        });
        return t;
    }

    static OnDeviceSession::DetectorFactory chunking()
    {
        return [](const VoiceActivityDetector::Config&, QString*) { return std::make_unique<ChunkingDetector>(); };
    }

    // Plays `seconds` of tone through the session and stops.
    void dictate(OnDeviceSession& s, Events& e, FakeAudioInput& mic, double seconds)
    {
        QVERIFY(writeToneWav(m_wav, seconds, 16000, 1, 440, 0.3));
        mic.setFile(m_wav);
        mic.setRealTime(false);
        s.start(e.callbacks());
        mic.waitUntilDrained();
        s.finish();
    }

private slots:
    void initTestCase()
    {
        qputenv("TAVI_HOME", m_dir.path().toUtf8());
        qunsetenv("TAVI_SCRIPTED_RECOGNIZER");
        FakePlatform::installFresh();
        m_wav = m_dir.filePath("tone.wav");
        const QString support = Platform::get().paths().appSupportDir();
        QDir().mkpath(support);
        for (const char* name : {"/tavi-asr.bin", "/silero_vad.onnx"}) {
            QFile f(support + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
        Platform::get().defaults().setValue("baseURL", "https://bad host/app"); // no polish stream can be had
    }

    // Two seconds give four segments: the partial text grows segment by segment, blank
    // answers change nothing, and the final text is the joined, normalised transcript.
    void partialsGrowInSegmentOrder()
    {
        auto rec = std::make_shared<GatedRecognizer>(QStringList{"甲", "  ", "乙\n", "端口八零八零"});
        auto tr = transcriberWith(rec);
        FakeAudioInput mic;
        OnDeviceSession s(chunking(), tr.get(), &mic);
        Events e;
        dictate(s, e, mic, 2.0);
        QTRY_COMPARE(e.terminals(), 1);
        QCOMPARE(e.partials, (QStringList{"甲", "甲 乙", "甲 乙 端口八零八零"}));
        QCOMPARE(e.sttFinals, QStringList{"甲 乙 端口8080"});
        QCOMPARE(e.dones.size(), 1);
        // The polish stream cannot be reached: the transcript itself is the result.
        QCOMPARE(e.dones.first(), std::make_tuple(QStringLiteral("甲 乙 端口8080"), QStringLiteral("甲 乙 端口8080"), false));
    }

    // Speech that is still going when the user stops is flushed and recognised.
    void trailingSpeechIsRecognised()
    {
        auto rec = std::make_shared<GatedRecognizer>(QStringList{"前半", "尾巴"});
        auto tr = transcriberWith(rec);
        FakeAudioInput mic;
        OnDeviceSession s(chunking(), tr.get(), &mic);
        Events e;
        dictate(s, e, mic, 0.8); // one full segment and 0.3 s left in the detector
        QTRY_COMPARE(e.terminals(), 1);
        QCOMPARE(e.sttFinals, QStringList{"前半 尾巴"});
    }

    // Nothing said: an empty transcript ends the utterance with empty texts, never a failure.
    void silenceEndsWithEmptyTexts()
    {
        auto tr = transcriberWith(std::make_shared<GatedRecognizer>(QStringList{}));
        FakeAudioInput mic;
        OnDeviceSession s(chunking(), tr.get(), &mic);
        Events e;
        dictate(s, e, mic, 1.0);
        QTRY_COMPARE(e.terminals(), 1);
        QCOMPARE(e.dones.first(), std::make_tuple(QString(), QString(), false));
        QVERIFY(e.partials.isEmpty());
    }

    // A cancel while segments are still being recognised drops every late answer.
    void cancelDuringRecognitionDropsEverything()
    {
        auto rec = std::make_shared<GatedRecognizer>(QStringList{"甲", "乙", "丙"});
        rec->close();
        auto tr = transcriberWith(rec);
        FakeAudioInput mic;
        OnDeviceSession s(chunking(), tr.get(), &mic);
        Events e;
        dictate(s, e, mic, 1.5);
        QTRY_VERIFY(rec->calls() >= 1);
        s.cancel();
        rec->open();
        bool drained = false;
        tr->asrQueue().async([&drained] { drained = true; });
        QTRY_VERIFY(drained);
        QTest::qWait(50); // anything queued to the main thread has run by now
        QCOMPARE(e.terminals(), 0);
        QVERIFY(e.partials.isEmpty());
    }

    // The local polisher decides the result; no answer means the transcript, marked reverted;
    // a cancel while it works drops its answer.
    void localPolishDecides_data()
    {
        QTest::addColumn<QVariant>("answer"); // a string, or nothing
        QTest::addColumn<bool>("cancelFirst");
        QTest::addColumn<QString>("polished");
        QTest::addColumn<bool>("reverted");
        QTest::newRow("rewritten") << QVariant(QStringLiteral("甲，乙。")) << false << "甲，乙。" << false;
        QTest::newRow("same text") << QVariant(QStringLiteral("甲 乙")) << false << "甲 乙" << true;
        QTest::newRow("nothing") << QVariant() << false << "甲 乙" << true;
        QTest::newRow("cancelled meanwhile") << QVariant(QStringLiteral("甲，乙。")) << true << "" << false;
    }
    void localPolishDecides()
    {
        QFETCH(QVariant, answer);
        QFETCH(bool, cancelFirst);
        QFETCH(QString, polished);
        QFETCH(bool, reverted);
        auto tr = transcriberWith(std::make_shared<GatedRecognizer>(QStringList{"甲", "乙"}));
        FakeAudioInput mic;
        OnDeviceSession s(chunking(), tr.get(), &mic);
        std::function<void(std::optional<QString>)> pending;
        QString asked;
        s.setLocalPolisher({[] { return true; }, [&](const QString& text, const QStringList&, std::function<void(std::optional<QString>)> done) {
                                asked = text;
                                pending = std::move(done);
                            },
                            {}});
        Events e;
        dictate(s, e, mic, 1.0);
        QTRY_VERIFY(bool(pending));
        QCOMPARE(asked, QStringLiteral("甲 乙"));
        if (cancelFirst)
            s.cancel();
        pending(answer.isValid() ? std::optional<QString>(answer.toString()) : std::nullopt);
        if (cancelFirst) {
            QTest::qWait(50);
            QCOMPARE(e.terminals(), 0);
            return;
        }
        QTRY_COMPARE(e.dones.size(), 1);
        QCOMPARE(std::get<1>(e.dones.first()), polished);
        QCOMPARE(std::get<2>(e.dones.first()), reverted);
    }

    // A model that cannot be loaded fails the dictation (so the fallback takes the audio)
    // and marks the engine unusable; so does a detector that cannot be made.
    void brokenPartsFailTheDictation_data()
    {
        QTest::addColumn<bool>("recognizerBroken");
        QTest::newRow("recogniser") << true;
        QTest::newRow("detector") << false;
    }
    void brokenPartsFailTheDictation()
    {
        QFETCH(bool, recognizerBroken);
        auto tr = transcriberWith(recognizerBroken ? nullptr : std::make_shared<GatedRecognizer>(QStringList{"甲"}));
        FakeAudioInput mic;
        OnDeviceSession::DetectorFactory detector = chunking();
        if (!recognizerBroken)
            detector = [](const VoiceActivityDetector::Config&, QString* error) -> std::unique_ptr<VoiceActivityDetector> {
                *error = QStringLiteral("no library");
                return nullptr;
            };
        OnDeviceSession s(detector, tr.get(), &mic);
        QVERIFY(!s.unusable());
        Events e;
        dictate(s, e, mic, 1.0);
        QTRY_COMPARE(e.terminals(), 1);
        QCOMPARE(e.fails, 1);
        QString why;
        QVERIFY(s.unusable(&why));
        QVERIFY(why.contains(recognizerBroken ? "broken model" : "no library"));
        if (recognizerBroken)
            QVERIFY(s.bufferedWav().has_value()); // the fallback gets the recording
    }

    // The recording for the fallback: nothing under 4000 samples, else 16-bit WAV at 16 kHz.
    void bufferedWav_data()
    {
        QTest::addColumn<int>("samples");
        QTest::addColumn<int>("wavBytes"); // 0: none
        QTest::newRow("a tenth of a second") << 1600 << 0;
        QTest::newRow("just short") << 3999 << 0;
        QTest::newRow("a quarter second") << 4000 << 44 + 8000;
        QTest::newRow("a second") << 16000 << 44 + 32000;
    }
    void bufferedWav()
    {
        QFETCH(int, samples);
        QFETCH(int, wavBytes);
        auto tr = transcriberWith(std::make_shared<GatedRecognizer>(QStringList{}));
        ExactInput mic(samples);
        OnDeviceSession s(chunking(), tr.get(), &mic);
        Events e;
        s.start(e.callbacks());
        s.finish();
        QTRY_COMPARE(e.terminals(), 1);
        const std::optional<QByteArray> wav = s.bufferedWav();
        if (!wavBytes) {
            QVERIFY(!wav);
            return;
        }
        QVERIFY(wav);
        QCOMPARE(wav->size(), wavBytes);
        QVERIFY(wav->startsWith("RIFF"));
        QCOMPARE(qFromLittleEndian<quint32>(wav->constData() + 24), 16000u);
        // The tone's peak of 0.3 survives the trip through 16 bits.
        qint16 peak = 0;
        for (qsizetype i = 44; i + 1 < wav->size(); i += 2)
            peak = std::max(peak, qFromLittleEndian<qint16>(wav->constData() + i));
        QVERIFY(std::abs(peak - 0.3 * 32767) < 400);
    }

    // The diagnostic recording: only when asked for, and only with a quarter second of audio.
    void debugRecording_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<bool>("written");
        QTest::newRow("on, a second") << true << 1.0 << true;
        QTest::newRow("on, too short") << true << 0.1 << false;
        QTest::newRow("off") << false << 1.0 << false;
    }
    void debugRecording()
    {
        QFETCH(bool, on);
        QFETCH(double, seconds);
        QFETCH(bool, written);
        const QString dir = Platform::get().paths().appSupportDir() + "/debug";
        QDir(dir).removeRecursively();
        Platform::get().defaults().setValue("tavi_debug_text", on);
        auto tr = transcriberWith(std::make_shared<GatedRecognizer>(QStringList{"甲"}));
        FakeAudioInput mic;
        OnDeviceSession s(chunking(), tr.get(), &mic);
        Events e;
        dictate(s, e, mic, seconds);
        QTRY_COMPARE(e.terminals(), 1);
        Platform::get().defaults().setValue("tavi_debug_text", false);
        if (!written) {
            QTest::qWait(200);
            QVERIFY(!QDir(dir).exists() || QDir(dir).isEmpty());
            return;
        }
        QTRY_COMPARE(QDir(dir).entryList(QDir::Files).size(), 1);
        const QString name = QDir(dir).entryList(QDir::Files).first();
        QVERIFY2(QRegularExpression("^rec_\\d{4}_\\d{6}\\.wav$").match(name).hasMatch(), qPrintable(name));
        QCOMPARE(QFile(dir + "/" + name).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    }
};

QTEST_GUILESS_MAIN(OnDeviceSessionTest)
#include "OnDeviceSessionTest.moc"
