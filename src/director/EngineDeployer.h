#pragma once
#include <QString>

// Copies the engine scripts from the application's resources into the engine folder.
// Each file is written under a temporary name and renamed into place, so a script that
// is starting never finds a file missing or half written. Errors are only logged.
namespace EngineDeployer {
// `resources`: the application's resource folder; `deployDir`: the engine folder.
// The UI tester's folder gets the application's own elemscan, executable.
void deploy(const QString& resources, const QString& deployDir);
// The application's elemscan: the one among its resources (an installed app), else the
// one built beside the application's binary; empty when there is none.
QString bundledElemscan(const QString& resources);
} // namespace EngineDeployer
