/*
 * Collapses bursts of save calls: save keeps only the newest list under the mutex and queues a
 * drain only when none is waiting. drain takes that list and writes it outside the lock. flush
 * runs an empty task through m_queue with sync.
 */
#include "ProjectSaver.h"

#include "ProjectStore.h"

ProjectSaver::ProjectSaver(Defaults& defaults)
    : m_defaults(defaults), m_queue(QStringLiteral("xin.zentel.tavi.director.save"))
{
}

ProjectSaver::~ProjectSaver()
{
    flush();
}

void ProjectSaver::save(std::vector<DProject> projects)
{
    std::lock_guard<std::mutex> l(m_mutex);
    m_pending = std::move(projects);
    if (m_queued)
        return;
    m_queued = true;
    m_queue.async([this] { drain(); });
}

void ProjectSaver::drain()
{
    std::optional<std::vector<DProject>> list;
    {
        std::lock_guard<std::mutex> l(m_mutex);
        list.swap(m_pending);
        // Cleared under the lock, so a save arriving after the swap queues a fresh drain.
        m_queued = false;
    }
    if (list)
        ProjectStore::save(m_defaults, *list);
}

void ProjectSaver::flush()
{
    m_queue.sync([] {});
}
