// Runs under scripts/e2e-env: Typer pastes into the target app through the real X
// clipboard and XTest, and puts back what another program had on the clipboard.
#include "core/Dispatch.h"
#include "core/Log.h"
#include "core/Typer.h"
#include "platform/KeyEvent.h"
#include "platform/Platform.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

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
        if (!input.isNull()) {
            p.write(input);
            p.closeWriteChannel();
        }
        QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 30000);
        return p.readAllStandardOutput();
    }
    static void copyWithXclip(const QString& mime, const QByteArray& data)
    {
        // xclip stays behind as the clipboard owner, like any application that copied.
        run("xclip", {"-selection", "clipboard", "-t", mime, "-i"}, data);
    }
    static QByteArray clipboard(const QString& mime)
    {
        return run("xclip", {"-selection", "clipboard", "-t", mime, "-o"});
    }
    bool sawLine(const QString& line)
    {
        return QTest::qWaitFor([&] {
            while (m_target.canReadLine())
                m_lines.append(QString::fromUtf8(m_target.readLine()).chopped(1));
            return m_lines.contains(line);
        }, 30000);
    }
    QString logText() const
    {
        Log::flush();
        QFile f(Log::fileURL());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("TAVI_MIC_SINK"))
            QSKIP("needs scripts/e2e-env");
        qputenv("TAVI_HOME", m_dir.path().toUtf8());
        QCOMPARE(Platform::get().kind(), Platform::Kind::X11);
        QVERIFY(Platform::get().permissions().accessibilityTrusted());
        m_target.start(qEnvironmentVariable("TAVI_TEST_BIN") + "/tests/fixtures/targetapp", {});
        QVERIFY(m_target.waitForStarted(30000));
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
        QVERIFY(QTest::qWaitFor([] { return QString::fromUtf8(clipboard("UTF8_STRING")) == "旧的剪贴板"; }, 30000));
        QVERIFY2(logText().contains("PASTE → "), qPrintable(logText()));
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
        QVERIFY(clipboard("TARGETS").contains("image/png"));

        onBackground([] { Typer::type(QStringLiteral("图片还在")); });
        QVERIFY(sawLine("text:你好,世界图片还在"));
        QVERIFY(QTest::qWaitFor([&] { return clipboard("image/png") == png; }, 30000));
        QVERIFY(!clipboard("TARGETS").contains("UTF8_STRING"));
    }

    void somethingCopiedDuringThePauseIsKept()
    {
        copyWithXclip("UTF8_STRING", "旧的");
        onBackground([] { Typer::type(QStringLiteral("三")); });
        QVERIFY(sawLine("text:你好,世界图片还在三"));
        copyWithXclip("UTF8_STRING", "用户新复制的");
        QTest::qWait(int(Typer::kRestoreDelaySeconds * 1000) + 700);
        QCOMPARE(QString::fromUtf8(clipboard("UTF8_STRING")), QString("用户新复制的"));
    }

    void modifierFlagsArePressedAroundTheKey()
    {
        KeySynth& keys = Platform::get().keySynth();
        QVERIFY(keys.available());
        QVERIFY(keys.post(KeyCode::A, true, KeyFlag::Shift));
        QVERIFY(keys.post(KeyCode::A, false, KeyFlag::Shift));
        QVERIFY(keys.post(KeyCode::Z, true, 0));
        QVERIFY(keys.post(KeyCode::Z, false, 0));
        QVERIFY(sawLine("text:你好,世界图片还在三Az"));
    }

    void returnIsPressed()
    {
        Typer::pressReturn();
        // QLineEdit ignores Return; what we can see is that nothing was typed.
        QTest::qWait(200);
        QVERIFY(!logText().contains("RETURN 失败"));
    }
};

QTEST_MAIN(PasteTest)
#include "PasteTest.moc"
