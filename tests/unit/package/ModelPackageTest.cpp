/*
 * Tests the encrypted model packages end to end. SealedFile encrypts and decrypts a stream in
 * chunks. ContainerUnpacker and ModelPackage::writeContainer turn a container into files: a 4-byte
 * big-endian manifest length, a JSON array of name and size entries, then the file bytes in
 * manifest order. unpackAsr chains decryption and unpacking, unpackPolish decrypts a single GGUF
 * into a target file, and deriveKey builds keys. The tests check file modes, exact folder trees,
 * error prefixes, and that a failure leaves no partial output.
 */
#include "engines/ContainerUnpacker.h"
#include "engines/ModelPackage.h"
#include "engines/SealedFile.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <sys/stat.h>

using Files = QMap<QString, QByteArray>;

namespace {
QByteArray be32(quint32 v)
{
    QByteArray b(4, Qt::Uninitialized);
    qToBigEndian(v, b.data());
    return b;
}

QByteArray packed(const QByteArray& manifest, const QByteArray& payload)
{
    // Builds a container: the manifest length as 4 big-endian bytes, the manifest, then the
    // payload with no framing between files.
    return be32(quint32(manifest.size())) + manifest + payload;
}

QByteArray randomBytes(qint64 n)
{
    QByteArray b(n, Qt::Uninitialized);
    for (qint64 i = 0; i < n; ++i)
        b[i] = char(QRandomGenerator::global()->bounded(256));
    return b;
}

int mode(const QString& path)
{
    struct stat st {};
    // Returns only the permission bits, with lstat so links are not followed. A missing path gives
    // -1.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Every path below root, relative to it, folders with a trailing slash.
QStringList tree(const QString& root)
{
    QStringList out;
    // Hidden and system entries are included, so leftover dot or temporary files cannot escape the
    // tree comparisons.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        out << QDir(root).relativeFilePath(p) + (it.fileInfo().isDir() ? QStringLiteral("/") : QString());
    }
    out.sort();
    return out;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(data), data.size());
}

bool seal(const QByteArray& plain, const QString& path, const QByteArray& key, QString* error = nullptr)
{
    qint64 at = 0;
    return SealedFile::encrypt(
        [&](char* buffer, qint64 max) {
            // The reader hands out at most max bytes per call, and returns 0 once the whole
            // plaintext has been given out.
            const qint64 n = std::min(max, plain.size() - at);
            memcpy(buffer, plain.constData() + at, size_t(n));
            at += n;
            return n;
        },
        path, key, error);
}

QString fixture()
{
    // The packaging fixture is found under the build folder named by an environment variable.
    return qEnvironmentVariable("TAVI_TEST_BIN") + QStringLiteral("/tests/fixtures/makemodelpackage");
}

bool runFixture(const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(fixture(), args);
    // Succeeds only if the tool exits normally with code 0 within 60 seconds.
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Unpacked files, folders 0700 and files 0600, nothing else in dir.
void checkUnpacked(const QString& dir, const Files& files)
{
    QCOMPARE(mode(dir), 0700);
    QStringList expected;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        expected << it.key();
        // Adds every parent folder of each file. For example, "tokenizer/x/empty" adds
        // "tokenizer/x/" and "tokenizer/".
        for (QString parent = QFileInfo(it.key()).path(); parent != QStringLiteral("."); parent = QFileInfo(parent).path())
            expected << parent + u'/';
    }
    expected.removeDuplicates();
    expected.sort();
    QCOMPARE(tree(dir), expected);
    for (const QString& p : expected)
        QCOMPARE(mode(dir + u'/' + p), p.endsWith(u'/') ? 0700 : 0600);
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        QCOMPARE(readAll(dir + u'/' + it.key()), it.value());
}
} // namespace

class ModelPackageTest : public QObject {
    Q_OBJECT
    QByteArray m_key = randomBytes(32);

private slots:
    // One container, four ways in: whole, fed a byte at a time, in 3-byte pieces, and as a
    // package decrypted from disk. Failures leave neither the folder nor anything beside it.
    void container_data()
    {
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<Files>("files"); // expected files on success
        QTest::addColumn<QString>("error"); // expected start of the error; empty: success

        // Error prefixes: a malformed or rejected manifest, and data that ends before the manifest
        // or the files are complete.
        const QString bad = QStringLiteral("manifest 解析失败");
        const QString cut = QStringLiteral("模型包不完整");
        QTest::newRow("files, a folder and an empty file")
            << packed(R"([{"name":"encoder.int8.onnx","size":5},{"name":"tokenizer/vocab.json","size":3},{"name":"tokenizer/x/empty","size":0}])",
                         "abcdexyz")
            << Files{{"encoder.int8.onnx", "abcde"}, {"tokenizer/vocab.json", "xyz"}, {"tokenizer/x/empty", ""}} << QString();
        // An entry is skipped if it has no name or if its size is not a JSON integer, so "4" and
        // 1.5 are skipped. Only "a" (2 bytes) and "e" (1 byte) take payload, which is why three
        // bytes are enough.
        QTest::newRow("entries without a name or an integer size are skipped")
            << packed(R"([{"name":"a","size":2},{"size":3},{"name":"b"},{"name":"c","size":"4"},{"name":"d","size":1.5},{"name":"e","size":1}])",
                         "AAB")
            << Files{{"a", "AA"}, {"e", "B"}} << QString();
        QTest::newRow("bytes after the last entry") << packed(R"([{"name":"a","size":1}])", "xyz") << Files{{"a", "x"}} << QString();
        QTest::newRow("no entries") << packed("[]", "") << Files{} << QString();

        QTest::newRow("manifest is an object") << packed(R"({"name":"a","size":1})", "x") << Files{} << bad;
        QTest::newRow("array of numbers") << packed("[1,2]", "") << Files{} << bad;
        QTest::newRow("a string among objects") << packed(R"([{"name":"a","size":1},"b"])", "x") << Files{} << bad;
        QTest::newRow("not JSON") << packed(R"([{"name":)", "") << Files{} << bad;
        QTest::newRow("empty manifest") << packed("", "") << Files{} << bad;
        // A manifest length of 0xffffffff is rejected as a bad manifest before any attempt to read
        // that many bytes.
        QTest::newRow("manifest over the cap") << be32(0xffffffffu) + QByteArray("[]") << Files{} << bad;
        QTest::newRow("negative size") << packed(R"([{"name":"a","size":-1}])", "") << Files{} << bad;

        QTest::newRow("absolute name") << packed(R"([{"name":"a","size":1},{"name":"/etc/x","size":1}])", "ab") << Files{} << bad;
        QTest::newRow("parent name") << packed(R"([{"name":"../x","size":1}])", "a") << Files{} << bad;
        QTest::newRow("parent inside a name") << packed(R"([{"name":"a/../../x","size":1}])", "a") << Files{} << bad;
        // Any ".." component is refused, even one that resolves inside the target folder.
        QTest::newRow("parent that stays inside") << packed(R"([{"name":"a/../b","size":1}])", "a") << Files{} << bad;
        QTest::newRow("empty name") << packed(R"([{"name":"","size":1}])", "a") << Files{} << bad;
        QTest::newRow("the folder itself") << packed(R"([{"name":"./","size":1}])", "a") << Files{} << bad;

        QTest::newRow("size past the data") << packed(R"([{"name":"a","size":10}])", "abc") << Files{} << cut;
        QTest::newRow("second file short") << packed(R"([{"name":"a","size":2},{"name":"b","size":5}])", "aab") << Files{} << cut;
        // The header claims a 100-byte manifest but only two bytes follow, so this counts as cut
        // short, not as bad JSON.
        QTest::newRow("manifest cut short") << be32(100) + QByteArray("[{") << Files{} << cut;
        QTest::newRow("length cut short") << QByteArray(2, '\0') << Files{} << cut;
        QTest::newRow("nothing at all") << QByteArray() << Files{} << cut;
        // "a" is written as a file, so "a/b" cannot create its folder and the whole unpack fails.
        QTest::newRow("a file where a folder must go")
            << packed(R"([{"name":"a","size":1},{"name":"a/b","size":1}])", "xy") << Files{} << QStringLiteral("无法创建目录");
    }
    void container()
    {
        QFETCH(QByteArray, plain);
        QFETCH(Files, files);
        QFETCH(QString, error);

        QTemporaryDir tmp;
        const QString box = tmp.path() + "/box";
        const QString dir = box + "/out";
        const QString package = tmp.path() + "/package.bin";
        QVERIFY(seal(plain, package, m_key));

        enum Way { Whole, Bytes, Threes, Package };
        for (Way way : {Whole, Bytes, Threes, Package}) {
            const QString what = QStringLiteral("way %1").arg(way);
            // Left over from an earlier run: must be replaced, never merged with.
            writeFile(dir + "/stale", "old");
            writeFile(box + "/sentinel", "keep");
            QFile::setPermissions(dir, QFileDevice::Permissions(0x7755));

            QString why;
            bool ok = false;
            if (way == Whole) {
                ok = ModelPackage::writeContainer(plain, dir, &why);
            } else if (way == Package) {
                ok = ModelPackage::unpackAsr(package, m_key, dir, &why);
            } else {
                ContainerUnpacker u(dir);
                QVERIFY(u.begin(&why));
                const qsizetype step = way == Bytes ? 1 : 3;
                // Feeds the container in 1-byte or 3-byte pieces and stops early once feed()
                // refuses. finish() then reports why.
                for (qsizetype at = 0; at < plain.size() && u.feed(plain.constData() + at, std::min(step, plain.size() - at)); at += step) { }
                ok = u.finish(&why);
            }

            QVERIFY2(ok == error.isEmpty(), qPrintable(what + ": " + why));
            // On failure the box must hold only the sentinel: no target folder, and no stale file
            // either.
            QStringList expectedBox{"sentinel"};
            if (error.isEmpty()) {
                expectedBox << "out/";
                for (const QString& p : tree(dir))
                    expectedBox << "out/" + p;
                expectedBox.sort();
            }
            QCOMPARE(tree(box), expectedBox);
            if (error.isEmpty()) {
                QVERIFY(why.isEmpty());
                checkUnpacked(dir, files);
            } else {
                QVERIFY2(why.startsWith(error), qPrintable(what + ": " + why));
            }
            QCOMPARE(readAll(box + "/sentinel"), QByteArray("keep"));
            // Every entry under box starts with "b", so the filter leaves only the package itself.
            // Any temporary file left beside box would show up here.
            QCOMPARE(tree(tmp.path()).filter(QRegularExpression("^[^b]")), QStringList{"package.bin"});
        }
    }

    // What the decryption refuses; the folder it was unpacking into never survives.
    void packageFaults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("error");
        const QString auth = QStringLiteral("认证失败");
        QTest::newRow("nonce") << "nonce" << auth;
        QTest::newRow("ciphertext") << "ciphertext" << auth;
        QTest::newRow("tag") << "tag" << auth;
        // The noise it decrypts to fails the manifest first; the tag is still the reason.
        QTest::newRow("wrong key") << "wrong key" << auth;
        QTest::newRow("27 bytes") << "27 bytes" << QStringLiteral("加密文件不完整");
        QTest::newRow("missing") << "missing" << QStringLiteral("打不开加密文件");
        QTest::newRow("authentic, no plaintext") << "no plaintext" << QStringLiteral("模型包不完整");
    }
    void packageFaults()
    {
        QFETCH(QString, fault);
        QFETCH(QString, error);
        QTemporaryDir tmp;
        const QString package = tmp.path() + "/p.bin";
        const QString dir = tmp.path() + "/out";
        // The payload is longer than one chunk, so the faults below hit a multi-chunk decryption.
        const QByteArray payload = randomBytes(SealedFile::kChunkBytes + 100);
        QVERIFY(seal(packed(R"([{"name":"big","size":1048676}])", payload), package, m_key));
        QByteArray sealed = readAll(package);
        QByteArray key = m_key;
        if (fault == "nonce")
            sealed[0] = char(sealed[0] ^ 1);
        else if (fault == "ciphertext")
            sealed[sealed.size() / 2] = char(sealed[sealed.size() / 2] ^ 0x80);
        else if (fault == "tag")
            sealed[sealed.size() - 1] = char(sealed[sealed.size() - 1] ^ 1);
        else if (fault == "wrong key")
            key[5] = char(key[5] ^ 1);
        else if (fault == "27 bytes")
            sealed.truncate(27);
        else if (fault == "no plaintext") {
            // Seals an empty plaintext: it decrypts and authenticates, but holds no container, so
            // unpacking fails as incomplete.
            QVERIFY(seal(QByteArray(), package, m_key));
            sealed = readAll(package);
        }
        if (fault == "missing")
            QFile::remove(package);
        else
            writeFile(package, sealed);

        QString why;
        QVERIFY(!ModelPackage::unpackAsr(package, key, dir, &why));
        QVERIFY2(why.startsWith(error), qPrintable(why));
        // On every fault the target folder must not exist afterwards.
        QVERIFY(!QFileInfo::exists(dir));
    }

    void sealedRoundTrip_data()
    {
        QTest::addColumn<qint64>("size");
        const qint64 c = SealedFile::kChunkBytes;
        // Sizes cover empty, one byte, and each side of the chunk boundary, up to several chunks.
        for (qint64 n : {qint64(0), qint64(1), c - 1, c, c + 1, 3 * c + 5})
            QTest::newRow(qPrintable(QString::number(n))) << n;
    }
    void sealedRoundTrip()
    {
        QFETCH(qint64, size);
        QTemporaryDir tmp;
        const QString path = tmp.path() + "/s.bin";
        const QByteArray plain = randomBytes(size);
        QVERIFY(seal(plain, path, m_key));
        // The file holds the plaintext plus one nonce and one tag, whatever the number of chunks.
        QCOMPARE(QFileInfo(path).size(), size + SealedFile::kNonceBytes + SealedFile::kTagBytes);
        QByteArray back;
        qint64 largest = 0;
        QString why;
        QVERIFY2(SealedFile::decrypt(path, m_key, [&](const char* d, qint64 n) {
            largest = std::max(largest, n);
            back.append(d, n);
            return true;
        }, &why), qPrintable(why));
        QVERIFY(back == plain);
        // The sink never receives more than one chunk at a time.
        QVERIFY(largest <= SealedFile::kChunkBytes);

        // A sink that gives up stops the decryption with an error.
        if (size > 0) {
            QVERIFY(!SealedFile::decrypt(path, m_key, [](const char*, qint64) { return false; }, &why));
            QVERIFY(!why.isEmpty());
        }
    }

    void deriveKey_data()
    {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QByteArray>("expected");
        // The expected key is SHA-256 of the UTF-8 label, XORed byte by byte with the 32-byte
        // table.
        const auto xorSha = [](const QByteArray& table, const QString& label) {
            QByteArray d = QCryptographicHash::hash(label.toUtf8(), QCryptographicHash::Sha256);
            for (int i = 0; i < 32; ++i)
                d[i] = char(d[i] ^ table[i]);
            return d;
        };
        // SHA-256("abc") as published with the standard.
        QTest::newRow("zero table is the digest") << QByteArray(32, '\0') << QStringLiteral("abc")
            << QByteArray::fromHex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        const QByteArray ones(32, char(0xff));
        QTest::newRow("all-ones table") << ones << QStringLiteral("tavi-asr-pack-01") << xorSha(ones, QStringLiteral("tavi-asr-pack-01"));
        const QByteArray mixed = QByteArray::fromHex("00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210");
        QTest::newRow("non-ASCII label is UTF-8") << mixed << QStringLiteral("音豆模型") << xorSha(mixed, QStringLiteral("音豆模型"));
        // A table shorter than 32 bytes gives an empty key.
        QTest::newRow("short table") << QByteArray(31, 'x') << QStringLiteral("abc") << QByteArray();
    }
    void deriveKey()
    {
        QFETCH(QByteArray, table);
        QFETCH(QString, label);
        QFETCH(QByteArray, expected);
        QCOMPARE(ModelPackage::deriveKey(table, label).toHex(), expected.toHex());
    }

    // Packages sealed by the packaging tool with the application's keys, through the real
    // decryption; inputs span several chunks.
    void asrFromTool_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("useAsrKey");
        QTest::addColumn<QString>("error");
        QTest::newRow("good") << QStringList{} << true << QString();
        QTest::newRow("bad tag") << QStringList{"--bad-tag"} << true << QStringLiteral("认证失败");
        QTest::newRow("authentic but truncated") << QStringList{"--truncate", "1"} << true << QStringLiteral("模型包不完整");
        QTest::newRow("polish key") << QStringList{} << false << QStringLiteral("认证失败");
    }
    void asrFromTool()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, useAsrKey);
        QFETCH(QString, error);
        QTemporaryDir tmp;
        const Files files{{"encoder.int8.onnx", randomBytes(2 * SealedFile::kChunkBytes + 333)},
                          {"tokenizer/vocab.json", randomBytes(777)},
                          {"conv_frontend.onnx", QByteArray()}};
        // Tool arguments: options, the package kind, the output file, then one name=source pair
        // for each file.
        QStringList args = options + QStringList{"asr", tmp.path() + "/tavi-asr.bin"};
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            const QString src = tmp.path() + "/src/" + it.key();
            writeFile(src, it.value());
            args << it.key() + u'=' + src;
        }
        QVERIFY(runFixture(args));

        // Unpacks into a nested hidden folder that does not exist yet, so the folder is created
        // and gets mode 0700.
        const QString dir = tmp.path() + "/rt/.rt";
        // The polish key is 32 bytes as well, but it must fail authentication on an ASR package.
        const QByteArray key = useAsrKey ? ModelPackage::asrKey() : ModelPackage::polishKey();
        QCOMPARE(key.size(), 32);
        QString why;
        const bool ok = ModelPackage::unpackAsr(tmp.path() + "/tavi-asr.bin", key, dir, &why);
        QVERIFY2(ok == error.isEmpty(), qPrintable(why));
        if (ok)
            checkUnpacked(dir, files);
        else
            QVERIFY2(why.startsWith(error) && !QFileInfo::exists(dir), qPrintable(why));
    }

    // The GGUF replaces the target only when the package is whole and authentic.
    void polish_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("folderExists");
        QTest::addColumn<QString>("error");
        QTest::newRow("good, folder exists") << QStringList{} << true << QString();
        QTest::newRow("good, folder made") << QStringList{} << false << QString();
        QTest::newRow("long header") << QStringList{"--header", QString(5000, u'h')} << true << QString();
        QTest::newRow("bad tag") << QStringList{"--bad-tag"} << true << QStringLiteral("认证失败");
        QTest::newRow("cut inside the header") << QStringList{"--header", "0123456789", "--truncate", QString::number(1500000 + 5)} << true
                                               << QStringLiteral("模型包不完整");
    }
    void polish()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, folderExists);
        QFETCH(QString, error);
        QTemporaryDir tmp;
        // A 1.5 MB GGUF that starts with its magic bytes, followed by random data.
        const QByteArray gguf = "GGUF" + randomBytes(1500000 - 4);
        writeFile(tmp.path() + "/model.gguf", gguf);
        const QString package = tmp.path() + "/tavi-polish.bin";
        QVERIFY(runFixture(options + QStringList{"polish", package, tmp.path() + "/model.gguf"}));

        const QString folder = tmp.path() + "/polish/.rt";
        const QString target = folder + "/polish.gguf";
        // A stale target is planted so that the test can tell it was replaced on success and kept
        // on failure.
        if (folderExists)
            writeFile(target, "old model");
        QString why;
        const bool ok = ModelPackage::unpackPolish(package, ModelPackage::polishKey(), target, &why);
        QVERIFY2(ok == error.isEmpty(), qPrintable(why));
        // No ".part" file may remain beside the target, whether the unpack succeeds or fails.
        QVERIFY(!QFileInfo::exists(target + ".part"));
        if (ok) {
            QVERIFY(readAll(target) == gguf);
            QCOMPARE(mode(target), 0600);
            if (!folderExists)
                QCOMPARE(mode(folder), 0700);
        } else {
            QVERIFY2(why.startsWith(error), qPrintable(why));
            // Every failing row has the old model planted, so it must still be there unchanged.
            QCOMPARE(readAll(target), QByteArray("old model"));
        }
    }
};

QTEST_GUILESS_MAIN(ModelPackageTest)
#include "ModelPackageTest.moc"
