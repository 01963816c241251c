#pragma once
#include "DProject.h"
#include "DirectorView.h"
#include "QaTarget.h"
#include "ProjectSaver.h"

#include <QJsonObject>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class EngineRun;
class FolderWatcher;

// The director's state and logic behind its window: the project list, the engine runs
// with their events and approvals, and the conversation that turns requests into runs.
// Lives on the main thread; every script runs elsewhere and reports back here.
class ProjectDirector : public QObject {
    Q_OBJECT
public:
    using Role = DirectorView::Role;
    using Bar = DirectorView::Bar;

    ProjectDirector(DirectorView& view, QString deployDir, QObject* parent = nullptr);
    ~ProjectDirector() override;

    // Milliseconds of a steady clock; tests inject their own.
    void setClock(std::function<qint64()> clock) { m_now = std::move(clock); }

    // Projects.
    void loadProjects();
    // Returns once every save made so far is in the user defaults (saves are made off
    // the main thread).
    void flushSaves() { m_saver.flush(); }
    // The same off the main thread when the stored list is large; done runs on the main
    // thread once the list is in (at once when it was read here). Until then nothing is
    // saved, so the stored list is never replaced by an empty one.
    void loadProjectsSoon(std::function<void()> done);
    bool loading() const { return m_loading; }
    void saveProjects();
    const std::vector<DProject>& projects() const { return m_projects; }
    std::optional<int> activeIndex() const { return m_active; }
    DProject* activeProject();
    // False (with the alert) while a run is in progress.
    bool selectProject(int index);
    // Adds (or selects, when present) the folder; false while running.
    bool addProject(const QString& folder);
    bool removeProject(int index);
    void setWorker(const QString& worker);
    void setMode(const QString& mode);
    // A chat message; persisted ones go into the active project's chat.
    void say(Role role, const QString& text, bool persist);

    // Engine.
    void launchEngine(const QStringList& args);
    void handleEvent(const QString& line);
    void sendApproval(bool allow);
    void setRunning(bool running);
    void activityTick();
    void onStop();
    // Ends every engine process (window closing, application exit).
    void shutdown();
    // The same without a grace period, for the application's exit.
    void shutdownNow();
    bool running() const { return m_running; }
    std::optional<qint64> pendingApprovalId() const { return m_pendingApprovalId; }
    // The bytes sent for an approval answer.
    static QByteArray approvalLine(qint64 id, bool allow);
    bool barVisible(Bar bar) const { return m_bars[int(bar)]; }
    // The environment check; notes go to the feed.
    void ensureSdkEnv();

    // Conversation.
    void onSend();
    void drive(const QString& req, bool plan, bool driftConfirmed, bool checkDrift);
    void onConfirmStart();
    void onConfirmEdit();
    void onPlanGo();
    void onPlanEdit();
    void onDriftConfirm();
    void onDriftCancel();
    void onApprove();
    void onDeny();
    void onLoginHelp();
    void onLoginRetry();
    void onMakeWeb();
    void beginDeliver(const QJsonObject& archetype);
    // Begins asking an archetype's questions (the archetype script's answer ends here).
    void startSpecQuestions(const QString& arch, const QList<QJsonObject>& questions);
    void captureSpecAnswer(const QString& text);
    bool inSpec() const { return m_deliverArch.has_value(); }
    QJsonObject deliverSpec() const { return m_deliverSpec; }

    // Tests of the project or of another application.
    void runQA(bool fix);
    void onTestDesktopApp();
    void pickDesktopApp(const QaTarget& target);
    void onTestPhoneApp();
    void pickPhoneApp(const QaTarget& target);
    void startUITest(const QString& platform, const QStringList& target, const QString& name);
    // Like launchEngine with the whole command line after "/usr/bin/env", and no input pipe.
    void launchUITestRaw(const QStringList& args);
    // Whether the desktop may be read; the answer comes on the main thread.
    void ensureAXPermission(std::function<void(bool)> then);
    // Runs "/usr/bin/env args…" off the main thread for at most kUiToolMs; `then` gets its
    // output on the main thread (empty when it failed to start or ran out of time).
    void uiToolCapture(const QStringList& args, std::function<void(QByteArray)> then);
    void qaReset();
    void qaBadge();
    void setQaDeep(bool deep) { m_qaDeep = deep; }
    bool qaDeep() const { return m_qaDeep; }
    void onCopyForAI();
    void onOpenQAReport();
    void onOpenCheck();
    // The open-page button of a finished step.
    void onOpenSite(const QString& path);
    // Automatic re-test.
    void onAutoRetestToggle(bool on);
    bool autoRetest() const { return m_autoRetest; }
    void startWatchingActiveProject();
    void stopWatching();
    void onFolderChanged(const QStringList& paths);
    // The debounce timer's step; a test moves the clock and calls it.
    void retestTick();
    bool retestPending() const { return m_retestDueAt.has_value(); }
    // The window was hidden or shown again: the watch follows it.
    void onWindowClosed();
    void onWindowShown();

    // Messages shown when a project is opened.
    static constexpr int kReplayMessages = 200;
    // A stored list larger than this is read off the main thread.
    static constexpr qsizetype kBackgroundLoadBytes = 64 * 1024;
    // Script time limits.
    static constexpr int kRestateMs = 30000;
    static constexpr int kArchetypesMs = 10000;
    static constexpr int kEnvCheckMs = 60000;
    static constexpr int kSummaryMs = 30000;
    static constexpr int kUiToolMs = 10000;
    static constexpr int kRetestDebounceMs = 3000;
    // Changes reported this soon after a run ended were made during it.
    static constexpr int kRunEchoMs = 2000;

signals:
    void projectsChanged();
    void activeChanged();

private:
    void showBar(Bar bar, const QString& label);
    void hideBar(Bar bar);
    void hideAllBars();
    void storeSessionCtx(const QJsonObject& ev);
    void startRun(const QStringList& args);
    void detachRun();
    void runRestate(const QString& text);
    void summarizePlan(const QString& plan);
    void askNextSpecQuestion();
    void finishSpec();
    void driveDeliver(const QString& arch, const QJsonObject& spec);
    void clearDeliver();
    void handleQa(const QString& kind, const QJsonObject& ev, const QString& text);
    void startProcess(const QStringList& full, bool withInput);
    // The path when the engine may have it opened; else a log line and a feed warning.
    std::optional<QString> openablePath(const QString& path, bool folderToo);
    void showPhoneMenu(quint64 gen, QList<QaTarget> items);
    bool menuStillWanted(quint64 gen) const { return gen == m_qaMenuGen && !m_running; }
    // The active project's path, to tell whether a late result still belongs to it.
    QString activeKey() const;

    DirectorView& m_view;
    QString m_deployDir;
    std::function<qint64()> m_now;
    std::vector<DProject> m_projects;
    std::optional<int> m_active;
    bool m_loading = false;
    ProjectSaver m_saver;

    bool m_running = false;
    std::unique_ptr<EngineRun> m_run;
    std::vector<std::unique_ptr<EngineRun>> m_leftovers;
    quint64 m_launchGen = 0;
    std::optional<qint64> m_pendingApprovalId;
    qint64 m_lastEventAt = 0;
    QTimer m_activityTimer;
    bool m_envAnnounced = false;
    bool m_bars[DirectorView::kBars] = {};
    int m_qaProblemCount = 0;
    int m_qaFixedCount = 0;
    std::optional<QString> m_qaReportPath;
    std::optional<QString> m_pasteMessage;
    bool m_qaDeep = false;
    quint64 m_qaMenuGen = 0;
    bool m_autoRetest = false;
    std::unique_ptr<FolderWatcher> m_watcher;
    QTimer m_retestTimer;
    std::optional<qint64> m_retestDueAt;
    std::optional<qint64> m_runEndedAt;

    std::optional<QString> m_pendingBrief;
    std::optional<QString> m_pendingOriginal;
    struct LastDrive {
        QString req;
        bool plan = false;
        QString project;  // the path of the project it was for
    };
    std::optional<LastDrive> m_lastDrive;
    std::optional<QString> m_pendingDriftReq;
    std::optional<QString> m_deliverArch;
    QList<QJsonObject> m_deliverQuestions;
    int m_deliverIdx = 0;
    QJsonObject m_deliverSpec;
    std::optional<QString> m_deliverSitePath;
};
