/*
 * Holds the director's project list and which project is active, and keeps the view in step with
 * both. The list comes from the user defaults. It is read at once, or, when the stored bytes are
 * large, read on a background thread and handed back on the main thread if the director still
 * exists. Saves go through the saver and are held back while such a read is pending. Selecting a
 * project resets the view, the test state, the folder watch, the bars and any pending
 * confirmation, then replays the tail of its chat. Adding, removing and switching projects are
 * refused while a run is in progress.
 */
#include "ProjectDirector.h"

#include "DirectorKeys.h"
#include "EngineRun.h"
#include "ProjectStore.h"
#include "platform/FolderWatcher.h"
#include "core/Dispatch.h"
#include "core/Log.h"
#include "platform/Platform.h"

#include <QDir>
#include <QElapsedTimer>
#include <QPointer>

namespace {
Defaults& defaults() { return Platform::get().defaults(); }

// The clock starts on the first call, so values are milliseconds since then; a function-local
// static is initialised only once, even when first reached from several threads.
qint64 steadyMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}
} // namespace

// m_now starts as the steady clock and setClock can replace it; m_saver writes to the same
// defaults the list is loaded from.
ProjectDirector::ProjectDirector(DirectorView& view, QString deployDir, QObject* parent)
    : QObject(parent), m_view(view), m_deployDir(std::move(deployDir)), m_now(steadyMs), m_saver(defaults())
{
    // The activity tick repeats every 400 ms once started, while the retest timer fires once per
    // start.
    m_activityTimer.setInterval(400);
    connect(&m_activityTimer, &QTimer::timeout, this, &ProjectDirector::activityTick);
    m_retestTimer.setSingleShot(true);
    connect(&m_retestTimer, &QTimer::timeout, this, &ProjectDirector::retestTick);
}

ProjectDirector::~ProjectDirector()
{
    // Engine processes are ended here, before the members that track them are destroyed.
    shutdown();
}

void ProjectDirector::loadProjects()
{
    // Saves still queued are written first, so the load reads the latest list and no late save
    // overwrites what was just read.
    m_saver.flush();
    m_projects = ProjectStore::load(defaults());
    // An index into the old list means nothing now, so no project is active until one is selected.
    m_active.reset();
}

void ProjectDirector::loadProjectsSoon(std::function<void()> done)
{
    const QVariant stored = defaults().value(DirectorKeys::kProjects);
    // A value that is not a byte array (including no stored value) or is at most
    // kBackgroundLoadBytes, e.g. exactly 64 KiB, is read right here, and done runs before this
    // returns.
    if (stored.typeId() != QMetaType::QByteArray || stored.toByteArray().size() <= kBackgroundLoadBytes) {
        loadProjects();
        done();
        return;
    }
    // m_loading blocks saveProjects and addProject until the list arrives, and the list and
    // selection are emptied so nothing uses the old ones in the meantime.
    m_loading = true;
    m_projects.clear();
    m_active.reset();
    // The QPointer becomes null if the director is destroyed before the read finishes; the list is
    // then dropped and done is never called.
    QPointer<ProjectDirector> self(this);
    Defaults* d = &defaults();
    onBackground([self, d, done = std::move(done)] {
        QElapsedTimer t;
        t.start();
        // The shared_ptr lets the main-thread step move the list into the member instead of
        // copying it.
        auto list = std::make_shared<std::vector<DProject>>(ProjectStore::load(*d));
        Log::i(QStringLiteral("DIRECTOR 项目列表已在后台读入 projects=%1 %2ms").arg(list->size()).arg(t.elapsed()));
        onMain([self, list, done] {
            if (!self)
                return;
            self->m_projects = std::move(*list);
            self->m_loading = false;
            emit self->projectsChanged();
            done();
        });
    });
}

void ProjectDirector::saveProjects()
{
    // The list is not in yet: saving now would replace the stored one with nothing.
    if (m_loading)
        return;
    // The copy is all it costs here; encoding a long chat happens on the saver's thread.
    m_saver.save(m_projects);
}

DProject* ProjectDirector::activeProject()
{
    // Null when nothing is selected or the stored index lies outside the list.
    if (!m_active || *m_active < 0 || *m_active >= int(m_projects.size()))
        return nullptr;
    return &m_projects[*m_active];
}

QString ProjectDirector::activeKey() const
{
    // Empty when nothing is selected; late script results compare this key with the one taken when
    // they started.
    return m_active ? m_projects[*m_active].path : QString();
}

bool ProjectDirector::selectProject(int index)
{
    if (index < 0 || index >= int(m_projects.size()))
        return false;
    // Reselecting the project that is running is allowed; only switching away is refused.
    if (m_running && m_active != index) {
        m_view.alert(QStringLiteral("正在忙着干这个项目的活,等做完再切别的哈。"));
        return false;
    }
    // Everything tied to the previous project is reset before the chat replay: the view, the test
    // counters, the folder watch, the bars, any open spec questions and pending confirmations.
    m_active = index;
    m_view.resetForProject();
    qaReset();
    startWatchingActiveProject();
    hideAllBars();
    clearDeliver();
    m_pendingBrief.reset();
    m_pendingOriginal.reset();
    m_pendingDriftReq.reset();
    emit activeChanged();
    // The whole chat stays stored; the view shows its latest part.
    const auto& chat = m_projects[index].chat;
    // With 250 stored messages and kReplayMessages 200, from is 50: a note counts the 50 hidden
    // ones and messages 50 to 249 are shown.
    const size_t from = chat.size() > size_t(kReplayMessages) ? chat.size() - kReplayMessages : 0;
    if (from > 0)
        m_view.addBubble(Role::Note, QStringLiteral("（更早的 %1 条消息没有显示）").arg(from));
    for (size_t i = from; i < chat.size(); ++i) {
        const DMsg& m = chat[i];
        // Stored tags map back to roles, and any tag other than the two known ones shows as a
        // note.
        const Role r = m.tag == QStringLiteral("boss") ? Role::User
            : m.tag == QStringLiteral("director")      ? Role::Director
                                                       : Role::Note;
        m_view.addBubble(r, m.text);
    }
    return true;
}

bool ProjectDirector::addProject(const QString& folder)
{
    if (m_loading) {
        m_view.alert(QStringLiteral("项目列表还在载入,稍等一下再加。"));
        return false;
    }
    if (m_running) {
        m_view.alert(QStringLiteral("正在干活,等这件事做完再加项目哈。"));
        return false;
    }
    // Paths are compared after cleanPath, so a trailing slash or dot segment does not create a
    // duplicate; an existing match is just selected.
    const QString path = QDir::cleanPath(folder);
    for (int i = 0; i < int(m_projects.size()); ++i) {
        if (m_projects[i].path == path)
            return selectProject(i);
    }
    QString worker = defaults().string(DirectorKeys::kDefaultWorker, QStringLiteral("claude"));
    // The stored default worker is narrowed to the two known values; anything but the second falls
    // back to the first.
    if (worker != QStringLiteral("qwen"))
        worker = QStringLiteral("claude");
    m_projects.push_back(DProject::create(path, worker));
    saveProjects();
    emit projectsChanged();
    // The new project is the last in the list.
    return selectProject(int(m_projects.size()) - 1);
}

bool ProjectDirector::removeProject(int index)
{
    if (m_running) {
        m_view.alert(QStringLiteral("正在干活,等这件事做完再删项目哈。"));
        return false;
    }
    if (index < 0 || index >= int(m_projects.size()))
        return false;
    m_projects.erase(m_projects.begin() + index);
    saveProjects();
    // The old index may now point at another project or past the end, so it is cleared before a
    // neighbour is chosen: the same index, or the new last one when the removed project was last.
    m_active.reset();
    emit projectsChanged();
    if (!m_projects.empty())
        return selectProject(qMin(index, int(m_projects.size()) - 1));
    // With no projects left there is nothing to watch and no active project.
    stopWatching();
    emit activeChanged();
    m_view.addBubble(Role::Note, QStringLiteral("👋 点左下「＋」新建/添加一个项目文件夹。"));
    return true;
}

void ProjectDirector::setWorker(const QString& worker)
{
    defaults().setValue(DirectorKeys::kDefaultWorker, worker);
    // The choice is stored as the default even with no project open; a session and its context
    // count belong to one worker, so a change of worker drops both.
    if (DProject* p = activeProject(); p && p->worker != worker) {
        p->worker = worker;
        p->sessionId.reset();
        p->ctxTokens.reset();
        saveProjects();
    }
    emit activeChanged();
    if (worker == QStringLiteral("qwen"))
        m_view.addBubble(Role::Director, QStringLiteral("已切到「Qwen Code(国内)」,以后用它干活(走你自己的额度;需已装好 qwen+配好阿里云百炼 key)。"));
    else
        m_view.addBubble(Role::Director, QStringLiteral("已切到「Claude Code(推荐)」。"));
}

void ProjectDirector::setMode(const QString& mode)
{
    defaults().setValue(DirectorKeys::kDefaultMode, mode);
    DProject* p = activeProject();
    // The default is stored first; an unchanged mode, as modeOrSemi reports it, then neither saves
    // nor posts a message.
    if (!p || p->modeOrSemi() == mode)
        return;
    p->mode = mode;
    saveProjects();
    if (mode == QStringLiteral("full"))
        m_view.addBubble(Role::Director, QStringLiteral("已切到「全自动」:工程师跑安全命令我自动放行(关进沙箱、只能动这个项目),遇到危险命令(删东西/发布等)还会停下问你。"));
    else
        m_view.addBubble(Role::Director, QStringLiteral("已切到「半自动」:工程师每要跑一条命令,都停下问你点允许。"));
}

void ProjectDirector::say(Role role, const QString& text, bool persist)
{
    m_view.addBubble(role, text);
    DProject* p = activeProject();
    if (!persist || !p)
        return;
    // Anything but the user or director role is stored as info, which selectProject later shows as
    // a note.
    const QString tag = role == Role::User ? QStringLiteral("boss")
        : role == Role::Director           ? QStringLiteral("director")
                                           : QStringLiteral("info");
    p->chat.push_back(DMsg::make(tag, text));
    saveProjects();
}

void ProjectDirector::showBar(Bar bar, const QString& label)
{
    // m_bars mirrors the view, so barVisible answers without asking the view.
    m_bars[int(bar)] = true;
    m_view.setBar(bar, true, label);
}

void ProjectDirector::hideBar(Bar bar)
{
    m_bars[int(bar)] = false;
    m_view.setBar(bar, false, QString());
}

void ProjectDirector::hideAllBars()
{
    // Every index below DirectorView::kBars is hidden, so the loop covers every bar the view has.
    for (int b = 0; b < DirectorView::kBars; ++b)
        hideBar(Bar(b));
}
