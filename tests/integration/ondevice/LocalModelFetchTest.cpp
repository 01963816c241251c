// Getting local mode's models from an HTTPS server: archives made here, served whole, cut
// off, damaged or hostile. Whatever goes wrong, nothing half installed is left and the
// model installed before stays as it was.
#include "engines/LocalModelFetcher.h"
#include "engines/LocalModelInstaller.h"
#include "engines/ResumableDownload.h"
#include "fixtures/fakeservice/FakeService.h"
#include "platform/fake/FakePlatform.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <archive.h>
#include <archive_entry.h>

using Reply = FakeService::Reply;

namespace {
// The limit in milliseconds for each fetch to report its result.
constexpr int kWait = 30000;
const QString kArchivePath = QStringLiteral("/models/qwen3-asr-test.tar.bz2");

// Describes one archive entry. Only File uses size, and only Symlink and Hardlink use linkTarget.
struct Entry {
    enum Type { File, Dir, Symlink, Hardlink } type = File;
    QString name;
    qint64 size = 0;       // files: this many bytes
    QString linkTarget;    // links
};

// A .tar.bz2 holding exactly these entries, names as given (no cleaning up).
QByteArray makeArchive(const QList<Entry>& entries)
{
    // The temporary file name carries the process id, so parallel test processes do not collide.
    // libarchive writes the file, its bytes are read back, and the file is removed.
    const QString path = QDir::temp().filePath("tavi-archive-%1.tar.bz2").arg(QCoreApplication::applicationPid());
    archive* a = archive_write_new();
    archive_write_add_filter_bzip2(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_open_filename(a, QFile::encodeName(path).constData());
    for (const Entry& e : entries) {
        archive_entry* en = archive_entry_new();
        archive_entry_set_pathname(en, e.name.toUtf8().constData());
        // 0644 is the default, and directories switch to 0755 below.
        archive_entry_set_perm(en, 0644);
        switch (e.type) {
        case Entry::Dir:
            archive_entry_set_filetype(en, AE_IFDIR);
            archive_entry_set_perm(en, 0755);
            break;
        case Entry::Symlink:
            archive_entry_set_filetype(en, AE_IFLNK);
            archive_entry_set_symlink(en, e.linkTarget.toUtf8().constData());
            break;
        case Entry::Hardlink:
            // A hard link is written as a regular-file header with a link name and no size, so no
            // data follows it.
            archive_entry_set_filetype(en, AE_IFREG);
            archive_entry_set_hardlink(en, e.linkTarget.toUtf8().constData());
            break;
        case Entry::File:
            archive_entry_set_filetype(en, AE_IFREG);
            archive_entry_set_size(en, e.size);
            break;
        }
        archive_write_header(a, en);
        // Each file holds e.size bytes of 'x', so the installer's size checks see exactly that
        // count.
        if (e.type == Entry::File) {
            const QByteArray data(e.size, 'x');
            archive_write_data(a, data.constData(), size_t(data.size()));
        }
        archive_entry_free(en);
    }
    archive_write_close(a);
    archive_write_free(a);
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    const QByteArray bytes = f.readAll();
    f.close();
    f.remove();
    return bytes;
}

// The top folder under which every entry of wholeModel sits.
const QString kTop = QStringLiteral("sherpa-onnx-qwen3-asr-test");

// A complete model. The encoder is 2,097,152 bytes and the decoder 1024 × 1024 + 7 = 1,048,583
// bytes, an odd size.
QList<Entry> wholeModel()
{
    return {{Entry::Dir, kTop, 0, {}},
            {Entry::File, kTop + "/conv_frontend.onnx", 20 * 1024, {}},
            {Entry::File, kTop + "/encoder.int8.onnx", 2 * 1024 * 1024, {}},
            {Entry::File, kTop + "/decoder.int8.onnx", 1024 * 1024 + 7, {}},
            {Entry::Dir, kTop + "/tokenizer", 0, {}},
            {Entry::File, kTop + "/tokenizer/vocab.json", 300, {}}};
}

// Takes the list by value, so the caller's list is left unchanged.
QList<Entry> withExtra(QList<Entry> list, const Entry& extra)
{
    list.append(extra);
    return list;
}

QList<Entry> without(QList<Entry> list, const QString& name)
{
    // Removes every entry with exactly this name. Other entries, including the folders that hold
    // it, stay.
    list.removeIf([&](const Entry& e) { return e.name == name; });
    return list;
}

// The settings store of the installed platform. init clears and refills it for every case.
Defaults& defaults() { return Platform::get().defaults(); }
} // namespace

class LocalModelFetchTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    FakeService m_svc;

    // The recognizer model is installed at models/qwen3-asr under the fetcher's models folder.
    QString models() const { return LocalModelFetcher::modelsDir(); }
    QString installed() const { return models() + "/qwen3-asr"; }

    // Starts a fetch and waits up to kWait for its result, appending each reported byte count to
    // progress when one is given. The optional is empty when start refuses, and also when no
    // result came in time.
    std::optional<LocalModelFetcher::Result> fetch(LocalModelFetcher::Kind kind, QList<qint64>* progress = nullptr)
    {
        std::optional<LocalModelFetcher::Result> result;
        // The second progress argument is ignored.
        const bool started = LocalModelFetcher::shared().start(kind, [progress](qint64 have, qint64) {
            if (progress)
                progress->append(have);
        }, [&result](const LocalModelFetcher::Result& r) { result = r; });
        if (!started)
            return std::nullopt;
        // qWaitFor runs the event loop, which both the fetch and the in-process fake service need.
        QTest::qWaitFor([&result] { return result.has_value(); }, kWait);
        return result;
    }

    // Everything under the data folder, but the model installed before the case.
    QStringList leftovers() const
    {
        QStringList out;
        // Hidden and system entries are included, so dot-files and part files count as leftovers
        // too.
        QDirIterator it(Platform::get().paths().appSupportDir(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString p = it.next();
            // The models and downloads folders themselves are not counted, only what lies in them.
            if (p != installed() && !p.startsWith(installed() + '/') && p != models() && p != LocalModelFetcher::downloadsDir())
                out << p;
        }
        return out;
    }

    void installPrevious()
    {
        // Leaves exactly one file, encoder.int8.onnx holding "previous", and points the setting at
        // its folder. previousUntouched checks for this exact state.
        QDir(installed()).removeRecursively();
        QVERIFY(QDir().mkpath(installed()));
        QFile f(installed() + "/encoder.int8.onnx");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("previous");
        f.close();
        defaults().setValue("onDevicePlainModelDir", installed());
    }

    void previousUntouched()
    {
        QFile f(installed() + "/encoder.int8.onnx");
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("previous"));
        // Only that one file may remain, so a failed install must not have added new files next to
        // it.
        QCOMPARE(QDir(installed()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"encoder.int8.onnx"});
        QCOMPARE(defaults().string("onDevicePlainModelDir"), installed());
    }

private slots:
    void initTestCase()
    {
        qputenv("TAVI_HOME", m_home.path().toUtf8());
        FakePlatform::installFresh();
        QVERIFY(m_svc.start());
        m_svc.trustInProcess();
    }

    void init()
    {
        // Every case starts with no recorded requests, no settings and no data folder. Keys such
        // as localModelSHA256 therefore cannot carry over between cases.
        m_svc.clearRecords();
        for (const QString& k : defaults().keys())
            defaults().remove(k);
        QDir(Platform::get().paths().appSupportDir()).removeRecursively();
        defaults().setValue("localModelURL", m_svc.baseURL() + kArchivePath);
    }

    void defaultAddressIsThePublicRelease()
    {
        defaults().remove("localModelURL");
        QCOMPARE(LocalModelFetcher::url(LocalModelFetcher::Kind::Recognizer).toString(),
                 QStringLiteral("https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/sherpa-onnx-qwen3-asr-0.6B-int8-2026-03-25.tar.bz2"));
        // A file: URL must fail, with a message that names the setting.
        defaults().setValue("localModelURL", "file:///etc/passwd");
        const auto r = fetch(LocalModelFetcher::Kind::Recognizer);
        QVERIFY(r && !r->ok);
        QVERIFY2(r->message.contains("localModelURL"), qPrintable(r->message));
    }

    // Two rows: a plain structure check with nothing installed before, and a SHA-256 checksum
    // while replacing an installed model.
    void wholeArchiveInstalls_data()
    {
        QTest::addColumn<bool>("withChecksum");
        QTest::addColumn<bool>("hadPrevious");
        QTest::newRow("structure check") << false << false;
        QTest::newRow("checksum, replacing a model") << true << true;
    }

    void wholeArchiveInstalls()
    {
        QFETCH(bool, withChecksum);
        QFETCH(bool, hadPrevious);
        const QByteArray archive = makeArchive(wholeModel());
        if (withChecksum)
            defaults().setValue("localModelSHA256", QString::fromLatin1(QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex().toUpper()));
        if (hadPrevious)
            installPrevious();
        m_svc.enqueue(kArchivePath, Reply::file(archive));
        QList<qint64> progress;
        const auto r = fetch(LocalModelFetcher::Kind::Recognizer, &progress);
        QVERIFY(r);
        QVERIFY2(r->ok, qPrintable(r->message));
        QCOMPARE(defaults().string("onDevicePlainModelDir"), installed());
        QVERIFY(LocalModelInstaller::structureOk(installed(), nullptr));
        QCOMPARE(QFileInfo(installed() + "/encoder.int8.onnx").size(), qint64(2 * 1024 * 1024));
        QVERIFY(!progress.isEmpty());
        // The last progress value equals the archive size in bytes, so progress ends at the whole
        // file.
        QCOMPARE(progress.last(), qint64(archive.size()));
        // After a success, no part file, download or extraction folder may remain.
        QCOMPARE(leftovers(), QStringList{});
    }

    // A download cut off resumes where it stopped, asking for the rest only.
    void resumesAfterACut()
    {
        const QByteArray archive = makeArchive(wholeModel());
        // For example, a 10,000-byte archive gives half = 5,000, and the server closes the
        // connection after 5,000 bytes.
        const qint64 half = archive.size() / 2;
        m_svc.enqueue(kArchivePath, Reply::file(archive).cutAfter(half));
        auto r = fetch(LocalModelFetcher::Kind::Recognizer);
        QVERIFY(r && !r->ok);
        QVERIFY2(r->message.contains("下次续传"), qPrintable(r->message));
        QVERIFY(defaults().string("onDevicePlainModelDir").isEmpty());
        QVERIFY(!QFileInfo::exists(installed()));
        // The part file next to the download target holds exactly the bytes received before the
        // cut.
        const QString part = ResumableDownload::partPath(LocalModelFetcher::downloadsDir() + "/qwen3-asr-test.tar.bz2");
        QCOMPARE(QFileInfo(part).size(), half);

        m_svc.enqueue(kArchivePath, Reply::file(archive));
        r = fetch(LocalModelFetcher::Kind::Recognizer);
        QVERIFY(r);
        QVERIFY2(r->ok, qPrintable(r->message));
        const QList<FakeService::Request> asked = m_svc.requests(kArchivePath);
        // Two requests in total. The first has no Range header, and the second asks for
        // "bytes=5000-" in the example above, which is only the rest.
        QCOMPARE(asked.size(), 2);
        QVERIFY(!asked.first().headers.contains("range"));
        QCOMPARE(asked.last().headers.value("range"), "bytes=" + QByteArray::number(half) + "-");
        QCOMPARE(defaults().string("onDevicePlainModelDir"), installed());
        QCOMPARE(leftovers(), QStringList{});
    }

    // A server that ignores the range sends everything again, which replaces the part.
    void serverWithoutRangesStartsOver()
    {
        const QByteArray archive = makeArchive(wholeModel());
        // The first fetch is cut after a third of the bytes. Its result only needs to exist.
        m_svc.enqueue(kArchivePath, Reply::file(archive).cutAfter(archive.size() / 3));
        QVERIFY(fetch(LocalModelFetcher::Kind::Recognizer));
        // A plain 200 reply ignores the Range header. The decoder's exact 1,048,583 bytes then
        // show that the old part was replaced rather than extended.
        m_svc.enqueue(kArchivePath, Reply::raw(archive, 200, "application/octet-stream"));
        const auto r = fetch(LocalModelFetcher::Kind::Recognizer);
        QVERIFY(r);
        QVERIFY2(r->ok, qPrintable(r->message));
        QCOMPARE(QFileInfo(installed() + "/decoder.int8.onnx").size(), qint64(1024 * 1024 + 7));
    }

    void badArchivesInstallNothing_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<QString>("sha");
        QTest::addColumn<QString>("message");
        // Each row gives an archive, an optional checksum to store, and a fragment the failure
        // message must contain.
        const QByteArray good = makeArchive(wholeModel());
        QTest::newRow("checksum mismatch") << good << QString(64, '0') << "校验失败";
        // Two thirds of the bytes, so the bzip2 stream ends early.
        QTest::newRow("truncated archive") << good.left(good.size() * 2 / 3) << QString() << "不完整";
        QTest::newRow("not an archive") << QByteArray("<html>404</html>") << QString() << "压缩包";
        QTest::newRow("path escaping the target")
            << makeArchive(withExtra(wholeModel(), {Entry::File, "../../escaped.onnx", 10, {}})) << QString() << "越出目标目录";
        QTest::newRow("absolute path")
            << makeArchive(withExtra(wholeModel(), {Entry::File, "/tmp/tavi-escaped.onnx", 10, {}})) << QString() << "越出目标目录";
        QTest::newRow("symlink out")
            << makeArchive(withExtra(wholeModel(), {Entry::Symlink, kTop + "/tokenizer/link", 0, "/etc/passwd"})) << QString() << "链接";
        QTest::newRow("hard link")
            << makeArchive(withExtra(wholeModel(), {Entry::Hardlink, kTop + "/copy.onnx", 0, kTop + "/encoder.int8.onnx"})) << QString() << "链接";
        QTest::newRow("a part missing")
            << makeArchive(without(wholeModel(), kTop + "/decoder.int8.onnx")) << QString() << "缺少 decoder.int8.onnx";
        // The encoder is swapped for a 100-byte file, so the size check fails, not the presence
        // check.
        QList<Entry> tiny = without(wholeModel(), kTop + "/encoder.int8.onnx");
        tiny.append({Entry::File, kTop + "/encoder.int8.onnx", 100, {}});
        QTest::newRow("a part too small") << makeArchive(tiny) << QString() << "encoder.int8.onnx 只有 100 字节";
    }

    void badArchivesInstallNothing()
    {
        QFETCH(QByteArray, archive);
        QFETCH(QString, sha);
        QFETCH(QString, message);
        // Every row starts from the earlier model. After a failure, that model and its setting
        // must be as they were.
        installPrevious();
        if (!sha.isEmpty())
            defaults().setValue("localModelSHA256", sha);
        m_svc.enqueue(kArchivePath, Reply::file(archive));
        const auto r = fetch(LocalModelFetcher::Kind::Recognizer);
        QVERIFY(r);
        QVERIFY(!r->ok);
        QVERIFY2(r->message.contains(message), qPrintable(r->message));
        previousUntouched();
        QCOMPARE(leftovers(), QStringList{});
        // The escaping entries are looked for where they would have resolved: above the home,
        // inside the data folder, and at the absolute path.
        QVERIFY(!QFileInfo::exists(m_home.path() + "/escaped.onnx"));
        QVERIFY(!QFileInfo::exists(Platform::get().paths().appSupportDir() + "/escaped.onnx"));
        QVERIFY(!QFileInfo::exists("/tmp/tavi-escaped.onnx"));
    }

    void errorPageInstallsNothing()
    {
        installPrevious();
        // A 404 with a JSON body must fail with the status in the message. The body must not be
        // treated as an archive.
        m_svc.enqueue(kArchivePath, Reply::code(404, "{\"detail\":\"not found\"}"));
        const auto r = fetch(LocalModelFetcher::Kind::Recognizer);
        QVERIFY(r && !r->ok);
        QVERIFY2(r->message.contains("HTTP 404"), qPrintable(r->message));
        previousUntouched();
    }

    void oneFetchAtATime()
    {
        m_svc.enqueue(kArchivePath, Reply::file(makeArchive(wholeModel())).after(500));
        std::optional<LocalModelFetcher::Result> first;
        // A start with no progress callback. While it is busy, a second start returns false, and
        // the first fetch still completes.
        QVERIFY(LocalModelFetcher::shared().start(LocalModelFetcher::Kind::Recognizer, {}, [&](const auto& r) { first = r; }));
        QVERIFY(LocalModelFetcher::shared().busy());
        QVERIFY(!LocalModelFetcher::shared().start(LocalModelFetcher::Kind::Recognizer, {}, {}));
        QTRY_VERIFY_WITH_TIMEOUT(first.has_value(), kWait);
        QVERIFY(first->ok);
    }

    void polishModel_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        // A body that begins with the four bytes GGUF, followed by 4096 more, is accepted as a
        // polish model. An HTML body is refused.
        QTest::newRow("gguf") << QByteArray("GGUF") + QByteArray(4096, 'g') << true;
        QTest::newRow("not gguf") << QByteArray("<html>") << false;
    }

    void polishModel()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        defaults().setValue("localPolishModelURL", m_svc.baseURL() + "/models/polish-test.gguf");
        m_svc.enqueue("/models/polish-test.gguf", Reply::file(body));
        const auto r = fetch(LocalModelFetcher::Kind::Polisher);
        QVERIFY(r);
        QCOMPARE(r->ok, ok);
        // On success the polish model lands at models/polish.gguf and tavi_polish_gguf names it.
        // On failure, neither exists.
        const QString home = models() + "/polish.gguf";
        QCOMPARE(QFileInfo::exists(home), ok);
        QCOMPARE(defaults().string("tavi_polish_gguf"), ok ? home : QString());
        // The installed polish file is the only leftover, since it lies outside the recognizer's
        // install folder.
        QCOMPARE(leftovers(), ok ? QStringList{home} : QStringList{});
        QFile::remove(home);
    }
};

QTEST_GUILESS_MAIN(LocalModelFetchTest)
#include "LocalModelFetchTest.moc"
