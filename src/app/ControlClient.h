#pragma once
#include "CommandLine.h"

// The command line's side: a second TaviMac process that hands one command to the
// running copy over the session bus and leaves. It may block for up to
// ControlBus::kCallTimeoutMs; it never shows a window.
namespace ControlClient {
// Runs a remote command (CommandLine::isRemoteCommand) and returns the exit code. Needs a
// QCoreApplication.
int run(CommandLine::Action action);
// For a copy started to record that found another copy starting up: waits up to maxMs
// for that copy to take commands, then hands it the toggle. False when it never did.
bool forwardToggle(int maxMs);
} // namespace ControlClient
