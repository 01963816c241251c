// The real TaviMac on a desktop: at launch it shows the home window, whose history tab is
// reached and whose entry is copied through the accessibility tree by their visible text;
// another program then reads the copied text from the clipboard.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "e2e/support/TaviMacProcess.h"

namespace {
const QString kText = QStringLiteral("明天上午十点在三楼会议室评审,带上电脑 👍");

struct Node {
    QString path;
    QString role;
    bool found() const { return !path.isEmpty(); }
};

QJsonObject elemscan(const QStringList& args)
{
    QProcess p;
    p.start(testBinary("src/probe/elemscan"), args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

void collect(const QJsonArray& nodes, const std::function<void(const QJsonObject&)>& each)
{
    for (const QJsonValue& v : nodes) {
        each(v.toObject());
        collect(v.toObject().value("children").toArray(), each);
    }
}

QString clipboard()
{
    QProcess p;
    p.start(QStringLiteral("xclip"), {"-o", "-selection", "clipboard"});
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(5000);
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}
} // namespace

class HomeWindowAppTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    TaviMacProcess m_app{m_home.path()};

    QString pid() { return QString::number(m_app.process().processId()); }
    // A control (not a static text) with this label in TaviMac's accessibility tree.
    Node find(const QString& label)
    {
        Node found;
        collect(elemscan({"tree", "--pid", pid()}).value("children").toArray(), [&](const QJsonObject& n) {
            if (!found.found() && n.value("label").toString() == label && n.value("role").toString() != "AXStaticText")
                found = {n.value("path").toString(), n.value("role").toString()};
        });
        return found;
    }
    bool shows(const QString& label)
    {
        bool seen = false;
        collect(elemscan({"tree", "--pid", pid()}).value("children").toArray(),
                [&](const QJsonObject& n) { seen = seen || n.value("label").toString() == label; });
        return seen;
    }
    bool press(const QString& label)
    {
        Node n;
        if (!QTest::qWaitFor([&] { return (n = find(label)).found(); }, 30000))
            return false;
        return elemscan({"press", "--pid", pid(), "--path", n.path}).value("error").isUndefined();
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("TAVI_TEST_BIN"))
            QSKIP("needs scripts/e2e-env");
        // One dictation in the anonymous account's history, stored as the app stores it.
        const QByteArray history = QJsonDocument(QJsonArray{QJsonObject{
            {"t", 1765500000.25}, {"chars", 24}, {"secs", 4.5}, {"text", kText}}}).toJson(QJsonDocument::Compact);
        const QJsonObject defaults{
            {"baseURL", "https://127.0.0.1:9/app"},
            {"onboardShown", true},
            {"taviHistory___anon", QJsonObject{{"$data", QString::fromLatin1(history.toBase64())}}},
        };
        QVERIFY(m_app.start(QJsonDocument(defaults).toJson(QJsonDocument::Compact), QString()));
        QTRY_VERIFY_WITH_TIMEOUT(m_app.log().contains("APP 显示主窗口"), 30000);
    }

    void cleanupTestCase() { m_app.stop(); }

    void copyAnEntryFromTheHistory()
    {
        QVERIFY(press(QStringLiteral("🕘  历史记录")));
        QVERIFY(press(QStringLiteral("📋复制")));
        QTRY_COMPARE_WITH_TIMEOUT(clipboard(), kText, 30000);
        // And the window says so.
        QVERIFY(QTest::qWaitFor([this] { return shows(QStringLiteral("已复制到剪贴板 ✓")); }, 30000));
    }
};

QTEST_GUILESS_MAIN(HomeWindowAppTest)
#include "HomeWindowAppTest.moc"
