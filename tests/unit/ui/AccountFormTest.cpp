// The sign-in and registration form checks and the captcha picture decoder, as tables.
#include "ui/AccountForm.h"
#include "ui/CaptchaImage.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>
#include <QtEndian>

namespace {
using Problem = std::optional<QString>;
// An empty optional means the form has no problem.
const Problem kNone;
// The same message is expected from every phone-number refusal, in the SMS form and the
// registration form alike.
const QString kPhone = QStringLiteral("请填写正确的手机号");

// Serialises the image in the given format into memory and returns it as Latin-1 base64 text, the
// form the captcha decoder takes.
QString encode(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return QString::fromLatin1(bytes.toBase64());
}

QString picture(int w, int h, const char* format = "PNG")
{
    // The fill gives every pixel a defined colour, so each call produces a valid, decodable
    // picture of exactly w by h.
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return encode(image, format);
}

// Computes the reflected CRC-32 bit by bit: start with all ones, then shift out one bit at a time,
// and invert at the end.
quint32 crc32(const QByteArray& data)
{
    quint32 crc = 0xffffffffu;
    for (char ch : data) {
        crc ^= quint8(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Builds a PNG chunk: the payload length as four big-endian bytes, then the type and the payload,
// then the CRC over type plus payload. The length excludes the type and the CRC.
QByteArray chunk(const QByteArray& type, const QByteArray& payload)
{
    QByteArray out(4, '\0');
    // The length excludes the type and the CRC, so a 13-byte header payload is written as 13.
    qToBigEndian<quint32>(quint32(payload.size()), out.data());
    out += type + payload;
    QByteArray crc(4, '\0');
    // With a correct CRC the chunk is well formed, so the refusal in the test comes from the
    // claimed size and not from a corrupt file.
    qToBigEndian<quint32>(crc32(type + payload), crc.data());
    return out + crc;
}

// A PNG whose header claims w x h pixels; its picture data never follows.
QString pngHeaderOnly(quint32 w, quint32 h)
{
    // The 13 header bytes are width, height, bit depth, colour type and three zero method bytes.
    QByteArray ihdr(13, '\0');
    qToBigEndian<quint32>(w, ihdr.data());
    qToBigEndian<quint32>(h, ihdr.data() + 4);
    ihdr[8] = 8;  // bit depth
    ihdr[9] = 2;  // truecolour
    // Signature, header chunk and one short data chunk make a file whose dimensions can be read
    // without its pixels being usable.
    QByteArray png = QByteArray::fromHex("89504e470d0a1a0a") + chunk("IHDR", ihdr) + chunk("IDAT", QByteArray::fromHex("789c030000000001"));
    return QString::fromLatin1(png.toBase64());
}
} // namespace

class AccountFormTest : public QObject {
    Q_OBJECT
private slots:
    // Only spaces and tabs are trimmed: a leading line break and a full-width ideographic space
    // stay as typed.
    void trimsOnlySpacesAndTabs_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("spaces and tabs") << "\t a b \t" << "a b";
        QTest::newRow("line break stays") << "\n a" << "\n a";
        QTest::newRow("ideographic space stays") << QStringLiteral("　a") << QStringLiteral("　a");
        QTest::newRow("only blanks") << " \t " << "";
        QTest::newRow("empty") << "" << "";
    }
    void trimsOnlySpacesAndTabs()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(AccountForm::trimSpacesTabs(in), out);
    }

    // User and captcha are trimmed before the emptiness check, but the password is not, so three
    // spaces count as a password.
    void login_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("captcha");
        QTest::addColumn<bool>("ok");
        QTest::newRow("all filled") << "alice" << "secret" << "ab12" << true;
        QTest::newRow("blanks around user and captcha") << " \talice " << "secret" << "\t ab12 " << true;
        QTest::newRow("password of spaces is a password") << "alice" << "   " << "ab12" << true;
        QTest::newRow("captcha of spaces") << "alice" << "secret" << "   " << false;
        QTest::newRow("user of tabs") << "\t\t" << "secret" << "ab12" << false;
        QTest::newRow("no password") << "alice" << "" << "ab12" << false;
        QTest::newRow("nothing") << "" << "" << "" << false;
    }
    void login()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, captcha);
        QFETCH(bool, ok);
        const Problem p = AccountForm::loginProblem(user, password, captcha);
        // Any missing field yields the same single message.
        QCOMPARE(p, ok ? kNone : Problem(QStringLiteral("用户名/密码/验证码都要填")));
    }

    // After trimming, the phone must be exactly eleven ASCII digits; Arabic-Indic, full-width,
    // spaced or '+'-prefixed numbers are all refused.
    void sms_data()
    {
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("captcha");
        QTest::addColumn<Problem>("problem");
        QTest::newRow("good") << "13800138000" << "ab" << kNone;
        QTest::newRow("blanks around") << " 13800138000\t" << " ab " << kNone;
        QTest::newRow("10 digits") << "1380013800" << "ab" << Problem(kPhone);
        QTest::newRow("12 digits") << "138001380001" << "ab" << Problem(kPhone);
        QTest::newRow("11 with a letter") << "1380013800a" << "ab" << Problem(kPhone);
        QTest::newRow("space inside") << "138 0013800" << "ab" << Problem(kPhone);
        QTest::newRow("arabic-indic digits") << QStringLiteral("١٣٨٠٠١٣٨٠٠٠") << "ab" << Problem(kPhone);
        QTest::newRow("fullwidth digits") << QStringLiteral("１３８００１３８０００") << "ab" << Problem(kPhone);
        QTest::newRow("plus sign") << "+8613800138" << "ab" << Problem(kPhone);
        QTest::newRow("no captcha") << "13800138000" << " \t" << Problem(QStringLiteral("请先填图形验证码"));
        // With both the phone and the captcha bad, the phone message wins, so the phone is checked
        // first.
        QTest::newRow("phone checked first") << "123" << "" << Problem(kPhone);
    }
    void sms()
    {
        QFETCH(QString, phone);
        QFETCH(QString, captcha);
        QFETCH(Problem, problem);
        QCOMPARE(AccountForm::smsProblem(phone, captcha), problem);
    }

    // Problems are reported in a fixed order: user, password length, phone, SMS code. Each row
    // breaks the earliest field it is meant to test.
    void registration_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("sms");
        QTest::addColumn<Problem>("problem");
        QTest::newRow("good") << "bob" << "123456" << "13800138000" << "9527" << kNone;
        QTest::newRow("blanks trimmed") << " bob\t" << "123456" << "\t13800138000 " << " 9527 " << kNone;
        QTest::newRow("no user") << " \t" << "123456" << "13800138000" << "9527" << Problem(QStringLiteral("请填用户名"));
        QTest::newRow("everything empty") << "" << "" << "" << "" << Problem(QStringLiteral("请填用户名"));
        // The phone is bad too, yet the password message comes out, so the length is checked
        // before the phone.
        QTest::newRow("5-char password before phone") << "bob" << "12345" << "1380013800" << "9527" << Problem(QStringLiteral("密码至少 6 位"));
        // Five skin-toned thumbs are twenty UTF-16 units but only five graphemes, and they are
        // still refused as too short.
        QTest::newRow("password counted by graphemes") << "bob" << QStringLiteral("👍🏽👍🏽👍🏽👍🏽👍🏽") << "13800138000" << "9527" << Problem(QStringLiteral("密码至少 6 位"));
        // The password is not trimmed: "12345 " has six characters and passes.
        QTest::newRow("password as typed, spaces count") << "bob" << "12345 " << "13800138000" << "9527" << kNone;
        QTest::newRow("bad phone") << "bob" << "123456" << "1380013800a" << "9527" << Problem(kPhone);
        QTest::newRow("non-ascii digits") << "bob" << "123456" << QStringLiteral("١٣٨٠٠١٣٨٠٠٠") << "9527" << Problem(kPhone);
        QTest::newRow("no sms code") << "bob" << "123456" << "13800138000" << " \t " << Problem(QStringLiteral("请填短信验证码"));
    }
    void registration()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, phone);
        QFETCH(QString, sms);
        QFETCH(Problem, problem);
        QCOMPARE(AccountForm::registerProblem(user, password, phone, sms), problem);
    }

    // A valid size means the picture must decode to that size. An invalid size means it must be
    // refused with a problem containing the why text.
    void captcha_data()
    {
        QTest::addColumn<QString>("base64");
        QTest::addColumn<QSize>("size"); // invalid: refused
        QTest::addColumn<QString>("why"); // part of the refusal's reason
        QTest::newRow("png") << picture(100, 30) << QSize(100, 30) << QStringLiteral("");
        QTest::newRow("jpeg") << picture(120, 40, "JPEG") << QSize(120, 40) << QStringLiteral("");
        QTest::newRow("data url") << "data:image/png;base64," + picture(20, 10) << QSize(20, 10) << QStringLiteral("");
        // A CR LF inserted inside the base64 must be skipped by the decoder.
        QTest::newRow("line breaks") << [] { QString s = picture(20, 10); s.insert(8, "\r\n"); return s; }() << QSize(20, 10) << QStringLiteral("");
        // 2000 × 500 is one million pixels and passes. 2001 wide fails on its width, and 1500 ×
        // 1500 fails on its pixel count even though each side is under 2000.
        QTest::newRow("largest allowed") << picture(2000, 500) << QSize(2000, 500) << QStringLiteral("");
        QTest::newRow("empty") << "" << QSize() << QStringLiteral("empty");
        QTest::newRow("not base64") << "@@not base64@@" << QSize() << QStringLiteral("not base64");
        QTest::newRow("non-ascii") << QStringLiteral("图片") << QSize() << QStringLiteral("not base64");
        QTest::newRow("not a picture") << QString::fromLatin1(QByteArray("hello, this is text").toBase64()) << QSize() << QStringLiteral("not a picture");
        QTest::newRow("too wide") << picture(2001, 10) << QSize() << QStringLiteral("too large");
        QTest::newRow("too many pixels") << picture(1500, 1500) << QSize() << QStringLiteral("too large");
        // The message carries the dimensions from the header, so the size is judged before any
        // pixel data is decoded.
        QTest::newRow("20000 x 20000 header") << pngHeaderOnly(20000, 20000) << QSize() << QStringLiteral("too large (20000x20000)");
        // An empty why matches any problem text, so this row only demands that the SVG be refused.
        QTest::newRow("svg") << QString::fromLatin1(QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>").toBase64()) << QSize() << QStringLiteral("");
        // Thirty million characters are refused as too long, by length alone.
        QTest::newRow("30 MB") << QString(30 * 1024 * 1024, u'A') << QSize() << QStringLiteral("too long");
    }
    void captcha()
    {
        QFETCH(QString, base64);
        QFETCH(QSize, size);
        QFETCH(QString, why);
        const CaptchaImage::Decoded d = CaptchaImage::decode(base64);
        if (size.isValid()) {
            QVERIFY2(d.ok(), qPrintable(d.problem));
            QCOMPARE(d.image.size(), size);
        } else {
            QVERIFY(!d.ok());
            // A refusal never carries a partial image.
            QVERIFY(d.image.isNull());
            QVERIFY2(d.problem.contains(why), qPrintable(d.problem));
        }
    }
};

QTEST_GUILESS_MAIN(AccountFormTest)
#include "AccountFormTest.moc"
