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
Q_DECLARE_METATYPE(PasteboardContents)

class TyperTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

    static FakePlatform& fake() { return FakePlatform::installed(); }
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

private slots:
    void initTestCase() { qputenv("TAVI_HOME", m_home.path().toUtf8()); }
    void init() { FakePlatform::installFresh(); }

    void emptyTextDoesNothingAndLogsNothing()
    {
        fake().pasteboard().restore(imageAndText());
        Typer::type(QString());
        QCOMPARE(fake().keySynth().posted(), QList<Posted>{});
        QCOMPARE(fake().systemLog().lines(), QStringList{});
        QCOMPARE(fake().pasteboard().save(), imageAndText());
    }

    void withoutTrustOnlyTheFailureIsLogged()
    {
        fake().permissions().m_accessibility = false;
        fake().pasteboard().restore(imageAndText());
        Typer::type(QStringLiteral("你好"));
        Typer::pressReturn();
        QCOMPARE(fake().systemLog().lines(), (QStringList{"TAVI PASTE 失败:无辅助功能权限", "TAVI RETURN 失败:无辅助功能权限"}));
        QCOMPARE(fake().keySynth().posted(), QList<Posted>{});
        QCOMPARE(fake().pasteboard().save(), imageAndText());
    }

    void chordFollowsTheFocusedWindow_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("windowClass");
        QTest::addColumn<QString>("text");
        QTest::addColumn<quint64>("flags");
        QTest::addColumn<QString>("logLine");
        const quint64 ctrl = KeyFlag::Control, ctrlShift = KeyFlag::Control | KeyFlag::Shift;
        QTest::newRow("editor") << "gedit" << "Gedit" << "你好,世界" << ctrl << "TAVI PASTE → gedit/Gedit len=5";
        QTest::newRow("browser") << "firefox-esr" << "firefox-esr" << "ok" << ctrl << "TAVI PASTE → firefox-esr/firefox-esr len=2";
        QTest::newRow("xterm") << "xterm" << "XTerm" << "ls" << ctrlShift << "TAVI PASTE → xterm/XTerm len=2";
        QTest::newRow("gnome terminal") << "gnome-terminal-" << "Gnome-terminal" << "ls" << ctrlShift << "TAVI PASTE → gnome-terminal-/Gnome-terminal len=2";
        QTest::newRow("reverse-DNS class") << "wezterm-gui" << "org.wezfurlong.wezterm" << "ls" << ctrlShift << "TAVI PASTE → wezterm-gui/org.wezfurlong.wezterm len=2";
        QTest::newRow("kitty") << "kitty" << "kitty" << "ls" << ctrlShift << "TAVI PASTE → kitty/kitty len=2";
        QTest::newRow("a class that only contains a terminal name") << "stterm-viewer" << "Stterm-viewer" << "x" << ctrl << "TAVI PASTE → stterm-viewer/Stterm-viewer len=1";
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
        if (!name.isEmpty() || !windowClass.isEmpty())
            frontmost(name, windowClass);
        Typer::type(text);
        QCOMPARE(fake().keySynth().posted(), (QList<Posted>{{KeyCode::V, true, flags}, {KeyCode::V, false, flags}}));
        QCOMPARE(fake().systemLog().lines(), QStringList{logLine});
        QCOMPARE(fake().pasteboard().text(), text);
    }

    void pressReturnPostsReturnWithoutModifiers()
    {
        Typer::pressReturn();
        QCOMPARE(fake().keySynth().posted(), (QList<Posted>{{KeyCode::Return, true, 0}, {KeyCode::Return, false, 0}}));
        QCOMPARE(fake().systemLog().lines(), QStringList{});
    }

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
        fake().pasteboard().restore(before);
        Typer::type(QStringLiteral("新的文字"));
        QCOMPARE(fake().pasteboard().text(), QStringLiteral("新的文字"));
        QTRY_COMPARE_WITH_TIMEOUT(fake().pasteboard().save(), before, 5000);
        if (before.isEmpty())
            QCOMPARE(fake().pasteboard().text(), QString());
    }

    void whatTheUserCopiedMeanwhileIsKept()
    {
        fake().pasteboard().restore(imageAndText());
        Typer::type(QStringLiteral("新的文字"));
        fake().pasteboard().setText(QStringLiteral("user copied this"));
        QTest::qWait(int(Typer::kRestoreDelaySeconds * 1000) + 500);
        QCOMPARE(fake().pasteboard().text(), QStringLiteral("user copied this"));
        QVERIFY(fake().systemLog().lines().contains("TAVI PASTE 剪贴板已被改动,不恢复"));
    }
};

QTEST_GUILESS_MAIN(TyperTest)
#include "TyperTest.moc"
