#pragma once

namespace AppMain {
// The process entry: picks the mode, enforces one interactive copy, runs the event loop.
int main(int argc, char** argv);
} // namespace AppMain
