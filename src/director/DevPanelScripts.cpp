/*
 * Runs the panel's outside work for real. Each call hands its blocking part (manage.py under env
 * and python3, the search for claude, the terminal start) to a background thread. The result comes
 * back on the main thread through answer() or onMain, and is dropped once the guard QObject is
 * gone. manage() reduces the script's output to the JSON object on its last line via parse().
 * ensureDeployed() runs on the calling thread: it deploys the engine scripts and copies the user's
 * .env in when the deploy folder has none.
 */
#include "DevPanelScripts.h"

#include "EngineDeployer.h"
#include "EngineEnvironment.h"
#include "LoginShellPath.h"
#include "OneShotRun.h"
#include "TerminalLauncher.h"
#include "core/Dispatch.h"
#include "core/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <memory>

namespace {
// Posts done(value) to the main thread. The QPointer is checked there, at delivery time, so a
// guard deleted while the background work ran gets no call.
template <typename T>
void answer(QPointer<QObject> alive, std::function<void(T)> done, T value)
{
    onMain([alive, done = std::move(done), value = std::move(value)] {
        if (alive)
            done(value);
    });
}
} // namespace

DevPanelScripts::DevPanelScripts(QString resourcesDir, QString deployDir, QString home)
    : m_resources(std::move(resourcesDir))
    , m_deployDir(std::move(deployDir))
    , m_home(std::move(home))
{
}

DevPanelRunner::Answer DevPanelScripts::parse(bool ok, const QByteArray& out)
{
    // A run reported as not ok gives nothing, whatever it printed.
    if (!ok)
        return std::nullopt;
    // Only the last line counts: a warning printed before it must not spoil the answer.
    const QList<QByteArray> lines = out.trimmed().split('\n');
    // Example: the output "note: x\n{\"on\":true}\n" is trimmed and split into two lines, and only
    // {"on":true} is parsed. An empty output, or a last line that is an array or broken JSON,
    // gives nothing.
    const QJsonDocument doc = QJsonDocument::fromJson(lines.isEmpty() ? QByteArray() : lines.last());
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}

void DevPanelScripts::manage(const QStringList& args, QObject* guard, std::function<void(Answer)> done)
{
    // env's NAME=value form hands the scripts the home we run for.
    const QStringList full = QStringList{QStringLiteral("HOME=") + m_home, QStringLiteral("python3"),
                                         m_deployDir + QStringLiteral("/manage.py")}
        + args;
    QPointer<QObject> alive(guard);
    onBackground([full, alive, done = std::move(done)] {
        // For args {"status"} the command is env HOME=<home> python3 <deployDir>/manage.py status,
        // bounded by kManageTimeoutMs (15 s).
        const OneShotRun::Result r = OneShotRun::runBlocking(QStringLiteral("/usr/bin/env"), full, kManageTimeoutMs);
        Answer a = parse(r.ok, r.out);
        if (!a)
            Log::i(QStringLiteral("DEVPANEL manage.py %1 没有给出结果").arg(full.value(3)));
        answer<Answer>(alive, done, std::move(a));
    });
}

void DevPanelScripts::claudeInstalled(QObject* guard, std::function<void(bool)> done)
{
    QPointer<QObject> alive(guard);
    // The shell's path is worked out once (bounded by its own time-out); after
    // kClaudeTimeoutMs the answer is "not found" all the same, and a late one is dropped.
    auto given = std::make_shared<bool>(false);
    // limit holds the time-out's handle so either path can cancel it. It is shared because once is
    // made before the timer is set and reads it through the pointer.
    auto limit = std::make_shared<DelayedWork>();
    // Both paths call once on the main thread, so given needs no lock. The first call wins, later
    // ones return, and a dead guard gets no call.
    auto once = [given, limit, alive, done](bool found) {
        limit->cancel();
        if (*given || !alive)
            return;
        *given = true;
        done(found);
    };
    *limit = onMainAfter(kClaudeTimeoutMs / 1000.0, [once] {
        Log::i(QStringLiteral("DEVPANEL 查找 claude 超时"));
        once(false);
    });
    onBackground([once] {
        // Searches the child's PATH, built from the cached login-shell path and this process's
        // PATH; empty entries such as those from "::" are skipped.
        const QString path = LoginShellPath::childPath(LoginShellPath::cached(), qEnvironmentVariable("PATH"));
        const QStringList dirs = path.split(QLatin1Char(':'), Qt::SkipEmptyParts);
        const bool found = !QStandardPaths::findExecutable(QStringLiteral("claude"), dirs).isEmpty();
        onMain([once, found] { once(found); });
    });
}

void DevPanelScripts::ensureDeployed()
{
    EngineDeployer::deploy(m_resources, m_deployDir);
    const QString env = m_deployDir + QStringLiteral("/.env");
    const QString mine = m_home + QStringLiteral("/ai-iterate/.env");
    // Copies only when the deploy folder has no .env yet and the user has one at
    // ~/ai-iterate/.env, so a deployed .env is never overwritten.
    if (QFileInfo::exists(env) || !QFileInfo::exists(mine))
        return;
    QFile src(mine);
    // QSaveFile writes to a temporary file and replaces env only on commit(), so a failed copy
    // leaves no partial .env behind.
    QSaveFile dst(env);
    if (!src.open(QIODevice::ReadOnly) || !dst.open(QIODevice::WriteOnly)) {
        Log::i(QStringLiteral("DEVPANEL 复制 .env 失败: %1 %2").arg(src.errorString(), dst.errorString()));
        return;
    }
    dst.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    dst.write(src.readAll());
    if (!dst.commit())
        Log::i(QStringLiteral("DEVPANEL 复制 .env 失败: ") + dst.errorString());
}

void DevPanelScripts::launchClaude(const QString& folder, QObject* guard, std::function<void(QString)> done)
{
    QPointer<QObject> alive(guard);
    onBackground([folder, alive, done = std::move(done)] {
        const QProcessEnvironment env = EngineEnvironment::childEnvironment();
        // The TERMINAL variable of this process is tried with the PATH of the child environment;
        // an empty result means no terminal was found.
        const QString terminal = TerminalLauncher::find(qEnvironmentVariable("TERMINAL"), env.value(QStringLiteral("PATH")));
        QString problem;
        if (terminal.isEmpty())
            problem = TerminalLauncher::notFoundText();
        else
            problem = TerminalLauncher::start(terminal, folder, QStringLiteral("claude"), env);
        Log::i(problem.isEmpty() ? QStringLiteral("DEVPANEL 已在终端里启动 claude: ") + terminal
                                 : QStringLiteral("DEVPANEL 启动 claude 失败: ") + problem);
        // An empty problem means success; done receives the text in both cases, as long as the
        // guard lives.
        answer<QString>(alive, done, problem);
    });
}
