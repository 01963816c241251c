/*
 * Tests two things: Sounds, which resolves a sound name to a bundled WAV and plays it through the
 * fake system sound, and PulseSystemSound::readWav, the WAV parser, called directly. The
 * anonymous-namespace helpers build RIFF/WAVE bytes by hand, so each readWav row controls chunk
 * order, declared sizes, padding and format fields exactly. A row with a non-empty error must
 * fail, and its reason must name both the problem and the file path. init() points TAVI_RESOURCES
 * at the source tree so the shipped chime can be found.
 */
#include "core/Log.h"
#include "core/Sounds.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/FakeSystemLog.h"
#include "platform/fake/FakeSystemSound.h"
#include "platform/linux/PulseSystemSound.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using Clip = PulseSystemSound::Clip;
// Lets Clip::Format be used as a QTest data column.
Q_DECLARE_METATYPE(Clip::Format)

namespace {
// Writes the low 16 bits in little-endian order; for example 0xFFFE becomes the bytes FE FF.
QByteArray le16(int v)
{
    QByteArray b(2, 0);
    qToLittleEndian<quint16>(quint16(v), b.data());
    return b;
}

QByteArray le32(quint32 v)
{
    QByteArray b(4, 0);
    qToLittleEndian<quint32>(v, b.data());
    return b;
}

// Builds a chunk: a four-byte id, a 32-bit size and the body, plus one pad byte when the body is
// odd-sized, since RIFF chunks start on even offsets. The pad is not counted in the size. A
// non-negative declared value overrides the size, so a row can claim more data than is really
// there.
QByteArray chunk(const QByteArray& id, const QByteArray& body, qint64 declared = -1)
{
    QByteArray c = id + le32(quint32(declared < 0 ? body.size() : declared)) + body;
    if (body.size() % 2)
        c += '\0';
    return c;
}

// Builds a 16-byte plain fmt body. Block alignment is channels·bits/8 and byte rate is rate·block;
// for example 2 channels at 24 bits give 6 and 288000 at 48 kHz.
QByteArray fmt(int tag, int channels, int rate, int bits)
{
    const int block = channels * bits / 8;
    return chunk("fmt ", le16(tag) + le16(channels) + le32(quint32(rate)) + le32(quint32(rate * block)) + le16(block) + le16(bits));
}

// WAVE_FORMAT_EXTENSIBLE carries the real format in its sub-format GUID.
QByteArray fmtExtensible(int subTag, int channels, int rate, int bits)
{
    // After the usual fields come the extension size 22, the valid bits, a channel mask of 0 and a
    // 16-byte GUID. The GUID is the sub-format tag in two bytes followed by the fixed 14-byte
    // tail.
    const int block = channels * bits / 8;
    const QByteArray guidTail = QByteArray::fromHex("000000001000800000aa00389b71");
    return chunk("fmt ", le16(0xFFFE) + le16(channels) + le32(quint32(rate)) + le32(quint32(rate * block)) + le16(block)
                             + le16(bits) + le16(22) + le16(bits) + le32(0) + le16(subTag) + guidTail);
}

QByteArray riff(const QByteArray& chunks)
{
    // The RIFF size counts the four bytes of "WAVE" plus every chunk after it.
    return "RIFF" + le32(quint32(4 + chunks.size())) + "WAVE" + chunks;
}
} // namespace

class SoundsTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

    static QStringList played()
    {
        // Processes pending events first, so any play that was queued reaches the fake before its
        // list is read.
        QCoreApplication::processEvents();
        return FakePlatform::installed().systemSound().m_played;
    }
    static QStringList soundLines()
    {
        // Only lines carrying the TAVI SOUND tag are returned, so lines from other parts of the
        // program do not affect the comparisons.
        return FakePlatform::installed().systemLog().lines().filter("TAVI SOUND ");
    }

private slots:
    void initTestCase() { qputenv("TAVI_HOME", m_home.path().toUtf8()); }

    void init()
    {
        // Set in each case because silentCases sets TAVI_SELFTEST; it is cleared here so the
        // self-test row does not silence later cases.
        qputenv("TAVI_RESOURCES", qgetenv("TAVI_SOURCE_DIR") + "/resources");
        qunsetenv("TAVI_SELFTEST");
        FakePlatform::installFresh();
    }

    void tinkIsOurOwnShortWav()
    {
        const QString file = Sounds::file("Tink");
        QVERIFY(file.endsWith("/resources/sounds/Tink.wav"));
        // The bundled chime must stay under 64 KiB.
        QVERIFY(QFileInfo(file).size() < 64 * 1024);
        Sounds::play("Tink");
        QTRY_COMPARE(FakePlatform::installed().systemSound().m_played, QStringList{file});
        // A sound that plays normally writes no log line.
        QCOMPARE(soundLines(), QStringList{});
    }

    void silentCases_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("selftest");
        QTest::newRow("self-test") << "Tink" << QByteArray("1");
        QTest::newRow("missing sound") << "Nope" << QByteArray();
        // A name containing path parts must not reach the file, even though this one would lead
        // back to the real chime.
        QTest::newRow("path in the name") << "../sounds/Tink" << QByteArray();
    }
    void silentCases()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, selftest);
        if (!selftest.isEmpty())
            qputenv("TAVI_SELFTEST", selftest);
        Sounds::play(name);
        // Gives any asynchronous play 50 ms to show up before asserting that none happened.
        QTest::qWait(50);
        QCOMPARE(played(), QStringList{});
        QCOMPARE(soundLines(), QStringList{});
    }

    // The player gives up on a silent server instead of waiting: one log line, from
    // whichever thread the reason comes, and the caller has long gone on.
    void aSkippedSoundIsLoggedOnce()
    {
        // The fake skips every play and gives this reason.
        FakePlatform::installed().systemSound().m_skip = QStringLiteral("the audio server did not answer");
        Sounds::play("Tink");
        const QStringList want{QStringLiteral("TAVI SOUND 提示音 Tink 没有播放: the audio server did not answer")};
        QTRY_COMPARE(soundLines(), want);
        // Waits again and compares once more, so a second copy of the line would be caught.
        QTest::qWait(50);
        QCOMPARE(soundLines(), want);
    }

    void ourChimeIsReadable()
    {
        QString why;
        const auto clip = PulseSystemSound::readWav(Sounds::file("Tink"), &why);
        QVERIFY2(clip, qPrintable(why));
        QCOMPARE(clip->format, Clip::Format::S16LE);
        QCOMPARE(clip->channels, 1);
        QCOMPARE(clip->rate, 44100);
        // 0.22 s of it.
        QCOMPARE(clip->pcm.size(), 2 * int(44100 * 0.22));
    }

    void readWav_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<Clip::Format>("format");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<QString>("error"); // a part of the reason; empty when it is read

        // 400 bytes fill a whole number of frames for every layout below except 24-bit stereo.
        const QByteArray pcm(400, '\x11');
        const auto ok = [](const char* name) -> QTestData& { return QTest::newRow(name); };
        ok("16-bit mono") << riff(fmt(1, 1, 44100, 16) + chunk("data", pcm)) << Clip::Format::S16LE << 1 << 44100 << 400 << "";
        ok("8-bit") << riff(fmt(1, 1, 8000, 8) + chunk("data", pcm)) << Clip::Format::U8 << 1 << 8000 << 400 << "";
        // A 24-bit stereo frame is 6 bytes; 400 / 6 = 66 whole frames, so 396 bytes are kept and
        // the 4 trailing bytes are dropped.
        ok("24-bit stereo keeps whole frames") << riff(fmt(1, 2, 48000, 24) + chunk("data", pcm)) << Clip::Format::S24LE << 2 << 48000 << 396 << "";
        ok("32-bit") << riff(fmt(1, 1, 16000, 32) + chunk("data", pcm)) << Clip::Format::S32LE << 1 << 16000 << 400 << "";
        ok("float stereo") << riff(fmt(3, 2, 48000, 32) + chunk("data", pcm)) << Clip::Format::Float32LE << 2 << 48000 << 400 << "";
        ok("extensible 16-bit") << riff(fmtExtensible(1, 2, 44100, 16) + chunk("data", pcm)) << Clip::Format::S16LE << 2 << 44100 << 400 << "";
        // "abc" is odd-sized and gets a pad byte, so the reader has to skip size + 1 bytes to find
        // the fmt chunk.
        ok("other chunks and an odd one are skipped")
            << riff(chunk("LIST", "abc") + fmt(1, 1, 22050, 16) + chunk("fact", le32(200)) + chunk("data", pcm))
            << Clip::Format::S16LE << 1 << 22050 << 400 << "";
        // The data chunk claims 100000 bytes but the file ends after 400; the reader must return
        // those 400.
        ok("a data chunk cut short gives what is there")
            << riff(fmt(1, 1, 44100, 16) + chunk("data", pcm, 100000)) << Clip::Format::S16LE << 1 << 44100 << 400 << "";

        // Placeholder for the error rows, whose format, channels, rate and size are never
        // compared.
        const Clip::Format any = Clip::Format::S16LE;
        ok("not RIFF") << QByteArray("OggS and so on, long enough") << any << 0 << 0 << 0 << "is not a WAV file";
        ok("empty") << QByteArray() << any << 0 << 0 << 0 << "is not a WAV file";
        ok("no format") << riff(chunk("data", pcm)) << any << 0 << 0 << 0 << "has no format chunk";
        ok("no data") << riff(fmt(1, 1, 44100, 16)) << any << 0 << 0 << 0 << "has no data chunk";
        // Tag 2 with 4 bits per sample is neither integer PCM (tag 1) nor float (tag 3), and the
        // reason must include the tag.
        ok("compressed") << riff(fmt(2, 1, 44100, 4) + chunk("data", pcm)) << any << 0 << 0 << 0 << "unsupported format (tag 2";
        ok("no channels") << riff(fmt(1, 0, 44100, 16) + chunk("data", pcm)) << any << 0 << 0 << 0 << "unsupported format";
        ok("no rate") << riff(fmt(1, 1, 0, 16) + chunk("data", pcm)) << any << 0 << 0 << 0 << "unsupported format";
        // 480 bytes are exactly 20 frames of 24 bytes (12 channels × 2 bytes), so only the channel
        // count can cause the refusal.
        ok("too many channels") << riff(fmt(1, 12, 44100, 16) + chunk("data", QByteArray(480, 0))) << any << 0 << 0 << 0 << "unsupported format";
        // Two bytes are less than the 4-byte frame of 16-bit stereo.
        ok("less than a frame") << riff(fmt(1, 2, 44100, 16) + chunk("data", "ab")) << any << 0 << 0 << 0 << "holds no sound";
    }
    void readWav()
    {
        QFETCH(QByteArray, file);
        QFETCH(Clip::Format, format);
        QFETCH(int, channels);
        QFETCH(int, rate);
        QFETCH(int, bytes);
        QFETCH(QString, error);
        const QString path = m_home.path() + "/sound.wav";
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(file);
        f.close();
        QString why;
        const auto clip = PulseSystemSound::readWav(path, &why);
        // Rows that expect a failure stop here, after checking that no clip came back and that the
        // reason names the problem and the file.
        if (!error.isEmpty()) {
            QVERIFY(!clip);
            QVERIFY2(why.contains(error) && why.contains(path), qPrintable(why));
            return;
        }
        QVERIFY2(clip, qPrintable(why));
        QCOMPARE(clip->format, format);
        QCOMPARE(clip->channels, channels);
        QCOMPARE(clip->rate, rate);
        QCOMPARE(clip->pcm.size(), bytes);
    }

    void aMissingFileIsReported()
    {
        QString why;
        QVERIFY(!PulseSystemSound::readWav(m_home.path() + "/none.wav", &why));
        // A file that does not exist is reported as unreadable rather than as a bad WAV.
        QVERIFY2(why.startsWith("cannot read "), qPrintable(why));
    }
};

QTEST_GUILESS_MAIN(SoundsTest)
#include "SoundsTest.moc"
