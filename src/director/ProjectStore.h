#pragma once
#include "DProject.h"

#include <vector>

class Defaults;

// The stored project list: one compact JSON array under "tavi_director_v1".
namespace ProjectStore {
// The stored list; empty when absent or unreadable. An unreadable value is first kept
// under "tavi_director_v1.broken-<yyyyMMdd-HHmmss>" and logged, so the next save of the
// empty list loses nothing the user had.
std::vector<DProject> load(Defaults& defaults);
void save(Defaults& defaults, const std::vector<DProject>& projects);
QByteArray encode(const std::vector<DProject>& projects);
// Absent when the data is not an array of readable projects.
std::optional<std::vector<DProject>> decode(const QByteArray& data, QString* why = nullptr);
} // namespace ProjectStore
