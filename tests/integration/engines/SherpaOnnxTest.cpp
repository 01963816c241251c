// The sherpa-onnx library as the on-device engine uses it: loading and its version
// check, the Silero detector on real speech, and broken model files.
#include "SpokenPhrases.h"
#include "engines/SherpaOnnx.h"
#include "engines/SherpaRecognizer.h"
#include "engines/SherpaVoiceDetector.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#if defined(__SANITIZE_ADDRESS__)
// The library leaks a few bytes when it gives up on a model it cannot parse: not ours
// to mend, and it must not fail the sanitizer build.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer skips any leak whose stack passes through one of these libraries; there is one
    // pattern per line.
    return "leak:libsherpa-onnx-c-api.so\nleak:libonnxruntime.so\n";
}
#endif

// Tests run only after initTestCase has loaded the library. m_tmp holds the spoken WAV files and
// the broken model folders.
class SherpaOnnxTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;

    // Parent folders are created first, so paths such as tokenizer/vocab.json work in a fresh
    // folder.
    static void write(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
        f.write(bytes);
    }

    static QByteArray garbage(int n)
    {
        QByteArray b(n, Qt::Uninitialized);
        // A fixed seed makes the garbage bytes the same on every run, so failures reproduce.
        QRandomGenerator gen(7);
        for (char& c : b)
            c = char(gen.bounded(256));
        return b;
    }

    // Every segment the detector has finished, in order.
    static std::vector<std::vector<float>> drain(VoiceActivityDetector* vad)
    {
        std::vector<std::vector<float>> out;
        std::vector<float> s;
        // popSegment fills s and returns true while finished segments remain; the vector is reused
        // for each one.
        while (vad->popSegment(&s))
            out.push_back(s);
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        QString error;
        // The whole class is skipped when the library was never fetched. It fails when the file
        // exists but cannot be loaded.
        if (!SherpaOnnx::api(&error)) {
            if (!QFileInfo::exists(QStringLiteral(TAVI_SHERPA_NPM "/sherpa-onnx/libsherpa-onnx-c-api.so")))
                QSKIP("sherpa-onnx has not been fetched (scripts/setup)");
            QFAIL(qPrintable(error));
        }
    }

    void loadsTheExpectedRelease()
    {
        const SherpaOnnxApi::Functions* api = SherpaOnnx::api(nullptr);
        QVERIFY(api);
        QCOMPARE(QString::fromUtf8(api->getVersionStr()), QStringLiteral("1.13.8"));
        QVERIFY(SherpaOnnx::libraryPath().endsWith("/libsherpa-onnx-c-api.so"));
    }

    void refusesOtherLibraries_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason");
        // Each row pairs a path with a substring the refusal must contain: the other release's
        // quoted version, the first missing entry point, or the missing-file wording.
        QTest::newRow("another release") << QStringLiteral(TAVI_FAKE_SHERPA_OLD) << "\"1.12.9\"";
        QTest::newRow("entry points missing") << QStringLiteral(TAVI_FAKE_SHERPA_BARE) << "SherpaOnnxCreateOfflineRecognizer";
        QTest::newRow("no such file") << m_tmp.filePath("nowhere/libsherpa-onnx-c-api.so") << "不存在";
    }

    void refusesOtherLibraries()
    {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        QString problem;
        QVERIFY(!SherpaOnnx::usable(path, &problem));
        QVERIFY2(problem.contains(reason), qPrintable(problem));
        // The real library must still pass afterwards, so a refusal leaves nothing behind that
        // would block a later load.
        QVERIFY(SherpaOnnx::usable(SherpaOnnx::libraryPath(), &problem));
    }

    void detectorCutsSpeechAtPauses_data()
    {
        QTest::addColumn<bool>("stopMidPhrase");
        QTest::newRow("three whole phrases") << false;
        QTest::newRow("stopped in the third phrase") << true;
    }

    void detectorCutsSpeechAtPauses()
    {
        QFETCH(bool, stopMidPhrase);
        const QString model = SherpaOnnx::sileroModelPath();
        QVERIFY2(!model.isEmpty(), "the Silero model has not been fetched (scripts/setup)");
        const QStringList texts = {"今天天气很好", "我们一起去公园散步", "晚上回家吃饭"};
        std::vector<std::vector<float>> phrases;
        for (int i = 0; i < texts.size(); ++i) {
            QString error;
            phrases.push_back(SpokenPhrases::speak(texts[i], m_tmp.path(), QString::number(i), &error));
            // 8000 samples is half a second at 16 kHz. An empty result carries espeak's reason in
            // error.
            QVERIFY2(phrases.back().size() > 8000, qPrintable(error));
        }
        std::vector<float> audio;
        for (size_t i = 0; i < phrases.size(); ++i) {
            const bool last = i + 1 == phrases.size();
            const std::vector<float>& p = phrases[i];
            // In stop mode, only the first half of the last phrase is kept and no silence follows
            // it. Every other phrase is followed by 1 s of silence.
            audio.insert(audio.end(), p.begin(), stopMidPhrase && last ? p.begin() + p.size() / 2 : p.end());
            if (!(stopMidPhrase && last))
                SpokenPhrases::appendSilence(&audio, 1.0);
        }

        QString error;
        std::unique_ptr<VoiceActivityDetector> vad = SherpaVoiceDetector::create(model, {}, &error);
        QVERIFY2(vad, qPrintable(error));
        // In capture-sized pieces, as the session feeds it.
        for (size_t at = 0; at < audio.size(); at += 1600)
            vad->acceptWaveform(audio.data() + at, int(std::min<size_t>(1600, audio.size() - at)));
        std::vector<std::vector<float>> segments = drain(vad.get());
        // A phrase followed by a second of silence is complete without a flush.
        QCOMPARE(segments.size(), size_t(stopMidPhrase ? 2 : 3));
        // Flushing closes the segment still open, so there are three either way.
        vad->flush();
        for (auto& s : drain(vad.get()))
            segments.push_back(std::move(s));
        QCOMPARE(segments.size(), size_t(3));
        for (size_t i = 0; i < segments.size(); ++i) {
            // Each segment holds its phrase: espeak pads a phrase with some silence, and
            // the detector keeps a little before and after the speech.
            const double expected = (stopMidPhrase && i == 2 ? phrases[i].size() / 2 : phrases[i].size()) / 16000.0;
            const double got = segments[i].size() / 16000.0;
            QVERIFY2(got > expected * 0.5 && got < expected + 0.6,
                     qPrintable(QStringLiteral("segment %1: %2 s for a phrase of %3 s").arg(i).arg(got).arg(expected)));
        }
        // Nothing may remain after draining, even when asked with a null output.
        QVERIFY(!vad->popSegment(nullptr));
    }

    void brokenDetectorModelIsRefused_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<bool>("exists");
        // A missing file, a zero-byte file and 4096 random bytes must all be refused, with the
        // path in the error.
        QTest::newRow("missing") << QByteArray() << false;
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("garbage") << garbage(4096) << true;
    }

    void brokenDetectorModelIsRefused()
    {
        QFETCH(QByteArray, contents);
        QFETCH(bool, exists);
        // The data tag gives each row its own folder, so rows do not see each other's files.
        const QString path = m_tmp.filePath(QStringLiteral("vad-%1/silero_vad.onnx").arg(QTest::currentDataTag()));
        if (exists)
            write(path, contents);
        QString error;
        QVERIFY(!SherpaVoiceDetector::create(path, {}, &error));
        QVERIFY2(error.contains(path), qPrintable(error));
    }

    void brokenRecognizerModelIsRefused_data()
    {
        QTest::addColumn<QByteArray>("onnx");
        QTest::addColumn<QString>("tokenizer");
        QTest::addColumn<QString>("reason");
        // QByteArray() is null, so no model files are written. QByteArray("") is not null, so
        // zero-byte files are written. The tokenizer column chooses no folder, an empty folder, or
        // a minimal set of files.
        QTest::newRow("no files") << QByteArray() << "none" << "conv_frontend.onnx";
        QTest::newRow("empty model files") << QByteArray("") << "complete" << "conv_frontend.onnx";
        QTest::newRow("no tokenizer") << garbage(4096) << "none" << "tokenizer";
        QTest::newRow("empty tokenizer") << garbage(4096) << "empty" << "asr-empty tokenizer";
        QTest::newRow("garbage model files") << garbage(4096) << "complete" << "conv_frontend.onnx";
    }

    void brokenRecognizerModelIsRefused()
    {
        QFETCH(QByteArray, onnx);
        QFETCH(QString, tokenizer);
        QFETCH(QString, reason);
        const QString dir = m_tmp.filePath(QStringLiteral("asr-%1").arg(QTest::currentDataTag()));
        QDir().mkpath(dir);
        // isNull is what tells the "no files" row apart from the empty-files row.
        if (!onnx.isNull()) {
            for (const char* name : {"conv_frontend.onnx", "encoder.int8.onnx", "decoder.int8.onnx"})
                write(dir + "/" + name, onnx);
        }
        if (tokenizer == "empty")
            QDir().mkpath(dir + "/tokenizer");
        if (tokenizer == "complete") {
            // Enough for the library's own checks to pass, so it reaches the model files.
            write(dir + "/tokenizer/vocab.json", "{}");
            write(dir + "/tokenizer/merges.txt", "#version: 0.2\n");
            write(dir + "/tokenizer/tokenizer_config.json", "{}");
        }
        QString error;
        QVERIFY(!SherpaRecognizer::create(dir, &error));
        QVERIFY2(error.contains(reason), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(SherpaOnnxTest)
#include "SherpaOnnxTest.moc"
