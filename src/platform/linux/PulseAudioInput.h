#pragma once
#include "../AudioInput.h"

#include <memory>

// The microphone through libpulse's asynchronous interface, on the shared connection of
// PulseClient and its mainloop thread. The server's default source and its list of
// sources are cached there, so start() only queues a request for that thread and stop()
// only closes the delivery gate and queues the stream's end: neither waits for the
// server. The device is chosen by name: the default source unless it is a monitor, else
// the first real capture device.
class PulseAudioInput : public AudioInput {
public:
    PulseAudioInput();
    ~PulseAudioInput() override;
    PulseAudioInput(const PulseAudioInput&) = delete;
    PulseAudioInput& operator=(const PulseAudioInput&) = delete;

    bool start(Handler handler, QString* error = nullptr, Failure onFailure = {}) override;
    void stop() override;
    // False once the device has gone away, could not be opened or stopped delivering.
    bool isRunning() const override;

    // One start(): its stream, its delivery gate and its clocks.
    struct Capture;
    // Every capture stream still open on the shared connection.
    struct Server;

private:
    std::shared_ptr<Capture> m_current;
    std::unique_ptr<Server> m_server; // connected on first use
};
