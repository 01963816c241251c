#pragma once
#include "../AudioInput.h"

#include <memory>

// The microphone through libpulse's asynchronous interface, on a mainloop thread of its
// own. The server's default source and its list of sources are cached and followed
// through the server's change events, so start() only queues a request for that thread
// and stop() only closes the delivery gate and queues the stream's end: neither waits
// for the server. The device is chosen by name: the default source unless it is a
// monitor, else the first real capture device.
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

    // Whether any capture device (monitors excluded) exists.
    static bool hasCaptureDevice();

    // One start(): its stream, its delivery gate and its clocks.
    struct Capture;
    // The connection to the server, its cache and every stream still open on it.
    struct Server;

private:
    std::shared_ptr<Capture> m_current;
    std::unique_ptr<Server> m_server; // connected on first use
};
