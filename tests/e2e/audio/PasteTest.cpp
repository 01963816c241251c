// Runs under scripts/e2e-env: Typer pastes into the target app through the real X
// clipboard and XTest, and puts back what another program had on the clipboard.
#include "core/Dispatch.h"
#include "core/Log.h"
#include "core/Typer.h"
#include "platform/KeyEvent.h"
#include "platform/Platform.h"
#include "platform/linux/X11PasteboardReader.h"
#include "e2e/support/NoisePng.h"

#include <QBuffer>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <xcb/xcb.h>
#include <atomic>
#include <memory>

class PasteTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QProcess m_target;
    QStringList m_lines;

    // Runs a helper while the event loop keeps turning: this process may own the
    // clipboard the helper reads.
    static QByteArray run(const QString& program, const QStringList& args, const QByteArray& input = {})
    {
        QProcess p;
        p.start(program, args);
        // A null QByteArray (the default) leaves stdin alone; an empty but non-null one is still
        // written and closed, so a caller can pass an empty input on purpose.
        if (!input.isNull()) {
            p.write(input);
            p.closeWriteChannel();
        }
        (void)QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 30000);
        return p.readAllStandardOutput();
    }
    static void copyWithXclip(const QString& mime, const QByteArray& data)
    {
        // xclip stays behind as the clipboard owner, like any application that copied. It
        // takes the clipboard after the command has returned: wait until it answers.
        run("xclip", {"-selection", "clipboard", "-t", mime, "-i"}, data);
        // Each poll starts a fresh "xclip -o" and compares its bytes with the data. Success means
        // the new owner is serving exactly this content under this target.
        QVERIFY2(QTest::qWaitFor([&] { return clipboard(mime) == data; }, 30000), qPrintable("xclip never took the clipboard with " + mime));
    }
    static QByteArray clipboard(const QString& mime)
    {
        return run("xclip", {"-selection", "clipboard", "-t", mime, "-o"});
    }
    bool sawLine(const QString& line)
    {
        return QTest::qWaitFor([&] {
            // Lines are stored in m_lines and never dropped, so a line read during an earlier wait
            // still counts here. chopped(1) removes the trailing newline.
            while (m_target.canReadLine())
                m_lines.append(QString::fromUtf8(m_target.readLine()).chopped(1));
            return m_lines.contains(line);
        }, 30000);
    }
    // The field's text now ends with this (earlier cases left their text in it).
    bool sawFieldEnding(const QString& tail)
    {
        return QTest::qWaitFor([&] {
            while (m_target.canReadLine())
                m_lines.append(QString::fromUtf8(m_target.readLine()).chopped(1));
            // Only the latest line is checked. The target app prints the whole field as
            // "text:<content>", and earlier cases leave their text in it, so a suffix match is the
            // only stable test.
            return !m_lines.isEmpty() && m_lines.last().startsWith("text:") && m_lines.last().endsWith(tail);
        }, 30000);
    }
    // Runs fn on a background thread while the event loop keeps turning; true when it
    // finished in time.
    static bool inBackground(std::function<void()> fn)
    {
        // The flag sits on the heap and is captured by value. If the 30 s wait gives up, the task
        // that is still running keeps a valid flag after this frame has gone.
        auto done = std::make_shared<std::atomic<bool>>(false);
        onBackground([fn = std::move(fn), done] {
            fn();
            *done = true;
        });
        return QTest::qWaitFor([&] { return done->load(); }, 30000);
    }
    QString logText() const
    {
        // Flushes first so that entries still buffered in this process show up in the file that is
        // read next.
        Log::flush();
        QFile f(Log::fileURL());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("TAVI_MIC_SINK"))
            QSKIP("needs scripts/e2e-env");
        // TAVI_HOME is set before Platform::get() and Typer run, so the log and state they write
        // land in the temporary directory.
        qputenv("TAVI_HOME", m_dir.path().toUtf8());
        QCOMPARE(Platform::get().kind(), Platform::Kind::X11);
        QVERIFY(Platform::get().permissions().accessibilityTrusted());
        m_target.start(qEnvironmentVariable("TAVI_TEST_BIN") + "/tests/fixtures/targetapp", {});
        QVERIFY(m_target.waitForStarted(30000));
        // The target app prints "ready" once its field can take input; typing before that could be
        // lost.
        QVERIFY(sawLine("ready"));
    }

    void cleanupTestCase()
    {
        qInfo().noquote() << logText();
        m_target.kill();
        m_target.waitForFinished();
    }

    void chineseTextLandsAndTheOldTextComesBack()
    {
        copyWithXclip("UTF8_STRING", "旧的剪贴板");
        onBackground([] { Typer::type(QStringLiteral("你好,世界")); });
        QVERIFY(sawLine("text:你好,世界"));
        // Polled because the old text comes back only after Typer's restore delay, not as soon as
        // the paste lands.
        QVERIFY(QTest::qWaitFor([] { return QString::fromUtf8(clipboard("UTF8_STRING")) == "旧的剪贴板"; }, 30000));
        QVERIFY2(logText().contains("PASTE → "), qPrintable(logText()));
        // The pasted text has five characters, which the log records as len=5.
        QVERIFY(logText().contains(" len=5"));
    }

    void anImageOnTheClipboardSurvives()
    {
        QImage img(32, 16, QImage::Format_RGB32);
        img.fill(QColor(200, 30, 90));
        QByteArray png;
        QBuffer buf(&png);
        QVERIFY(img.save(&buf, "PNG"));
        copyWithXclip("image/png", png);
        // TARGETS lists the formats the current owner offers; this checks that xclip really
        // advertises the PNG before the paste replaces it.
        QVERIFY(clipboard("TARGETS").contains("image/png"));

        onBackground([] { Typer::type(QStringLiteral("图片还在")); });
        // The field still holds the first case's text, so the expected line is that text followed
        // by this one.
        QVERIFY(sawLine("text:你好,世界图片还在"));
        QVERIFY(QTest::qWaitFor([&] { return clipboard("image/png") == png; }, 30000));
        // After the restore the owner offers the image again and nothing more; a leftover
        // UTF8_STRING target would mean the pasted text was kept.
        QVERIFY(!clipboard("TARGETS").contains("UTF8_STRING"));
    }

    void somethingCopiedDuringThePauseIsKept()
    {
        copyWithXclip("UTF8_STRING", "旧的");
        onBackground([] { Typer::type(QStringLiteral("三")); });
        QVERIFY(sawLine("text:你好,世界图片还在三"));
        copyWithXclip("UTF8_STRING", "用户新复制的");
        // Waits past Typer's restore moment. For example, a 0.5 s delay gives a 1200 ms wait. The
        // later copy must win over the saved one.
        QTest::qWait(int(Typer::kRestoreDelaySeconds * 1000) + 700);
        QCOMPARE(QString::fromUtf8(clipboard("UTF8_STRING")), QString("用户新复制的"));
    }

    void aBigImageSurvivesTwoQuickPastes()
    {
        const QByteArray png = noisePng(1000, 1000);
        // The image must be over 2 MiB so that saving it takes real time while the second paste
        // arrives.
        QVERIFY(png.size() > 2 * 1024 * 1024);
        copyWithXclip("image/png", png);
        QVERIFY(clipboard("TARGETS").contains("image/png"));
        // Only log lines written after this offset are counted, so entries from earlier cases
        // don't add to the PASTE count.
        const qsizetype logStart = logText().size();

        // A fill, then a quick reply 200 ms later, as the two arrive from the keyboard.
        onBackground([] {
            Typer::type(QStringLiteral("甲"));
            QThread::msleep(200);
            Typer::type(QStringLiteral("乙"));
        });
        QVERIFY(sawFieldEnding("甲乙"));
        // Compares only once no restore is pending; before that the clipboard may still hold "乙".
        QTRY_VERIFY_WITH_TIMEOUT(!Typer::restorePending(), 30000);
        QCOMPARE(clipboard("image/png").size(), png.size());
        QVERIFY(clipboard("image/png") == png);
        const QString log = logText().mid(logStart);
        QVERIFY2(log.count("PASTE → ") == 2, qPrintable(log));
        QVERIFY2(!log.contains("PASTE 剪贴板读取失败") && !log.contains("剪贴板已被改动"), qPrintable(log));
    }

    void anOwnerThatNeverAnswersFreezesNothing()
    {
        // A client that takes the clipboard and then never reads its connection again.
        xcb_connection_t* silent = xcb_connect(nullptr, nullptr);
        // The guard disconnects on every exit, including a failed QVERIFY that returns early.
        auto closeSilent = qScopeGuard([silent] { xcb_disconnect(silent); });
        QVERIFY(!xcb_connection_has_error(silent));
        const xcb_window_t w = xcb_generate_id(silent);
        xcb_create_window(silent, 0, w, xcb_setup_roots_iterator(xcb_get_setup(silent)).data->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_intern_atom_reply_t* a = xcb_intern_atom_reply(silent, xcb_intern_atom(silent, 0, 9, "CLIPBOARD"), nullptr);
        QVERIFY(a);
        const xcb_atom_t clipboardAtom = a->atom;
        free(a);
        // This connection never reads its events again, so selection requests sent to this window
        // get no reply until the reader's own time limit runs out.
        xcb_set_selection_owner(silent, w, clipboardAtom, XCB_CURRENT_TIME);
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(silent, xcb_get_selection_owner(silent, clipboardAtom), nullptr);
        QVERIFY(owner && owner->owner == w);
        free(owner);

        // The longest stretch the main thread went without turning its event loop.
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0, longest = 0;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            longest = std::max(longest, clock.elapsed() - last);
            last = clock.elapsed();
        });
        // Ticks every 5 ms; a long gap between ticks means the main thread was blocked for that
        // long.
        probe.start(5);
        QVERIFY(inBackground([] { Typer::type(QStringLiteral("无响应")); }));
        probe.stop();

        QVERIFY(sawFieldEnding("无响应"));
        QVERIFY2(logText().contains("PASTE 剪贴板读取失败(剪贴板所有者无响应),粘贴后不恢复"), qPrintable(logText()));
        // The owner was waited for off the main thread; blocked, it would stall that long.
        QVERIFY2(longest < Typer::kSaveLimits.answerMs, qPrintable(QString::number(longest)));
        QTRY_VERIFY_WITH_TIMEOUT(!Typer::restorePending(), 30000);
        QVERIFY(logText().contains("PASTE 剪贴板未能保存,不恢复"));
        // Nothing was saved, so the pasted text stays on the clipboard instead of being replaced.
        QCOMPARE(QString::fromUtf8(clipboard("UTF8_STRING")), QStringLiteral("无响应"));
    }

    void theReaderKeepsWithinItsCap_data()
    {
        QTest::addColumn<bool>("ownedHere");   // this process owns the clipboard, else xclip does
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<bool>("imageKept");
        QTest::addColumn<bool>("textKept");
        const qint64 mb = 1024 * 1024;
        // xclip offers only image/png, so text is never expected from the rows where xclip owns
        // the clipboard. The 1 MiB rows leave the 800×800 image out as too big.
        QTest::newRow("another program, in pieces (INCR)") << false << 64 * mb << true << false;
        QTest::newRow("another program, too big") << false << 1 * mb << false << false;
        QTest::newRow("this process, all of it") << true << 64 * mb << true << true;
        QTest::newRow("this process, text only") << true << 1 * mb << false << true;
    }
    void theReaderKeepsWithinItsCap()
    {
        QFETCH(bool, ownedHere);
        QFETCH(qint64, maxBytes);
        QFETCH(bool, imageKept);
        QFETCH(bool, textKept);
        const QByteArray png = noisePng(800, 800);
        const QByteArray text = QStringLiteral("图片说明").toUtf8();
        if (ownedHere) {
            // setMimeData takes ownership of md, so it is not deleted here.
            auto* md = new QMimeData;
            md->setData("image/png", png);
            md->setData("text/plain", text);
            QGuiApplication::clipboard()->setMimeData(md);
        } else {
            copyWithXclip("image/png", png);
        }
        auto saved = std::make_shared<PasteboardSave>();
        // The first field of the limits is the byte cap taken from the row; the read runs off the
        // main thread because this process may be the owner that has to answer it.
        QVERIFY(inBackground([saved, maxBytes] { *saved = X11PasteboardReader::read({maxBytes, 5000, 20000}); }));
        QVERIFY2(saved->ok, qPrintable(saved->error));
        PasteboardContents expected;
        if (imageKept)
            expected.formats.append({"image/png", png});
        if (textKept)
            expected.formats.append({"text/plain", text});
        QStringList got;
        for (const auto& f : saved->contents.formats)
            got.append(f.first + " " + QString::number(f.second.size()));
        QVERIFY2(saved->contents == expected, qPrintable(got.join(", ")));
        QCOMPARE(saved->leftOut.size(), imageKept ? 0 : 1);
        if (!imageKept)
            QVERIFY(saved->leftOut.first().startsWith("image/png "));
    }

    void modifierFlagsArePressedAroundTheKey()
    {
        KeySynth& keys = Platform::get().keySynth();
        QVERIFY(keys.available());
        QVERIFY(keys.post(KeyCode::A, true, KeyFlag::Shift));
        QVERIFY(keys.post(KeyCode::A, false, KeyFlag::Shift));
        QVERIFY(keys.post(KeyCode::Z, true, 0));
        QVERIFY(keys.post(KeyCode::Z, false, 0));
        // Shift held around A gives "A" and plain Z gives "z"; the expected text depends on the
        // earlier case having left "无响应" in the field.
        QVERIFY(sawFieldEnding("无响应Az"));
    }

    void returnIsPressed()
    {
        Typer::pressReturn();
        // QLineEdit ignores Return; what we can see is that nothing was typed.
        QTest::qWait(200);
        // The only observable result is that Typer logged no Return failure.
        QVERIFY(!logText().contains("RETURN 失败"));
    }
};

QTEST_MAIN(PasteTest)
#include "PasteTest.moc"
