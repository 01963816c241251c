#pragma once
#include "DProject.h"
#include "core/SerialQueue.h"

#include <mutex>
#include <optional>
#include <vector>

class Defaults;

// Saves the project list on a thread of its own: the caller hands over a copy and goes
// on. Copies are stored in the order given, and one still waiting is replaced by a newer
// one, so a long chat costs the caller only the copy.
class ProjectSaver {
public:
    explicit ProjectSaver(Defaults& defaults);
    // Stores what is still waiting first.
    ~ProjectSaver();
    ProjectSaver(const ProjectSaver&) = delete;
    ProjectSaver& operator=(const ProjectSaver&) = delete;

    void save(std::vector<DProject> projects);
    // Returns once every list handed over is stored.
    void flush();

private:
    void drain();

    Defaults& m_defaults;
    std::mutex m_mutex;
    std::optional<std::vector<DProject>> m_pending;
    bool m_queued = false;
    SerialQueue m_queue;
};
