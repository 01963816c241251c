#pragma once

// Turns SIGTERM, SIGINT and SIGHUP into an orderly quit of the event loop, so the exit
// steps (removing decrypted models, stopping child processes) still run.
namespace TerminationSignals {
void install();
} // namespace TerminationSignals
