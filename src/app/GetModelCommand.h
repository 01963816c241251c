#pragma once

// `TaviMac --get-model [polish]`: downloads and installs the local-mode recognition model
// (or, with "polish", the GGUF polish model) from the terminal, with progress on stderr.
namespace GetModelCommand {
constexpr const char* kArg = "--get-model";
// The exit code: 0 installed, 1 failed, 2 the app is running (its settings would win).
int run(int argc, char** argv);
} // namespace GetModelCommand
