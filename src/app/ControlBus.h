#pragma once
// The names under which the running copy takes commands on the D-Bus session bus.
namespace ControlBus {
constexpr const char* kService = "xin.zentel.tavi";
constexpr const char* kPath = "/xin/zentel/tavi";
constexpr const char* kInterface = "xin.zentel.tavi.Control";
// A copy that does not answer within this time is reported as stuck.
constexpr int kCallTimeoutMs = 2000;
} // namespace ControlBus
