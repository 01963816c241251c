// The built-in self-test: drives the real state machine and gesture code with direct
// calls, with no monitors, typing, recording or sound.
#include "AppDelegate.h"

#include "core/Dispatch.h"
#include "core/Log.h"

#include <QCoreApplication>

// Records one result as a line beginning with the pass or fail mark, which stFinish later counts
// by its first character, and logs the same line.
void AppDelegate::stCheck(const QString& name, bool ok)
{
    const QString line = (ok ? QStringLiteral("✅PASS ") : QStringLiteral("❌FAIL ")) + name;
    m_stResults.append(line);
    Log::i(line);
}

// Runs the block on the main thread after the given seconds, but only while this delegate still
// exists. The blocks below capture this, so the QPointer check keeps a late timer from touching a
// destroyed delegate.
void AppDelegate::stAfter(double seconds, std::function<void()> block)
{
    QPointer<AppDelegate> self(this);
    onMainAfter(seconds, [self, block = std::move(block)] {
        if (self)
            block();
    });
}

void AppDelegate::runSelfTest()
{
    Log::i(QStringLiteral("===== SELFTEST 开始(隔离·无监听·无真打字) ====="));
    // Cleared so the count in stFinish covers this run only.
    m_stResults.clear();

    // Each case sets the state by hand, calls the handler the real key would reach, and checks the
    // state that handler leaves.
    m_state = State::recording;
    onEscape();
    stCheck(QStringLiteral("Esc@录音→取消"), m_state == State::idle);

    // Clears gesture state left by the previous case so it cannot carry into this one.
    cancelGestures();
    m_pendingText = QStringLiteral("待确认文字");
    m_state = State::reviewing;
    onEscape();
    stCheck(QStringLiteral("Esc@待确认→取消"), m_state == State::idle && m_pendingText.isEmpty());

    cancelGestures();
    m_pendingText = QStringLiteral("单击测试");
    m_state = State::reviewing;
    m_stLastConfirm.clear();
    reviewGestureDown();
    hotkeyUp();
    // The single tap's outcome is read 0.52 s later in stStepDouble, which expects "fill". The
    // steps chain through stAfter, so the whole run takes about 0.52 + 0.3 + 1.17 + 0.3 s, roughly
    // 2.3 s.
    stAfter(0.52, [this] { stStepDouble(); });
}

void AppDelegate::stStepDouble()
{
    stCheck(QStringLiteral("单击→填入(fill)"), m_stLastConfirm == QLatin1String("fill") && m_state == State::idle);
    m_pendingText = QStringLiteral("双击测试");
    m_state = State::reviewing;
    m_stLastConfirm.clear();
    reviewGestureDown();
    hotkeyUp();
    // A second press and release 0.1 s after the first makes a double tap, which is checked 0.2 s
    // later for "send".
    stAfter(0.1, [this] {
        reviewGestureDown();
        hotkeyUp();
        stAfter(0.2, [this] { stStepHold(); });
    });
}

void AppDelegate::stStepHold()
{
    stCheck(QStringLiteral("双击→填入并发送(send)"), m_stLastConfirm == QLatin1String("send") && m_state == State::idle);
    m_pendingText = QStringLiteral("按住测试");
    m_state = State::reviewing;
    reviewGestureDown();
    // The key stays down for 0.7 s before the check expects a fresh recording, and is released
    // only after that.
    stAfter(0.7, [this] {
        stCheck(QStringLiteral("按住→重录(进入recording)"), m_state == State::recording);
        // Cleared before the release, so the final check sees only what the release itself
        // confirms.
        m_stLastConfirm.clear();
        hotkeyUp();
        stAfter(0.47, [this] { stFinish(); });
    });
}

void AppDelegate::stFinish()
{
    stCheck(QStringLiteral("按住松开后不误填入"), m_stLastConfirm.isEmpty());
    // Counts the lines that start with the pass mark. The total is every recorded line: six
    // checks, so a clean run logs 6/6.
    const qsizetype passed = std::count_if(m_stResults.cbegin(), m_stResults.cend(), [](const QString& l) { return l.startsWith(QStringLiteral("✅")); });
    Log::i(QStringLiteral("===== SELFTEST 完成 %1/%2 通过 =====").arg(passed).arg(m_stResults.size()));
    // Quits the application 0.3 s after the summary is logged.
    stAfter(0.3, [] { QCoreApplication::quit(); });
}
