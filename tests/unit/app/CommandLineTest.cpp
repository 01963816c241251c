// What each command line asks for; wrong ones are refused with a reason.
#include "app/CommandLine.h"

#include <QTest>

using Action = CommandLine::Action;
// Registers the enum so QTest::addColumn and QFETCH can carry it as row data.
Q_DECLARE_METATYPE(CommandLine::Action)

class CommandLineTest : public QObject {
    Q_OBJECT
private slots:
    void parse_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<Action>("action");
        QTest::addColumn<bool>("waitForLock");
        QTest::addColumn<bool>("recordWhenReady");
        QTest::addColumn<QString>("problem");
        // Each row gives the argument list and the four fields expected from parse(); problem is
        // empty for every accepted line and names the offending word for each refused one. The
        // lists carry no program name, so an empty list means no arguments and yields Run.
        QTest::newRow("nothing") << QStringList{} << Action::Run << false << false << "";
        QTest::newRow("toggle") << QStringList{"--toggle"} << Action::Toggle << false << false << "";
        QTest::newRow("send") << QStringList{"--send"} << Action::Send << false << false << "";
        QTest::newRow("cancel") << QStringList{"--cancel"} << Action::Cancel << false << false << "";
        QTest::newRow("show") << QStringList{"--show"} << Action::Show << false << false << "";
        QTest::newRow("status") << QStringList{"--status"} << Action::Status << false << false << "";
        QTest::newRow("help") << QStringList{"--help"} << Action::Help << false << false << "";
        QTest::newRow("short help") << QStringList{"-h"} << Action::Help << false << false << "";
        QTest::newRow("version") << QStringList{"--version"} << Action::Version << false << false << "";
        QTest::newRow("get model") << QStringList{"--get-model"} << Action::GetModel << false << false << "";
        // --get-model takes an optional name: "polish" is accepted, while "asr" in the next row is
        // refused as a stray argument.
        QTest::newRow("get polish model") << QStringList{"--get-model", "polish"} << Action::GetModel << false << false << "";
        QTest::newRow("get model, stray word") << QStringList{"--get-model", "asr"} << Action::Bad << false << false << "unexpected argument: asr";
        // Repeating the same command is accepted; only a second, different command gets the "one
        // command at a time" refusal below.
        QTest::newRow("same command twice") << QStringList{"--toggle", "--toggle"} << Action::Toggle << false << false << "";
        QTest::newRow("relaunch") << QStringList{"--wait-for-lock"} << Action::Run << true << false << "";
        QTest::newRow("started to record") << QStringList{"--record-when-ready"} << Action::Run << false << true << "";
        // Qt's own options are skipped rather than refused: -platform consumes the following word,
        // so --toggle is still read as the command.
        QTest::newRow("qt option with value") << QStringList{"-platform", "offscreen", "--toggle"} << Action::Toggle << false << false << "";
        QTest::newRow("qt option, two dashes, inline") << QStringList{"--style=fusion"} << Action::Run << false << false << "";
        // -session also takes a value, so "10abc" is consumed with it and not reported as an
        // unexpected word.
        QTest::newRow("session restore") << QStringList{"-session", "10abc"} << Action::Run << false << false << "";
        QTest::newRow("qt flag") << QStringList{"-reverse"} << Action::Run << false << false << "";
        QTest::newRow("unknown option") << QStringList{"--frobnicate"} << Action::Bad << false << false << "unknown option: --frobnicate";
        // A single dash is not accepted as a spelling of a long command option.
        QTest::newRow("near miss") << QStringList{"-toggle"} << Action::Bad << false << false << "unknown option: -toggle";
        QTest::newRow("word") << QStringList{"toggle"} << Action::Bad << false << false << "unexpected argument: toggle";
        QTest::newRow("two commands") << QStringList{"--toggle", "--send"} << Action::Bad << false << false << "one command at a time: --send";
        // -platform as the last argument leaves its value missing, which is refused rather than
        // ignored.
        QTest::newRow("value missing") << QStringList{"-platform"} << Action::Bad << false << false << "-platform needs a value";
    }
    void parse()
    {
        QFETCH(QStringList, args);
        QFETCH(Action, action);
        QFETCH(bool, waitForLock);
        QFETCH(bool, recordWhenReady);
        QFETCH(QString, problem);
        const CommandLine cl = CommandLine::parse(args);
        QCOMPARE(cl.action, action);
        QCOMPARE(cl.waitForLock, waitForLock);
        QCOMPARE(cl.recordWhenReady, recordWhenReady);
        QCOMPARE(cl.problem, problem);
    }

    void usageNamesEveryCommand()
    {
        const QString usage = CommandLine::usage();
        // Only these seven commands are required in the usage text; --get-model and the relaunch
        // flags are not checked.
        for (const char* option : {"--toggle", "--send", "--cancel", "--show", "--status", "--help", "--version"})
            QVERIFY2(usage.contains(QLatin1String(option)), option);
    }
};

// No QApplication is built, so parse and usage must work without one.
QTEST_APPLESS_MAIN(CommandLineTest)
#include "CommandLineTest.moc"
