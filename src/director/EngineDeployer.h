#pragma once
#include <QString>

// Copies the engine scripts from the application's resources into the engine folder.
// Each file is written under a temporary name and renamed into place, so a script that
// is starting never finds a file missing or half written. Errors are only logged.
namespace EngineDeployer {
// `resources`: the application's resource folder; `deployDir`: the engine folder.
void deploy(const QString& resources, const QString& deployDir);
} // namespace EngineDeployer
