#pragma once
#include "../Permissions.h"

#include <atomic>
#include <memory>
#include <mutex>

class PulseClient;

// Accessibility means we can synthesise input (XTest); input monitoring means raw key
// events can be read (XInput2); the microphone counts as granted when a capture source
// exists, since Linux has no per-application prompt.
//
// The microphone's state comes from what the audio server last said about its sources
// (PulseClient's cache), never from a question that waits for the server:
//  - a real capture source (monitors excluded) -> Authorized; none, or no server to
//    connect to -> Denied;
//  - no answer yet (the first connection is still being made, or the server is stuck
//    before it ever answered) -> NotDetermined, with one log line; the main thread never
//    waits, another thread waits up to 200 ms for the first answer. A server that
//    answered once and then stops answering keeps its last answer.
// requestMic() answers as soon as the server has said which sources there are; when it
// has not within two seconds it answers from the last known state, and with no known
// state "granted" (with a log line): nothing has been refused, and a recording started
// then reports the silent server itself.
class LinuxPermissions : public Permissions {
public:
    LinuxPermissions();
    ~LinuxPermissions() override;
    bool accessibilityTrusted(bool prompt = false) override;
    bool inputMonitoring() override;
    Mic micStatus() override;
    void requestMic(std::function<void(bool)> done) override;
    bool openSettings(Area area) override;

private:
    PulseClient& pulse();

    std::mutex m_mutex;
    std::shared_ptr<PulseClient> m_pulse; // connects on first use
    std::atomic<bool> m_noted{false};     // the unknown state was logged
    std::atomic<bool> m_xi2Seen{false};   // an extension does not leave a running server
};
