/*
 * Drives voice input as a small state machine over m_recording and m_transcribing. toggle() asks
 * for the microphone when needed. begin() starts the recording and a half-second clock, and
 * finish() stops it at the button or at kMaxSecs. finish() then transcribes on a background thread
 * and emits textReady on the main thread. Labels and button titles go out only as signals, and
 * flash() shows a short message that m_flashTimer clears. All outside work goes through the Voice
 * functions, so tests can swap them.
 */
#include "DirectorRecorder.h"

#include "core/Dispatch.h"
#include "core/Log.h"
#include "core/Recorder.h"
#include "engines/Backend.h"
#include "platform/Permissions.h"
#include "platform/Platform.h"

#include <QFile>
#include <QPointer>
#include <exception>

DirectorRecorder::DirectorRecorder(Voice voice, QObject* parent)
    : QObject(parent), m_voice(std::move(voice))
{
    // The tick timer repeats every kTickMs while recording. The flash timer fires once and then
    // emits an empty label, which hides it.
    m_tickTimer.setInterval(kTickMs);
    connect(&m_tickTimer, &QTimer::timeout, this, &DirectorRecorder::tick);
    m_flashTimer.setSingleShot(true);
    m_flashTimer.setInterval(kFlashMs);
    connect(&m_flashTimer, &QTimer::timeout, this, [this] { emit labelChanged(QString(), Tone::Plain); });
}

// Stops a running recording without emitting anything. A transcription under way then finds its
// QPointer null and drops its text.
DirectorRecorder::~DirectorRecorder()
{
    // Quietly: whoever listened may be going too.
    if (m_recording)
        m_voice.stop();
}

DirectorRecorder::Voice DirectorRecorder::serviceVoice()
{
    // Not dictation's "tavi_rec.m4a": each recording would delete the other.
    auto rec = std::make_shared<Recorder>(QStringLiteral("tavi_director_rec.m4a"));
    Voice v;
    v.micAllowed = []() -> std::optional<bool> {
        switch (Platform::get().permissions().micStatus()) {
        case Permissions::Mic::NotDetermined:
            return std::nullopt;
        case Permissions::Mic::Authorized:
            return true;
        case Permissions::Mic::Denied:
            // Denied, and any status the switch does not name, count as not allowed.
            break;
        }
        return false;
    };
    v.requestMic = [](std::function<void(bool)> done) { Recorder::requestMic(std::move(done)); };
    v.start = [rec] { rec->start(); };
    v.stop = [rec] {
        std::optional<QByteArray> audio = rec->stop();
        // The bytes travel on in memory; the file is not kept.
        QFile::remove(rec->fileURL());
        return audio;
    };
    v.transcribe = [](const QByteArray& audio) { return Backend::transcribe(audio); };
    return v;
}

void DirectorRecorder::toggle()
{
    // A press during transcription is ignored.
    if (m_transcribing)
        return;
    if (m_recording) {
        finish();
        return;
    }
    const std::optional<bool> allowed = m_voice.micAllowed();
    if (!allowed) {
        QPointer<DirectorRecorder> self(this);
        m_voice.requestMic([self](bool granted) {
            // The answer may come after the user pressed again or after a cancel. A recording or
            // transcription already under way wins, and a deleted recorder gets nothing.
            if (!self || self->m_recording || self->m_transcribing)
                return;
            if (granted)
                self->begin();
            else
                self->flash(QStringLiteral("麦克风没授权,没法语音"));
        });
        return;
    }
    if (!*allowed) {
        flash(QStringLiteral("麦克风没授权,没法语音"));
        return;
    }
    begin();
}

void DirectorRecorder::begin()
{
    // Each recording stops any flash message still showing and starts its clock at zero.
    m_flashTimer.stop();
    m_voice.start();
    m_recording = true;
    m_elapsed = 0;
    Log::i(QStringLiteral("DIRECTOR 语音输入开始录音"));
    emit buttonChanged(QStringLiteral("停止"), true);
    showElapsed();
    m_tickTimer.start();
}

void DirectorRecorder::showElapsed()
{
    // int() truncates, so 2.5 s shows as "2s".
    emit labelChanged(QStringLiteral("● 正在录音 %1s(最多 60s)").arg(int(m_elapsed)), Tone::Recording);
}

void DirectorRecorder::tick()
{
    if (!m_recording) {
        m_tickTimer.stop();
        return;
    }
    // Each tick adds 0.5 s, so after 120 ticks m_elapsed reaches 60 and the recording ends itself.
    m_elapsed += kTickMs / 1000.0;
    showElapsed();
    if (m_elapsed >= kMaxSecs)
        finish();
}

void DirectorRecorder::finish()
{
    m_tickTimer.stop();
    m_recording = false;
    // The button is enabled again before the audio is checked, so a recording with no sound leaves
    // the user free to try again.
    emit buttonChanged(QStringLiteral("语音"), true);
    const std::optional<QByteArray> audio = m_voice.stop();
    if (!audio || audio->isEmpty()) {
        Log::i(QStringLiteral("DIRECTOR 语音输入没录到声音"));
        flash(QStringLiteral("没录到声音,再试一次"));
        return;
    }
    m_transcribing = true;
    emit labelChanged(QStringLiteral("识别中…"), Tone::Plain);
    emit buttonChanged(QStringLiteral("语音"), false);
    Log::i(QStringLiteral("DIRECTOR 语音输入 %1B → 识别中").arg(audio->size()));
    QPointer<DirectorRecorder> self(this);
    // The function is copied so the background thread never reads the recorder, which may be gone
    // by then.
    auto transcribe = m_voice.transcribe;
    onBackground([self, transcribe, bytes = *audio] {
        QString text;
        try {
            text = transcribe(bytes).trimmed();
        } catch (const std::exception& e) {
            Log::i(QStringLiteral("DIRECTOR 语音识别失败: ") + QString::fromUtf8(e.what()));
            // A throw counts as an empty text, which the main thread reports as not understood.
            text.clear();
        }
        onMain([self, text] {
            // The recorder may have been deleted while the service worked; the text is then
            // dropped.
            if (!self)
                return;
            self->m_transcribing = false;
            emit self->buttonChanged(QStringLiteral("语音"), true);
            emit self->labelChanged(QString(), Tone::Plain);
            if (text.isEmpty()) {
                self->flash(QStringLiteral("没听清,再说一遍"));
                return;
            }
            emit self->textReady(text);
        });
    });
}

void DirectorRecorder::flash(const QString& text)
{
    emit labelChanged(text, Tone::Flash);
    // Restarting the single-shot timer gives each new message the full kFlashMs before it clears.
    m_flashTimer.start();
}

void DirectorRecorder::cancel()
{
    m_tickTimer.stop();
    m_flashTimer.stop();
    if (m_recording) {
        m_recording = false;
        m_voice.stop();
        Log::i(QStringLiteral("DIRECTOR 语音输入随窗口关闭而停止"));
    }
    // While transcribing, the button stays disabled and the label stays, so the pending result
    // still ends that state itself.
    if (!m_transcribing) {
        emit buttonChanged(QStringLiteral("语音"), true);
        emit labelChanged(QString(), Tone::Plain);
    }
}
