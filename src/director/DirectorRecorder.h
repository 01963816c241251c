#pragma once
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

// Voice input of the director's input box: the microphone button starts a recording of
// the director's own file and stops it; the service transcribes it off the main thread and
// the text is handed on for the input box, never sent. Its timers live only while a
// recording or a flash text does. Lives on the main thread.
class DirectorRecorder : public QObject {
    Q_OBJECT
public:
    enum class Tone { Plain, Recording, Flash };
    // What the recorder needs from outside; tests hand in fakes.
    struct Voice {
        // Microphone permission: true, false, or nothing while not yet asked.
        std::function<std::optional<bool>()> micAllowed;
        // Asks for the microphone; done(granted) runs on the main thread.
        std::function<void(std::function<void(bool)>)> requestMic;
        std::function<void()> start;
        // The recorded bytes, or nothing when no sound was recorded.
        std::function<std::optional<QByteArray>()> stop;
        // Blocking, on a background thread; an empty text or an exception is a failure.
        std::function<QString(const QByteArray&)> transcribe;
    };
    static constexpr int kTickMs = 500;
    static constexpr double kMaxSecs = 60.0;
    static constexpr int kFlashMs = 2400;

    explicit DirectorRecorder(Voice voice, QObject* parent = nullptr);
    ~DirectorRecorder() override;
    // The batch recorder on the director's own file and the service's transcription.
    static Voice serviceVoice();

    // The microphone button.
    void toggle();
    // One step of the recording clock (its timer calls it every kTickMs).
    void tick();
    // The window closes: a recording ends unheard, timers stop; a transcription already
    // under way still delivers its text.
    void cancel();
    bool recording() const { return m_recording; }
    bool transcribing() const { return m_transcribing; }
    double elapsed() const { return m_elapsed; }
    bool flashing() const { return m_flashTimer.isActive(); }
    // Tests put in their own microphone and service.
    void setVoice(Voice voice) { m_voice = std::move(voice); }
    bool ticking() const { return m_tickTimer.isActive(); }
    // Tests shorten the flash.
    void setFlashMs(int ms) { m_flashTimer.setInterval(ms); }

signals:
    void buttonChanged(const QString& title, bool enabled);
    // An empty text hides the label.
    void labelChanged(const QString& text, DirectorRecorder::Tone tone);
    void textReady(const QString& text);

private:
    void begin();
    void finish();
    void flash(const QString& text);
    void showElapsed();

    Voice m_voice;
    bool m_recording = false;
    bool m_transcribing = false;
    double m_elapsed = 0;
    QTimer m_tickTimer;
    QTimer m_flashTimer;
};
