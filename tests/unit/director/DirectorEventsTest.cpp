/*
 * Exercises ProjectDirector and its helpers without a real engine. LineFramer turns raw process
 * output into text lines, handleEvent turns each JSON line into view calls, and DriveArgs builds
 * the flags for a run. RecordingView logs each view call as short text such as "feed: …" or
 * "bubble director: …", and its take() returns the log and clears it, so tests call it once to
 * drop setup output before checking. init() installs a fresh fake platform before every test, and
 * ProjectStore reads and writes its defaults, while the TAVI_HOME directory stays the same for the
 * whole run.
 */
#include "RecordingView.h"
#include "director/ActivityStatus.h"
#include "director/DirectorKeys.h"
#include "director/DriveArgs.h"
#include "director/LineFramer.h"
#include "director/ProjectDirector.h"
#include "director/ProjectStore.h"
#include "platform/fake/FakePlatform.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

class DirectorEventsTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

private slots:
    void initTestCase() { qputenv("TAVI_HOME", m_home.path().toUtf8()); }
    void init() { FakePlatform::installFresh(); }

    // Each row feeds its chunks in order, listing the lines feed() must return and what finish()
    // yields for an unterminated tail. CRLF endings lose the CR; empty lines and lines that are
    // not valid UTF-8 are skipped; a character split across chunks is rejoined; and a 10 MB line
    // is discarded whole, whether it ends in a newline or is left as the tail.
    void framing_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("last");
        QTest::newRow("a line split over reads") << QList<QByteArray>{"{\"ki", "nd\":1}\n"} << QStringList{"{\"kind\":1}"} << "";
        QTest::newRow("several lines in one read") << QList<QByteArray>{"a\nb\nc\n"} << QStringList{"a", "b", "c"} << "";
        QTest::newRow("last line without newline") << QList<QByteArray>{"a\nb"} << QStringList{"a"} << "b";
        QTest::newRow("invalid UTF-8 dropped") << QList<QByteArray>{"ok\n\xff\xfe bad\nfine\n"} << QStringList{"ok", "fine"} << "";
        QTest::newRow("CRLF") << QList<QByteArray>{"a\r\nb\r\n"} << QStringList{"a", "b"} << "";
        QTest::newRow("empty lines dropped") << QList<QByteArray>{"\n\na\n"} << QStringList{"a"} << "";
        QTest::newRow("UTF-8 split inside a character") << QList<QByteArray>{"\xe6\x80", "\xbb\n"} << QStringList{"总"} << "";
        // The oversized line is fed in two uneven pieces, so the framer must discard it across
        // reads and still resume cleanly at "b".
        const QByteArray big(10 * 1024 * 1024, 'x');
        QTest::newRow("10 MB line dropped, the next kept")
            << QList<QByteArray>{"a\n", big.left(3000000), big.mid(3000000), "\nb\n"} << QStringList{"a", "b"} << "";
        QTest::newRow("10 MB last line dropped") << QList<QByteArray>{big} << QStringList{} << "";
    }
    // feed() returns only the lines completed by each chunk, so results are collected across
    // chunks; finish() is called last to flush any remainder.
    void framing()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QStringList, lines);
        QFETCH(QString, last);
        LineFramer f;
        QStringList got;
        for (const QByteArray& c : chunks)
            got += f.feed(c);
        QCOMPARE(got, lines);
        QCOMPARE(f.finish(), last);
    }

    // Each row is one event line plus the view calls it must produce, in order. Fields of the
    // wrong JSON type count as absent: a numeric text shows as empty, a string "true" is not
    // risky, and a numeric ok is not ok. "feed!" is the flagged form of a feed row, used by risky
    // progress, warn and several other kinds.
    void events_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("not JSON") << "hello" << QStringList{};
        QTest::newRow("kind not a string") << R"({"kind":3,"text":"x"})" << QStringList{};
        QTest::newRow("progress") << R"({"kind":"progress","text":"读文件"})" << QStringList{"feed: · 读文件"};
        QTest::newRow("progress risky") << R"({"kind":"progress","text":"删","risky":true})" << QStringList{"feed!: · 删"};
        QTest::newRow("progress risky as string is absent") << R"({"kind":"progress","text":"删","risky":"true"})" << QStringList{"feed: · 删"};
        QTest::newRow("warn") << R"({"kind":"warn","text":"小心"})" << QStringList{"feed!: 小心"};
        QTest::newRow("say") << R"({"kind":"say","text":"总监:好了"})" << QStringList{"bubble director: 总监:好了"};
        QTest::newRow("text of another type is empty") << R"({"kind":"say","text":5})" << QStringList{"bubble director: "};
        QTest::newRow("drift") << R"({"kind":"drift","text":"像是换方向","summary":"改成商城","requirement":"做商城"})"
                               << QStringList{"bubble director: 像是换方向", "feed!: 🔀 疑似改方向:改成商城",
                                              "bar drift: 要改方向点「对,改成新的」;维持原样点「还是按原来的」"};
        QTest::newRow("drift without summary") << R"({"kind":"drift","text":"t","summary":7})"
                                               << QStringList{"bubble director: t", "bar drift: 要改方向点「对,改成新的」;维持原样点「还是按原来的」"};
        QTest::newRow("need_login") << R"({"kind":"need_login","text":"没登录"})"
                                    << QStringList{"bubble director: 没登录", "feed!: ⚠️ 工程师未登录",
                                                   "bar login: AI 工程师还没登录。点「打开终端登录」,按提示登录后回来点「登录好了」。"};
        QTest::newRow("need_approval with command") << R"({"kind":"need_approval","id":7,"text":"装依赖","cmd":"npm i"})"
                                                    << QStringList{"feed: ⏸ 等你拍板:装依赖　〔命令:npm i〕", "bar approval: 装依赖"};
        QTest::newRow("need_approval risky, no text") << R"({"kind":"need_approval","id":8,"risky":true})"
                                                      << QStringList{"feed!: ⛔ 等你拍板:", "bar approval: 要允许它运行命令吗?"};
        // /p/index.html is an absolute path that does not exist, so the director reports that it
        // did not open it before marking the step done; "running 0" records the run ending.
        QTest::newRow("done with a page that is not there") << R"({"kind":"done","ok":true,"text":"做好了","open":"/p/index.html"})"
                                                             << QStringList{"bubble director: 做好了", "feed!: ⚠️ 没打开「/p/index.html」:不存在,只打开项目或体检文件夹里的文件。",
                                                                            "feed: ✓ 这步完成", "running 0"};
        QTest::newRow("done ok as number is not ok") << R"({"kind":"done","ok":1,"text":"x","open":3})"
                                                     << QStringList{"bubble director: x", "feed: × 这步没完成", "running 0"};
        QTest::newRow("error") << R"({"kind":"error","text":"崩了"})" << QStringList{"bubble director: 出错了:崩了"};
        QTest::newRow("qa_start") << R"({"kind":"qa_start","type":"网页"})" << QStringList{"tests: 🩺 正在体检(网页)…"};
        // The number after test encodes the status: fixed gives 1, regression gives 2, and any
        // other value gives 0 with the generic text.
        QTest::newRow("qa_update fixed") << R"({"kind":"qa_update","status":"fixed","desc":"按钮"})" << QStringList{"test1: ✅ 修好了:按钮"};
        QTest::newRow("qa_update regression") << R"({"kind":"qa_update","status":"regression","signal":"s","desc":"d"})"
                                              << QStringList{"test2: ⚠️ 修复又带出新问题:s"};
        QTest::newRow("qa_update other") << R"({"kind":"qa_update","status":1})" << QStringList{"test0: 🔧 修复中…"};
        QTest::newRow("qa_done counts remaining") << R"({"kind":"qa_done","ok":false,"text":"有问题","remaining":[1,2,3]})"
                                                  << QStringList{"summary: 🩺 有问题", "bubble director: 🩺 有问题（详见右边「体检」面板）"};
        // The number after problem reflects severity: 致命 gives 0, while a missing severity is
        // shown as 一般 and gives 2.
        QTest::newRow("qa_item") << R"({"kind":"qa_item","problem":{"severity":"致命","dim":"功能","desc":"点了就崩"}})"
                                 << QStringList{"problem 0: 【致命·功能】点了就崩"};
        QTest::newRow("qa_item without severity") << R"({"kind":"qa_item","problem":{"dim":"界面","desc":"空白"}})"
                                                  << QStringList{"problem 2: 【一般·界面】空白"};
        QTest::newRow("unknown kind") << R"({"kind":"whatever","text":"x"})" << QStringList{};
    }
    // A project is added first so events have an active project, and its setup output is dropped
    // with take() so only the event's own calls are compared.
    void events()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, shown);
        RecordingView view;
        ProjectDirector d(view, m_home.path());
        d.addProject(m_home.path() + "/p");
        view.take();
        d.handleEvent(line);
        QCOMPARE(view.take(), shown);
    }

    // Only a done event with a string session_id and a numeric ctx_tokens updates the session; the
    // second done, whose fields have the wrong types, leaves abc and 1200 in place. Both done
    // texts go into the chat but progress does not, and the first stored text has lost its 总监:
    // prefix. flushSaves writes pending saves before the store is read back.
    void persistedAndSession()
    {
        RecordingView view;
        ProjectDirector d(view, m_home.path());
        d.addProject(m_home.path() + "/p");
        d.handleEvent(R"({"kind":"done","ok":true,"text":"总监:好","session_id":"abc","ctx_tokens":1200})");
        d.handleEvent(R"({"kind":"done","ok":true,"text":"x","session_id":5,"ctx_tokens":"9"})");
        d.handleEvent(R"({"kind":"progress","text":"not stored"})");
        d.flushSaves();
        const auto stored = ProjectStore::load(Platform::get().defaults());
        QCOMPARE(stored.at(0).sessionId.value_or(""), QString("abc"));
        QCOMPARE(stored.at(0).ctxTokens.value_or(0), qint64(1200));
        QCOMPARE(stored.at(0).chat.size(), size_t(2));
        QCOMPARE(stored.at(0).chat.at(0).text, QString("好"));
    }

    // A long stored list comes in off the main thread; until it is in, nothing replaces it.
    void longListLoadsInTheBackground()
    {
        // 5000 messages push the saved value over kBackgroundLoadBytes; the QVERIFY makes sure the
        // test really takes the background path and does not quietly fall back to the quick read.
        DProject p = DProject::create("/big", "claude");
        for (int i = 0; i < 5000; ++i)
            p.chat.push_back(DMsg::make(i % 2 ? "director" : "boss", QStringLiteral("第 %1 条").arg(i)));
        Defaults& defaults = Platform::get().defaults();
        ProjectStore::save(defaults, {p});
        const QVariant stored = defaults.value(DirectorKeys::kProjects);
        QVERIFY(stored.toByteArray().size() > ProjectDirector::kBackgroundLoadBytes);

        RecordingView view;
        ProjectDirector d(view, m_home.path());
        bool done = false;
        // loadProjectsSoon returns before its callback runs. During that time saveProjects must
        // leave the stored bytes identical, and addProject must return false and raise an alert.
        d.loadProjectsSoon([&done] { done = true; });
        QVERIFY(d.loading());
        QVERIFY(!done);
        d.saveProjects();
        QVERIFY(!d.addProject(m_home.path() + "/other"));
        QCOMPARE(view.take(), QStringList{"alert: 项目列表还在载入,稍等一下再加。"});
        QCOMPARE(defaults.value(DirectorKeys::kProjects), stored);
        // QTRY_VERIFY spins the event loop so the background result can reach the main thread and
        // the callback can run.
        QTRY_VERIFY(done);
        QVERIFY(!d.loading());
        QCOMPARE(d.projects().size(), size_t(1));
        QCOMPARE(d.projects()[0].chat.size(), size_t(5000));

        // A short one is read at once.
        ProjectStore::save(defaults, {DProject::create("/small", "qwen")});
        done = false;
        d.loadProjectsSoon([&done] { done = true; });
        // Checked without QTRY, so the callback must already have run by the time loadProjectsSoon
        // returns.
        QVERIFY(done);
        QCOMPARE(d.projects().at(0).path, QString("/small"));
    }

    // The reply is one compact JSON line ending in a newline, with keys in the order kind, id,
    // allow; an id beyond 32 bits is written in full as an integer.
    void approvalBytes()
    {
        QCOMPARE(ProjectDirector::approvalLine(7, true), QByteArray("{\"kind\":\"approval\",\"id\":7,\"allow\":true}\n"));
        QCOMPARE(ProjectDirector::approvalLine(12345678901, false),
                 QByteArray("{\"kind\":\"approval\",\"id\":12345678901,\"allow\":false}\n"));
    }

    // An id given as a string is not taken: the approval bar still shows, but no pending id is
    // kept, so there is nothing to answer with.
    void approvalWithoutIdSendsNothing()
    {
        RecordingView view;
        ProjectDirector d(view, m_home.path());
        d.handleEvent(R"({"kind":"need_approval","id":"7"})");
        QVERIFY(d.barVisible(DirectorView::Bar::Approval));
        QVERIFY(!d.pendingApprovalId());
    }

    // Activity text depends on how long the run has been silent: 2 s reads as working, 59 s as
    // still running with the seconds counted, and 65 s as stuck with the spinner stopped, so the
    // cutoff lies between 59 and 65 seconds. A pending approval replaces this with a prompt, even
    // after ten minutes.
    void stall_data()
    {
        QTest::addColumn<qint64>("silentMs");
        QTest::addColumn<bool>("approval");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("spinning");
        QTest::newRow("fresh") << qint64(2000) << false << "🔧 正在干活…" << true;
        QTest::newRow("59 s") << qint64(59000) << false << "⏳ 还在跑…（已 59 秒没新动静）" << true;
        QTest::newRow("65 s") << qint64(65000) << false << "⚠️ 好像卡住了（已 1 分钟没动静），可点「停止」重来" << false;
        QTest::newRow("waiting on the user") << qint64(600000) << true << "👉 等你拍板（上面点 允许 / 先别）" << true;
    }
    // setClock swaps in a controllable time source, so silence is simulated by advancing now
    // instead of waiting; each activityTick re-evaluates the text once. Ending the run clears the
    // text.
    void stall()
    {
        QFETCH(qint64, silentMs);
        QFETCH(bool, approval);
        QFETCH(QString, text);
        QFETCH(bool, spinning);
        RecordingView view;
        ProjectDirector d(view, m_home.path());
        qint64 now = 1000000;
        d.setClock([&now] { return now; });
        d.setRunning(true);
        if (approval)
            d.handleEvent(R"({"kind":"need_approval","id":1})");
        now += silentMs;
        d.activityTick();
        QCOMPARE(view.activity.text, text);
        QCOMPARE(view.activity.spinning, spinning);
        d.setRunning(false);
        QVERIFY(view.activity.text.isEmpty());
    }

    // Every row starts with base. For qwen, --plan is never passed, and a check-drift request
    // becomes --check-drift. A stored session adds --resume; at 150000 context tokens a claude
    // session also gets --rollover and sets rollover, while qwen only resumes. Flags keep a fixed
    // order, e.g. --resume s --rollover --plan --worker claude. Semi mode adds no --mode, and
    // tokens without a session change nothing.
    void driveArgs_data()
    {
        QTest::addColumn<QString>("worker");
        QTest::addColumn<QString>("session");
        QTest::addColumn<qint64>("ctx");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("task");
        QTest::addColumn<bool>("plan");
        QTest::addColumn<bool>("driftConfirmed");
        QTest::addColumn<bool>("checkDrift");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("rollover");
        const QStringList base{"/p", "req"};
        QTest::newRow("fresh claude plan") << "claude" << "" << qint64(0) << "" << false << true << false << false
                                           << base + QStringList{"--plan", "--worker", "claude"} << false;
        QTest::newRow("fresh qwen plan runs directly, drift check") << "qwen" << "" << qint64(0) << "" << false << true << false << true
                                                                    << base + QStringList{"--check-drift", "--worker", "qwen"} << false;
        QTest::newRow("claude session at 149999 resumes") << "claude" << "s" << qint64(149999) << "" << false << false << false << true
                                                          << base + QStringList{"--resume", "s", "--check-drift", "--worker", "claude"} << false;
        QTest::newRow("claude session at 150000 rolls over") << "claude" << "s" << qint64(150000) << "" << false << true << false << false
                                                             << base + QStringList{"--resume", "s", "--rollover", "--plan", "--worker", "claude"} << true;
        QTest::newRow("qwen session at 150000 only resumes") << "qwen" << "s" << qint64(150000) << "" << false << true << false << false
                                                             << base + QStringList{"--resume", "s", "--worker", "qwen"} << false;
        QTest::newRow("drift confirmed, full mode, task") << "claude" << "" << qint64(0) << "full" << true << false << true << false
                                                          << base + QStringList{"--drift-confirmed", "--worker", "claude", "--mode", "full", "--task"} << false;
        QTest::newRow("semi mode gives no flag") << "claude" << "" << qint64(0) << "semi" << false << false << false << false
                                                 << base + QStringList{"--worker", "claude"} << false;
        QTest::newRow("no session: tokens alone change nothing") << "claude" << "" << qint64(200000) << "" << false << false << false << false
                                                                 << base + QStringList{"--worker", "claude"} << false;
    }
    // Optional fields are set only when the row supplies a value, so an empty session, zero tokens
    // and empty mode stay unset as on a fresh project.
    void driveArgs()
    {
        QFETCH(QString, worker);
        QFETCH(QString, session);
        QFETCH(qint64, ctx);
        QFETCH(QString, mode);
        QFETCH(bool, task);
        QFETCH(bool, plan);
        QFETCH(bool, driftConfirmed);
        QFETCH(bool, checkDrift);
        QFETCH(QStringList, args);
        QFETCH(bool, rollover);
        DProject p = DProject::create("/p", worker);
        if (!session.isEmpty())
            p.sessionId = session;
        if (ctx)
            p.ctxTokens = ctx;
        if (!mode.isEmpty())
            p.mode = mode;
        if (task)
            p.isTask = true;
        const DriveArgs d = DriveArgs::build(p, "req", plan, driftConfirmed, checkDrift);
        QCOMPARE(d.args, args);
        QCOMPARE(d.rollover, rollover);
    }

    // What a run does to the stored project at the context threshold, and what the next
    // run's answer stores: a Claude Code project starts over with a fresh session.
    void rollover_data()
    {
        QTest::addColumn<QString>("worker");
        QTest::addColumn<qint64>("ctx");
        QTest::addColumn<bool>("rolls");
        QTest::newRow("claude at 150000") << "claude" << qint64(150000) << true;
        QTest::newRow("claude at 149999") << "claude" << qint64(149999) << false;
        QTest::newRow("qwen at 150000") << "qwen" << qint64(150000) << false;
    }
    // drive() shows the rollover bubble and feed row only when the worker is claude and the count
    // is at least 150000. The rest checks what is stored before and after the fresh session
    // answers.
    void rollover()
    {
        QFETCH(QString, worker);
        QFETCH(qint64, ctx);
        QFETCH(bool, rolls);
        RecordingView view;
        // No engine script here: each run ends as soon as it starts.
        ProjectDirector d(view, m_home.path() + "/no-engine");
        d.addProject(m_home.path() + "/p");
        d.activeProject()->worker = worker;
        d.activeProject()->sessionId = "OLD";
        d.activeProject()->ctxTokens = ctx;
        d.saveProjects();
        view.take();
        d.drive("加个相册页", true, false, false);
        const QStringList shown = view.take();
        const QString bubble = "bubble director: 这个项目咱们已经做了不少了,我让工程师先归档进度、换个清醒的脑子接着干(进度不会丢)…";
        const QString row = "feed: ♻︎ 上下文较满,换新会话接续(已让它先读进度文件)";
        QCOMPARE(shown.contains(bubble), rolls);
        QCOMPARE(shown.contains(row), rolls);
        d.flushSaves();
        const DProject stored = ProjectStore::load(Platform::get().defaults()).at(0);
        // Rolling over clears ctxTokens but keeps sessionId at OLD, so the stored project still
        // points at the old session until the new one answers.
        QCOMPARE(stored.ctxTokens.has_value(), !rolls);
        QCOMPARE(stored.sessionId.value_or(""), QString("OLD"));
        // Waits for the engineless run to finish before simulating the next run's answer.
        QTRY_VERIFY(!d.running());
        // The fresh session's answer is what the next run resumes, and the count starts again.
        d.setRunning(true);
        d.handleEvent(R"({"kind":"done","ok":true,"text":"好","session_id":"NEW","ctx_tokens":900})");
        d.flushSaves();
        const DProject after = ProjectStore::load(Platform::get().defaults()).at(0);
        QCOMPARE(after.sessionId.value_or(""), QString("NEW"));
        QCOMPARE(after.ctxTokens.value_or(0), qint64(900));
        // With 900 tokens stored, the next build no longer rolls over.
        QVERIFY(!DriveArgs::build(after, "r", false, false, false).rollover);
    }

    // Each row answers the first of two questions and checks the delivered spec. A list answer is
    // split on 、, spaces and commas. A choice answer stores the choice named inside it, or the
    // whole answer verbatim if none is named. A trimmed "skip" stores nothing, while a capitalised
    // Skip is an ordinary answer.
    void specAnswers_data()
    {
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("stored");
        const QString list = R"({"id":"c","q":"颜色?","type":"list"})";
        const QString choice = R"({"id":"c","q":"风格?","type":"choice","choices":["简约","活泼"]})";
        QTest::newRow("list of three") << list << "红色、蓝色 绿色,黄色" << R"({"c":["红色","蓝色","绿色","黄色"]})";
        QTest::newRow("choice contained") << choice << "要活泼一点" << R"({"c":"活泼"})";
        QTest::newRow("choice naming none kept verbatim") << choice << "复古" << R"({"c":"复古"})";
        QTest::newRow("skip with spaces") << list << "  skip  " << "{}";
        QTest::newRow("Skip capitalised is an answer") << R"({"id":"c","q":"?"})" << "Skip" << R"({"c":"Skip"})";
    }
    void specAnswers()
    {
        QFETCH(QString, question);
        QFETCH(QString, answer);
        QFETCH(QString, stored);
        RecordingView view;
        ProjectDirector d(view, m_home.path());
        d.addProject(m_home.path() + "/p");
        // The second question is never answered, and it is absent from every expected result, so
        // deliverSpec includes only captured answers.
        d.startSpecQuestions("web", {QJsonDocument::fromJson(question.toUtf8()).object(), QJsonObject{{"id", "x"}, {"q", "再问"}}});
        d.captureSpecAnswer(answer);
        QCOMPARE(QJsonDocument(d.deliverSpec()).toJson(QJsonDocument::Compact), stored.toUtf8());
    }

    // Sending with no project raises only an alert. Sending during a run gets a bubble and leaves
    // the typed input in place. A login retry with no earlier request adds a user bubble and asks
    // for the request again.
    void refusals()
    {
        RecordingView view;
        ProjectDirector d(view, m_home.path());
        view.input = "做个网页";
        d.onSend();
        QCOMPARE(view.take(), QStringList{"alert: 先点左下「＋」选个项目文件夹。"});
        d.addProject(m_home.path() + "/p");
        d.setRunning(true);
        view.take();
        d.onSend();
        QCOMPARE(view.take(), QStringList{"bubble director: 我还在忙上一件事,等做完再说哈。"});
        QCOMPARE(view.input, QString("做个网页"));
        d.setRunning(false);
        view.take();
        d.onLoginRetry();
        QCOMPARE(view.take(), (QStringList{"bubble user: (我开通好了)", "bubble director: 好,你再说一次要做什么吧。"}));
    }

    // A long chat stays stored whole; opening the project shows its latest part.
    void longChatReplay()
    {
        // Odd indexes are director messages, so the last one, 19999, appears as a director bubble.
        // On selection the view receives one leading entry, a note with the hidden count, then the
        // last kReplayMessages messages, while the chat in memory stays at 20000.
        DProject p = DProject::create(m_home.path() + "/long", "claude");
        for (int i = 0; i < 20000; ++i)
            p.chat.push_back({i % 2 ? "director" : "boss", QString::number(i)});
        ProjectStore::save(Platform::get().defaults(), {p});
        RecordingView view;
        ProjectDirector d(view, m_home.path());
        d.loadProjects();
        d.selectProject(0);
        const QStringList shown = view.take();
        QCOMPARE(shown.size(), 1 + 1 + ProjectDirector::kReplayMessages);
        QCOMPARE(shown.at(1), QString("bubble note: （更早的 %1 条消息没有显示）").arg(20000 - ProjectDirector::kReplayMessages));
        QCOMPARE(shown.last(), QString("bubble director: 19999"));
        QCOMPARE(d.activeProject()->chat.size(), size_t(20000));
    }

    // A login retry belongs to the project whose run asked for the login.
    void loginRetryStaysWithItsProject()
    {
        // drive() on project a records its request, and setRunning(false) ends that run. Retrying
        // on b, which has no request, only asks again; retrying after reselecting a restarts its
        // request, as the feed row shows.
        RecordingView view;
        ProjectDirector d(view, m_home.path());
        d.addProject(m_home.path() + "/a");
        d.drive("做页面", false, false, false);
        d.setRunning(false);  // ends it before its engine starts
        d.addProject(m_home.path() + "/b");
        view.take();
        d.onLoginRetry();
        QCOMPARE(view.take(), (QStringList{"bubble user: (我开通好了)", "bubble director: 好,你再说一次要做什么吧。"}));
        d.selectProject(0);
        view.take();
        d.onLoginRetry();
        QVERIFY(view.take().contains("feed: ▶ 开工:做页面"));
        // Ends the restarted run so the director is idle when the test finishes.
        d.setRunning(false);
    }
};

// The GUI-less main is enough because these tests go through RecordingView and create no widgets.
QTEST_GUILESS_MAIN(DirectorEventsTest)
#include "DirectorEventsTest.moc"
