#pragma once
#include "VoiceSession.h"

#include <QThread>
#include <QUrl>

#include <memory>

class AudioInput;
class StreamSessionSocket;
struct StreamUtterance;
class StreamSessionCapture;

// The server engine: microphone audio as 16 kHz mono PCM over one WebSocket per
// utterance; partial transcript, final transcript, polished text and the closing record
// come back on the same socket. The socket lives on a thread of its own, so neither the
// capture thread nor a busy main thread holds up the other.
class StreamSession : public VoiceSession {
public:
    // Captures from `input`, or from the platform's microphone when none is given.
    explicit StreamSession(AudioInput* input = nullptr);
    ~StreamSession() override;
    StreamSession(const StreamSession&) = delete;
    StreamSession& operator=(const StreamSession&) = delete;

    void start(Callbacks callbacks) override;
    void finish() override;
    void cancel() override;
    float level() const override;
    std::optional<QByteArray> bufferedWav() const override;

    // "wss://" + host[:port] of the base URL + "/stream/ws?token=" + the encoded token.
    static QString wsURL(const QString& baseURL, const QString& token);
    // The same from the "baseURL" and "token" settings.
    static QString wsURL();
    // The URL to open, or nothing when the text cannot name a socket on a host.
    static std::optional<QUrl> socketURL(const QString& text);

    // Incoming messages above this size end the stream as broken.
    static constexpr qint64 kMaxMessageBytes = 1 << 20;
    // A quarter of a second of 16-bit samples at 16 kHz.
    static constexpr qsizetype kMinWavPcmBytes = 8000;
    // A socket not open this long after the start, or no "done" this long after "FINAL",
    // counts as a failed stream: the recording goes to the batch fallback instead.
    static constexpr int kOpenTimeoutMs = 5000;
    static constexpr int kDoneTimeoutMs = 15000;
    // Shorter supervision for tests.
    void setTimeouts(int openMs, int doneMs);

private:
    void stopCapture();

    AudioInput* m_fixedInput = nullptr;
    AudioInput* m_input = nullptr;       // the one running for the current utterance
    std::shared_ptr<StreamSessionCapture> m_capture;
    std::shared_ptr<StreamUtterance> m_current;
    quint64 m_nextId = 0;
    QThread m_thread;
    StreamSessionSocket* m_socket = nullptr;
};
