/*
 * Tests Typer, which pastes text through the clipboard. It puts the text on the fake pasteboard,
 * posts a V chord whose modifiers depend on the focused window's class, and later puts back what
 * was on the clipboard before, kRestoreDelaySeconds after the paste. Each case checks the posted
 * key events, the exact log lines and the final clipboard. A restore outlives the call that
 * scheduled it, so cases that wait for one first call settle(), which lets any pending restore
 * finish and then installs a fresh fake.
 */
#include "core/Typer.h"
#include "platform/KeyEvent.h"
#include "platform/fake/FakeKeySynth.h"
#include "platform/fake/FakePasteboard.h"
#include "platform/fake/FakePermissions.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/FakeSystemLog.h"
#include "platform/fake/FakeWorkspace.h"

#include <QTemporaryDir>
#include <QTest>

using Posted = FakeKeySynth::Posted;
// Lets PasteboardContents be used as a QTest data column.
Q_DECLARE_METATYPE(PasteboardContents)

class TyperTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

    static FakePlatform& fake() { return FakePlatform::installed(); }
    // Three formats that have to come back intact, used as the user's clipboard before a paste.
    static PasteboardContents imageAndText()
    {
        PasteboardContents c;
        c.formats.append(qMakePair(QStringLiteral("image/png"), QByteArray("\x89PNG\r\n\x1a\n-pixels", 15)));
        c.formats.append(qMakePair(QStringLiteral("text/uri-list"), QByteArray("file:///home/u/a.png\r\n")));
        c.formats.append(qMakePair(QStringLiteral("text/plain"), QByteArray("a.png")));
        return c;
    }
    static void frontmost(const QString& name, const QString& windowClass)
    {
        fake().workspace().setFrontmost(RunningApp{windowClass, name, 42, true});
    }
    static PasteboardContents textOnly(const QString& text)
    {
        PasteboardContents c;
        c.formats.append(qMakePair(QStringLiteral("text/plain"), text.toUtf8()));
        return c;
    }
    // Each chord posts a key-down and a key-up, so the count is half the posted events: 4 events
    // mean 2 pastes.
    static int chords() { return int(fake().keySynth().posted().size() / 2); }
    // A restore left over from an earlier case runs before this one starts, so its log
    // line and its clipboard stay with that case.
    static void settle()
    {
        // The 10 s timeout leaves room for a full restore delay to run out.
        QTRY_VERIFY_WITH_TIMEOUT(!Typer::restorePending(), 10000);
        FakePlatform::installFresh();
    }

private slots:
    void initTestCase() { qputenv("TAVI_HOME", m_home.path().toUtf8()); }
    void init() { FakePlatform::installFresh(); }

    // Empty text posts no keys, writes no log line and leaves the clipboard untouched.
    void emptyTextDoesNothingAndLogsNothing()
    {
        fake().pasteboard().copy(imageAndText());
        Typer::type(QString());
        QCOMPARE(fake().keySynth().posted(), QList<Posted>{});
        QCOMPARE(fake().systemLog().lines(), QStringList{});
        QCOMPARE(fake().pasteboard().contents(), imageAndText());
    }

    // Without accessibility trust, both calls refuse before touching the clipboard, and each logs
    // only its failure line.
    void withoutTrustOnlyTheFailureIsLogged()
    {
        fake().permissions().m_accessibility = false;
        fake().pasteboard().copy(imageAndText());
        Typer::type(QStringLiteral("你好"));
        Typer::pressReturn();
        QCOMPARE(fake().systemLog().lines(), (QStringList{"TAVI PASTE 失败:无辅助功能权限", "TAVI RETURN 失败:无辅助功能权限"}));
        QCOMPARE(fake().keySynth().posted(), QList<Posted>{});
        QCOMPARE(fake().pasteboard().contents(), imageAndText());
    }

    void chordFollowsTheFocusedWindow_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("windowClass");
        QTest::addColumn<QString>("text");
        QTest::addColumn<quint64>("flags");
        QTest::addColumn<QString>("logLine");
        // Terminals get Ctrl+Shift+V and everything else gets Ctrl+V. The stterm-viewer row shows
        // that a class merely containing a terminal name still gets plain Ctrl.
        const quint64 ctrl = KeyFlag::Control, ctrlShift = KeyFlag::Control | KeyFlag::Shift;
        QTest::newRow("editor") << "gedit" << "Gedit" << "你好,世界" << ctrl << "TAVI PASTE → gedit/Gedit len=5";
        QTest::newRow("browser") << "firefox-esr" << "firefox-esr" << "ok" << ctrl << "TAVI PASTE → firefox-esr/firefox-esr len=2";
        QTest::newRow("xterm") << "xterm" << "XTerm" << "ls" << ctrlShift << "TAVI PASTE → xterm/XTerm len=2";
        QTest::newRow("gnome terminal") << "gnome-terminal-" << "Gnome-terminal" << "ls" << ctrlShift << "TAVI PASTE → gnome-terminal-/Gnome-terminal len=2";
        QTest::newRow("reverse-DNS class") << "wezterm-gui" << "org.wezfurlong.wezterm" << "ls" << ctrlShift << "TAVI PASTE → wezterm-gui/org.wezfurlong.wezterm len=2";
        QTest::newRow("kitty") << "kitty" << "kitty" << "ls" << ctrlShift << "TAVI PASTE → kitty/kitty len=2";
        QTest::newRow("a class that only contains a terminal name") << "stterm-viewer" << "Stterm-viewer" << "x" << ctrl << "TAVI PASTE → stterm-viewer/Stterm-viewer len=1";
        // A len of 2 matches neither the 5 UTF-16 units nor the 3 code points of this text, only
        // the 2 characters a user sees.
        QTest::newRow("emoji counts once") << "gedit" << "Gedit" << "好👍🏽" << ctrl << "TAVI PASTE → gedit/Gedit len=2";
        QTest::newRow("nothing focused") << "" << "" << "hi" << ctrl << "TAVI PASTE → ?/? len=2";
    }
    void chordFollowsTheFocusedWindow()
    {
        QFETCH(QString, name);
        QFETCH(QString, windowClass);
        QFETCH(QString, text);
        QFETCH(quint64, flags);
        QFETCH(QString, logLine);
        // Rows with neither name nor class leave nothing focused, which is logged as ?/?.
        if (!name.isEmpty() || !windowClass.isEmpty())
            frontmost(name, windowClass);
        Typer::type(text);
        // Exactly one down-and-up pair with the same modifiers on both.
        QCOMPARE(fake().keySynth().posted(), (QList<Posted>{{KeyCode::V, true, flags}, {KeyCode::V, false, flags}}));
        QCOMPARE(fake().systemLog().lines(), QStringList{logLine});
        // The pasted text is on the clipboard as soon as type() returns.
        QCOMPARE(fake().pasteboard().text(), text);
    }

    void pressReturnPostsReturnWithoutModifiers()
    {
        Typer::pressReturn();
        QCOMPARE(fake().keySynth().posted(), (QList<Posted>{{KeyCode::Return, true, 0}, {KeyCode::Return, false, 0}}));
        QCOMPARE(fake().systemLog().lines(), QStringList{});
    }

    // The empty row makes sure an empty clipboard is put back empty rather than left holding the
    // pasted text.
    void everyFormatComesBack_data()
    {
        QTest::addColumn<PasteboardContents>("before");
        PasteboardContents text;
        text.formats.append(qMakePair(QStringLiteral("text/plain"), QStringLiteral("旧的").toUtf8()));
        QTest::newRow("image, files and text") << imageAndText();
        QTest::newRow("plain text") << text;
        QTest::newRow("empty clipboard") << PasteboardContents{};
    }
    void everyFormatComesBack()
    {
        QFETCH(PasteboardContents, before);
        settle();
        fake().pasteboard().copy(before);
        Typer::type(QStringLiteral("新的文字"));
        QCOMPARE(fake().pasteboard().text(), QStringLiteral("新的文字"));
        // The restore comes only after the delay, hence the polling with a 5 s timeout.
        QTRY_COMPARE_WITH_TIMEOUT(fake().pasteboard().contents(), before, 5000);
        if (before.isEmpty())
            QCOMPARE(fake().pasteboard().text(), QString());
    }

    void whatTheUserCopiedMeanwhileIsKept()
    {
        settle();
        fake().pasteboard().copy(imageAndText());
        Typer::type(QStringLiteral("新的文字"));
        // A copy made by the user during the delay must win: Typer sees the clipboard changed and
        // logs that it is not restoring.
        fake().pasteboard().setText(QStringLiteral("user copied this"));
        QTest::qWait(int(Typer::kRestoreDelaySeconds * 1000) + 500);
        QCOMPARE(fake().pasteboard().text(), QStringLiteral("user copied this"));
        QVERIFY(fake().systemLog().lines().contains("TAVI PASTE 剪贴板已被改动,不恢复"));
    }

    // Where nothing can press Ctrl+V (a Wayland desktop without a way to type), the text
    // waits on the clipboard for the user, and no restore, not even one owed from an
    // earlier paste, takes it away.
    void withoutKeysTheTextWaitsOnTheClipboard_data()
    {
        QTest::addColumn<bool>("earlierPaste");
        QTest::newRow("first paste") << false;
        QTest::newRow("a restore still owed") << true;
    }
    // The earlierPaste row first checks that a restore really is owed before taking key synthesis
    // away.
    void withoutKeysTheTextWaitsOnTheClipboard()
    {
        QFETCH(bool, earlierPaste);
        settle();
        fake().pasteboard().copy(imageAndText());
        if (earlierPaste) {
            QVERIFY(Typer::type(QStringLiteral("先前的")));
            QVERIFY(Typer::restorePending());
        }
        // Clears the events posted by the earlier paste, so chords() counts only the paste made
        // below.
        fake().keySynth().reset();
        fake().keySynth().m_available = false;
        QProcessEnvironment env;
        env.insert("WAYLAND_DISPLAY", "wayland-0");
        env.insert("XDG_SESSION_TYPE", "wayland");
        const SessionInfo wayland = SessionInfo::fromEnvironment(env);
        // The session comes from a Wayland environment and its backend from BackendChoice, with
        // key synthesis unavailable.
        fake().setSession(wayland, BackendChoice::choose(wayland, {}));
        QVERIFY(!Typer::type(QStringLiteral("新的文字")));
        QCOMPARE(chords(), 0);
        QCOMPARE(fake().pasteboard().text(), QStringLiteral("新的文字"));
        // Any restore owed by the earlier paste has been cancelled, so the text stays on the
        // clipboard past the delay.
        QVERIFY(!Typer::restorePending());
        QTest::qWait(int(Typer::kRestoreDelaySeconds * 1000) + 500);
        QCOMPARE(fake().pasteboard().text(), QStringLiteral("新的文字"));
        QVERIFY(fake().systemLog().lines().contains("TAVI PASTE 无法模拟按键,文字留在剪贴板 len=4"));
    }

    void aFailedSaveLeavesTheClipboardAlone()
    {
        settle();
        fake().pasteboard().copy(imageAndText());
        // Saving the old clipboard fails, yet the paste still goes ahead with one chord.
        fake().pasteboard().m_failSave = true;
        Typer::type(QStringLiteral("新的文字"));
        QCOMPARE(chords(), 1);
        QCOMPARE(fake().pasteboard().text(), QStringLiteral("新的文字"));
        QTRY_VERIFY_WITH_TIMEOUT(!Typer::restorePending(), 10000);
        // Nothing was known of the old clipboard, so nothing replaces the pasted text.
        QCOMPARE(fake().pasteboard().contents(), textOnly(QStringLiteral("新的文字")));
        // No clear and no restore happen, because nothing of the old clipboard is known to put
        // back.
        QCOMPARE(fake().pasteboard().clears(), 0);
        QCOMPARE(fake().pasteboard().restores(), QList<qint64>{});
        QCOMPARE(fake().systemLog().lines(), (QStringList{"TAVI PASTE → ?/? len=4",
                                                          "TAVI PASTE 剪贴板读取失败(超时),粘贴后不恢复",
                                                          "TAVI PASTE 剪贴板未能保存,不恢复"}));
    }

    void aRefusedTextIsNotPasted_data()
    {
        QTest::addColumn<bool>("afterAnotherPaste");
        QTest::newRow("first paste") << false;
        QTest::newRow("right after another paste") << true;
    }
    void aRefusedTextIsNotPasted()
    {
        QFETCH(bool, afterAnotherPaste);
        settle();
        fake().pasteboard().copy(imageAndText());
        if (afterAnotherPaste)
            Typer::type(QStringLiteral("第一句"));
        const int before = chords();
        // Writing the new text fails, so posting the chord would paste the old clipboard.
        fake().pasteboard().m_failSet = true;
        Typer::type(QStringLiteral("第二句"));
        // The chord would have pasted the old clipboard into the user's document.
        QCOMPARE(chords(), before);
        QCOMPARE(fake().systemLog().lines().last(), QStringLiteral("TAVI PASTE 失败:剪贴板写入失败"));
        QVERIFY(!fake().systemLog().lines().join('\n').contains("PASTE 剪贴板已"));
        // The refused paste leaves any restore owed by the first paste in place, and it restores
        // the original clipboard exactly once.
        QCOMPARE(Typer::restorePending(), afterAnotherPaste);
        // The first paste still owes the user their clipboard.
        QTRY_VERIFY_WITH_TIMEOUT(!Typer::restorePending(), 10000);
        QCOMPARE(fake().pasteboard().contents(), imageAndText());
        QCOMPARE(fake().pasteboard().restores().size(), afterAnotherPaste ? 1 : 0);
    }

    void pastesCloseTogetherRestoreTheUsersClipboardOnce_data()
    {
        // The rows hold only while kRestoreDelaySeconds is above about 1.3 s and below 2.2 s. A
        // 1300 ms gap must still fall inside the first paste's delay and share one restore, while
        // a 2200 ms gap must fall outside it and give two.
        QTest::addColumn<QList<int>>("gapsMs");      // before each paste after the first
        QTest::addColumn<int>("userCopiesBefore");   // the user copies before this paste, -1 never
        QTest::addColumn<int>("restores");
        QTest::newRow("fill, then a quick reply 200 ms later") << QList<int>{200} << -1 << 1;
        QTest::newRow("three pastes") << QList<int>{200, 300} << -1 << 1;
        QTest::newRow("a second paste just before the restore") << QList<int>{1300} << -1 << 1;
        QTest::newRow("the user copies between the pastes") << QList<int>{200} << 1 << 1;
        QTest::newRow("pastes far apart restore each") << QList<int>{2200} << -1 << 2;
    }
    void pastesCloseTogetherRestoreTheUsersClipboardOnce()
    {
        QFETCH(QList<int>, gapsMs);
        QFETCH(int, userCopiesBefore);
        QFETCH(int, restores);
        settle();
        FakePasteboard& pb = fake().pasteboard();
        pb.copy(imageAndText());
        PasteboardContents expected = imageAndText();
        Typer::type(QStringLiteral("第0句"));
        for (int i = 1; i <= gapsMs.size(); ++i) {
            QTest::qWait(gapsMs[i - 1]);
            if (i == userCopiesBefore) {
                // When the user copies between pastes, the user's copy becomes the clipboard the
                // final restore must bring back.
                expected = textOnly(QStringLiteral("用户自己复制的"));
                pb.copy(expected);
            }
            Typer::type(QStringLiteral("第%1句").arg(i));
            QCOMPARE(pb.text(), QStringLiteral("第%1句").arg(i));
        }
        // Time of the last paste on the fake pasteboard's clock.
        const qint64 lastPaste = pb.now();
        QCOMPARE(chords(), gapsMs.size() + 1);
        QTRY_VERIFY_WITH_TIMEOUT(!Typer::restorePending(), 10000);
        QCOMPARE(pb.contents(), expected);
        QCOMPARE(pb.restores().size(), restores);
        // Never while a paste may still be reading the clipboard.
        QVERIFY2(pb.restores().last() - lastPaste >= qint64(Typer::kRestoreDelaySeconds * 1000) - 10,
                 qPrintable(QString::number(pb.restores().last() - lastPaste)));
        // Typer's own pastes must not be taken for a copy by the user.
        QVERIFY(!fake().systemLog().lines().join('\n').contains("剪贴板已被改动"));
    }

    void aHugeClipboardKeepsItsText_data()
    {
        QTest::addColumn<PasteboardContents>("before");
        QTest::addColumn<PasteboardContents>("after");
        QTest::addColumn<QString>("logLine"); // empty: no line beyond "PASTE →"
        // The cap is 64 MB. A dropped format is logged with its size in MB to one decimal, for
        // example 65.0MB.
        const qint64 mb = 1024 * 1024;
        const auto format = [](const char* mime, qint64 bytes) {
            return qMakePair(QString::fromLatin1(mime), QByteArray(bytes, 'x'));
        };
        const auto contents = [](QList<QPair<QString, QByteArray>> f) {
            PasteboardContents c;
            c.formats = std::move(f);
            return c;
        };
        const auto png10 = format("image/png", 10 * mb), png65 = format("image/png", 65 * mb);
        const auto png40 = format("image/png", 40 * mb), svg30 = format("image/svg+xml", 30 * mb);
        const auto bmp = format("image/bmp", 30 * mb), uri = format("text/uri-list", 40);
        const auto plain = format("text/plain", 12);
        QTest::newRow("under the cap") << contents({png10, uri, plain}) << contents({png10, uri, plain}) << "";
        // A 65 MB image alone is over the cap, so only the URI list and text are saved.
        QTest::newRow("over the cap") << contents({png65, uri, plain}) << contents({uri, plain})
                                      << "TAVI PASTE 剪贴板超过 64MB,只保存放得下的部分,略去:image/png 65.0MB";
        // 30 + 40 = 70 MB is over the cap: the 40 MB PNG and the text are kept while the 30 MB SVG
        // is dropped, even though it comes first.
        QTest::newRow("text first, then what still fits") << contents({svg30, png40, plain}) << contents({png40, plain})
                                                           << "TAVI PASTE 剪贴板超过 64MB,只保存放得下的部分,略去:image/svg+xml 30.0MB";
        // A 30 MB bitmap is dropped without a log line when a PNG is present, even though 10 + 30
        // MB fits under the cap.
        QTest::newRow("other renderings of the picture") << contents({png10, bmp, plain}) << contents({png10, plain}) << "";
        QTest::newRow("a bitmap alone is kept") << contents({bmp, plain}) << contents({bmp, plain}) << "";
    }
    void aHugeClipboardKeepsItsText()
    {
        QFETCH(PasteboardContents, before);
        QFETCH(PasteboardContents, after);
        QFETCH(QString, logLine);
        settle();
        fake().pasteboard().copy(before);
        Typer::type(QStringLiteral("新的文字"));
        QCOMPARE(chords(), 1);
        QStringList lines{"TAVI PASTE → ?/? len=4"};
        if (!logLine.isEmpty())
            lines.append(logLine);
        QCOMPARE(fake().systemLog().lines(), lines);
        // The restore puts back only the formats that were saved, which is what the after column
        // lists.
        QTRY_VERIFY_WITH_TIMEOUT(!Typer::restorePending(), 10000);
        QCOMPARE(fake().pasteboard().contents(), after);
    }
};

QTEST_GUILESS_MAIN(TyperTest)
#include "TyperTest.moc"
