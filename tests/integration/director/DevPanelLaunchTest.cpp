/*
 * Tests the developer panel's launch path with fake terminals and a temporary home:
 * TerminalLauncher::find picks a terminal from $TERMINAL and a PATH, TerminalLauncher::start
 * reports a folder that is gone, DevPanelWindow starts claude in a chosen project folder, and
 * DevPanelScripts deploys and runs the manage script against the test home. initTestCase sets
 * TAVI_HOME, SHELL and a fresh fake platform and writes fake-term, which records its working
 * directory, arguments and PATH. The later tests rely on that setup, and they share m_home, so
 * deployed files carry over from one test to the next.
 */
#include "director/DevPanelScripts.h"
#include "director/DevPanelWindow.h"
#include "director/LoginShellPath.h"
#include "director/TerminalLauncher.h"
#include "platform/fake/FakePlatform.h"
#include "ui/AlertDialog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {
// QVERIFY only returns from this helper, so a failed write or chmod is recorded but the calling
// test goes on.
void writeScript(const QString& path, const QByteArray& body)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(body);
    f.close();
    // Owner read, write and execute, so the file counts as a runnable program for find and for the
    // launcher.
    QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// The real scripts, except that the status lists one folder.
class OneFolderScripts : public DevPanelScripts {
public:
    // The deploy path matches the one the real-script tests use; this test never creates a folder
    // named no-resources.
    OneFolderScripts(const QString& home, QString folder)
        : DevPanelScripts(home + "/no-resources", home + "/.config/auto-iterate/engine", home)
        , m_folder(std::move(folder))
    {
    }
    // The arguments are ignored and a fixed status naming the one folder is returned; singleShot
    // with guard as context delays the callback to the event loop and drops it if guard is
    // destroyed first.
    void manage(const QStringList&, QObject* guard, std::function<void(Answer)> done) override
    {
        const QJsonObject doc{{"state", QJsonObject{{"on", true}, {"mode", 0}, {"bar", "low"}, {"projects", QJsonArray{m_folder}}}},
                              {"hook_installed", true},
                              {"stats", QJsonObject{{"intercepts", 0}, {"last", ""}}}};
        QTimer::singleShot(0, guard, [done, doc] { done(doc); });
    }

private:
    QString m_folder;
};

// Returns the first button whose text matches exactly, or nullptr if none does.
QPushButton* button(QWidget* w, const QString& text)
{
    for (QPushButton* b : w->findChildren<QPushButton*>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}
} // namespace

class DevPanelLaunchTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_tmp;
    QString m_home;
    QString m_bin;

private slots:
    void initTestCase()
    {
        m_home = m_tmp.path() + "/home";
        m_bin = m_tmp.path() + "/bin";
        QVERIFY(QDir().mkpath(m_home));
        QVERIFY(QDir().mkpath(m_bin));
        qputenv("TAVI_HOME", m_home.toUtf8());
        qputenv("SHELL", "/bin/sh");
        FakePlatform::installFresh();
        // The fake terminal writes where it ran, its arguments and its PATH, whole.
        writeScript(m_bin + "/fake-term", "#!/bin/sh\n"
                                          "{ pwd -P; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; printf '%s\\n' \"$PATH\"; }"
                                          " > \"$FAKE_TERMINAL_RECORD.part\" && mv \"$FAKE_TERMINAL_RECORD.part\" \"$FAKE_TERMINAL_RECORD\"\n");
    }

    // "@" stands for the test's temp dir, and an empty chosen means that no terminal is found. The
    // rows show the order: $TERMINAL as a path or a name, then x-terminal-emulator, then xterm. A
    // value with arguments is not taken as a program.
    void theTerminalIsChosenInOrder_data()
    {
        QTest::addColumn<QString>("terminal");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("$TERMINAL by path") << "@/mine" << QStringList{"mine", "xterm"} << "@/mine";
        QTest::newRow("$TERMINAL by name") << "mine" << QStringList{"mine", "x-terminal-emulator"} << "@/mine";
        QTest::newRow("$TERMINAL missing") << "nothere" << QStringList{"x-terminal-emulator", "xterm"} << "@/x-terminal-emulator";
        QTest::newRow("$TERMINAL with arguments is not a program") << "mine --x" << QStringList{"mine", "xterm"} << "@/xterm";
        QTest::newRow("unset, only xterm") << "" << QStringList{"xterm"} << "@/xterm";
        QTest::newRow("none at all") << "" << QStringList{} << "";
    }
    void theTerminalIsChosenInOrder()
    {
        QFETCH(QString, terminal);
        QFETCH(QStringList, present);
        QFETCH(QString, chosen);
        QTemporaryDir dir;
        for (const QString& name : present)
            writeScript(dir.path() + "/" + name, "#!/bin/sh\n");
        // A file of that name that cannot run is passed over.
        QFile notExecutable(dir.path() + "/x-terminal-emulator");
        if (!present.contains("x-terminal-emulator")) {
            QVERIFY(notExecutable.open(QIODevice::WriteOnly));
            notExecutable.close();
        }
        // Every expected result is under the temp dir or empty, so the relative PATH entry placed
        // first must never produce the match.
        terminal.replace("@", dir.path());
        chosen.replace("@", dir.path());
        QCOMPARE(TerminalLauncher::find(terminal, "relative/bin:" + dir.path()), chosen);
    }

    void aFolderThatIsGoneIsSaidSo()
    {
        // The folder does not exist, so start must return a message that names its path.
        const QString problem = TerminalLauncher::start(m_bin + "/fake-term", m_tmp.path() + "/gone", "claude",
                                                        QProcessEnvironment::systemEnvironment());
        QVERIFY(problem.contains(m_tmp.path() + "/gone"));
    }

    // A folder with a quote, a space and Chinese characters: the terminal starts in it and
    // is handed claude as an argument of its own, with the login shell's path.
    void claudeStartsInTheFolder()
    {
        // The name holds shell command syntax; the checks below require that no pwned file
        // appears, so the name is never run through a shell.
        const QString folder = m_tmp.path() + "/it's 我的 项目 $(touch pwned)";
        QVERIFY(QDir().mkpath(folder));
        const QString record = m_tmp.path() + "/record";
        qputenv("FAKE_TERMINAL_RECORD", QFile::encodeName(record));
        // $TERMINAL points at fake-term, and FAKE_TERMINAL_RECORD tells fake-term where to write.
        qputenv("TERMINAL", QFile::encodeName(m_bin + "/fake-term"));

        DevPanelWindow w(std::make_unique<OneFolderScripts>(m_home, folder));
        w.show();
        auto* list = w.findChild<QListWidget*>();
        // The list fills from OneFolderScripts::manage only after the event loop runs, hence the
        // retrying compare.
        QTRY_COMPARE(list->count(), 1);
        list->setCurrentRow(0);
        button(&w, "▶ 启动 claude")->click();
        // fake-term writes a .part file and then renames it, so once the record exists it is
        // complete.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(record), 30000);

        QFile f(record);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
        // Four lines: the working directory, "-e", "claude" and PATH. The first is compared with
        // the canonical path because pwd -P resolves symlinks.
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.at(0), QFileInfo(folder).canonicalFilePath());
        QCOMPARE(lines.mid(1, 2), QStringList({"-e", "claude"}));
        QVERIFY2(lines.at(3).startsWith(LoginShellPath::cached() + ":"), qPrintable(lines.at(3)));
        QVERIFY(!QFileInfo::exists(folder + "/pwned"));
        QVERIFY(!QFileInfo::exists("pwned"));
        // No alert dialog means the launch reported no problem.
        QVERIFY(w.findChildren<AlertDialog*>().isEmpty());
    }

    // The real manage.py through the real runner, on the test's home.
    void manageRunsOnTheHomeItIsGiven()
    {
        // TAVI_SOURCE_DIR comes from the environment; if it is unset the path becomes
        // "/resources".
        const QString resources = qEnvironmentVariable("TAVI_SOURCE_DIR") + "/resources";
        const QString deploy = m_home + "/.config/auto-iterate/engine";
        DevPanelScripts scripts(resources, deploy, m_home);
        scripts.ensureDeployed();
        QVERIFY(QFileInfo::exists(deploy + "/manage.py"));
        QVERIFY(QFileInfo::exists(deploy + "/auto_iterate_hook.py"));

        QObject guard;
        // The outer optional records that an answer arrived; the test then checks that the Answer
        // itself holds a value before reading hook_installed.
        std::optional<DevPanelRunner::Answer> got;
        scripts.manage({"install-global"}, &guard, [&got](DevPanelRunner::Answer a) { got = a; });
        QTRY_VERIFY_WITH_TIMEOUT(got.has_value(), 30000);
        QVERIFY(got->has_value());
        QCOMPARE((**got).value("hook_installed").toBool(), true);
        QFile settings(m_home + "/.claude/settings.json");
        QVERIFY(settings.open(QIODevice::ReadOnly));
        // Installing must write the deployed hook's full path into the test home's settings.json.
        QVERIFY(settings.readAll().contains(deploy.toUtf8() + "/auto_iterate_hook.py"));
    }

    void theUsersEnvFileIsCopiedOnce()
    {
        const QString deploy = m_home + "/.config/auto-iterate/engine";
        QVERIFY(QDir().mkpath(m_home + "/ai-iterate"));
        QFile mine(m_home + "/ai-iterate/.env");
        QVERIFY(mine.open(QIODevice::WriteOnly));
        mine.write("KEY=1\n");
        mine.close();
        // The old copy is removed so that the first ensureDeployed starts with no .env.
        QFile::remove(deploy + "/.env");
        DevPanelScripts(m_home + "/no-resources", deploy, m_home).ensureDeployed();
        QFile copy(deploy + "/.env");
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), QByteArray("KEY=1\n"));
        // The copy must not be readable by group or others.
        QCOMPARE(copy.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        copy.close();
        // An engine folder that has its own keeps it.
        QVERIFY(mine.open(QIODevice::WriteOnly));
        mine.write("KEY=2\n");
        mine.close();
        DevPanelScripts(m_home + "/no-resources", deploy, m_home).ensureDeployed();
        QVERIFY(copy.open(QIODevice::ReadOnly));
        // The source now says KEY=2, but the existing copy is kept.
        QCOMPARE(copy.readAll(), QByteArray("KEY=1\n"));
    }
};

int main(int argc, char** argv)
{
    // Uses the offscreen platform when none is set, so the window can be shown without a display;
    // a value that is already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    DevPanelLaunchTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "DevPanelLaunchTest.moc"
