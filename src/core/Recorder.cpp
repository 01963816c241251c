/*
 * Records the microphone into an AAC file in the user's private runtime folder and returns the
 * file's bytes on stop. start creates a writer through AacModule and starts the platform audio
 * input, whose callback writes each buffer and updates a level. State shared with the capture
 * thread lives in a shared Active object, which the callbacks keep alive. stop and the destructor
 * stop the input before finishing the file under the same mutex.
 */
#include "Recorder.h"
#include "Dispatch.h"
#include "Log.h"
#include "AacModule.h"

#include "platform/Paths.h"
#include "platform/Platform.h"

#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cmath>
#include <mutex>

namespace {
constexpr float kSilentDb = -160.0f;

const char* flag(bool b)
{
    return b ? "true" : "false";
}

// RMS of the first channel in dB, floored at -160. For example, an RMS of 0.1 gives -20 dB, while
// an empty buffer or pure silence gives -160.
float powerOfChannel0(const AudioInput::Buffer& b)
{
    if (b.frames <= 0 || b.channels <= 0 || !b.samples)
        return kSilentDb;
    double sum = 0;
    for (int i = 0; i < b.frames; ++i) {
        // Samples are interleaved, so channel 0 of frame i is at index i*channels.
        const double v = b.samples[size_t(i) * b.channels];
        sum += v * v;
    }
    const double rms = std::sqrt(sum / b.frames);
    return rms > 0 ? std::max(kSilentDb, float(20.0 * std::log10(rms))) : kSilentDb;
}
} // namespace

// The recording in progress; the capture thread writes into it through the handler.
struct Recorder::Active {
    // Serialises the capture thread's writes with finish() called from stop, start and the
    // destructor.
    std::mutex mutex;
    std::unique_ptr<AacWriter> file;
    std::atomic<float> power{kSilentDb};
    std::atomic<bool> gotAudio{false};
    std::atomic<bool> failureLogged{false};
    bool micStarted = false;
};

// The recording's file in this user's private folder; empty when there is none to be had.
QString Recorder::recordingPath() const
{
    QString problem;
    const QString dir = Platform::get().paths().privateRuntimeDir(&problem);
    if (!problem.isEmpty())
        Log::i(QStringLiteral("REC 私有目录: ") + problem);
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + m_fileName;
}

Recorder::Recorder(const QString& fileName)
    : m_fileName(fileName)
    , m_fileURL(recordingPath())
{
}

Recorder::~Recorder()
{
    // The input is stopped first so that no callback writes after finish().
    if (m_recorder) {
        Platform::get().audioInput().stop();
        std::lock_guard<std::mutex> l(m_recorder->mutex);
        m_recorder->file->finish();
    }
}

void Recorder::start()
{
    AudioInput& mic = Platform::get().audioInput();
    if (m_recorder) {
        // A recording left running is ended before its file is replaced.
        mic.stop();
        std::lock_guard<std::mutex> l(m_recorder->mutex);
        m_recorder->file->finish();
        m_recorder.reset();
    }
    // The folder is made again if something cleared it while the application ran.
    m_fileURL = recordingPath();
    if (m_fileURL.isEmpty()) {
        Log::i(QStringLiteral("rec.start 异常: no private folder for the recording"));
        return;
    }
    // Removed first, so when the writer cannot be made, stop() finds no file rather than the
    // previous recording.
    QFile::remove(m_fileURL);

    // Shared with both callbacks, so it outlives m_recorder being reset.
    auto active = std::make_shared<Active>();
    QString error;
    active->file = AacModule::create(&error);
    if (!active->file || !active->file->open(m_fileURL, &error)) {
        Log::i(QStringLiteral("rec.start 异常: ") + error);
        return;
    }
    Paths::makePrivateFile(m_fileURL);
    const bool prepared = true;
    QString micError;
    // The device opens in the background; a late failure arrives here and is logged, and
    // stop() then finds too little to return.
    const bool recording = mic.start(
        [active](const AudioInput::Buffer& b) {
            // power and gotAudio are atomics read without the mutex; only the file write takes the
            // lock.
            active->power = powerOfChannel0(b);
            active->gotAudio = true;
            std::lock_guard<std::mutex> l(active->mutex);
            active->file->write(b.samples, b.frames, b.channels, b.sampleRate);
        },
        &micError,
        [active](const QString& why) {
            active->failureLogged = true;
            Log::i((active->gotAudio ? QStringLiteral("REC 麦克风中断: ") : QStringLiteral("REC 麦克风无法启动: ")) + why);
        });
    // The recorder is kept even when the microphone did not start, so stop() still finishes the
    // open file.
    active->micStarted = recording;
    m_recorder = active;
    if (!recording)
        Log::i(QStringLiteral("REC 麦克风无法启动: ") + micError);
    Log::i(QStringLiteral("rec.start prepared=%1 record()=%2 isRecording=%3 url=%4")
               .arg(flag(prepared), flag(recording), flag(isRecording()), m_fileURL));
}

std::optional<QByteArray> Recorder::stop()
{
    bool wasRecording = false;
    if (m_recorder) {
        wasRecording = isRecording();
        Platform::get().audioInput().stop();
        std::lock_guard<std::mutex> l(m_recorder->mutex);
        m_recorder->file->finish();
        // A microphone that never answered has not said so yet when the user stops early.
        if (m_recorder->micStarted && !m_recorder->gotAudio && !m_recorder->failureLogged)
            Log::i(QStringLiteral("REC 麦克风没有送来声音"));
        m_recorder.reset();
    }
    const QFileInfo info(m_fileURL);
    // A missing file is logged with size -1.
    const qint64 size = info.exists() ? info.size() : -1;
    Log::i(QStringLiteral("rec.stop wasRecording=%1 fileExists=%2 size=%3").arg(flag(wasRecording), flag(info.exists())).arg(size));
    QFile f(m_fileURL);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = f.readAll();
    // A file of kMinBytes or less counts as no recording.
    if (bytes.size() <= kMinBytes)
        return std::nullopt;
    return bytes;
}

void Recorder::requestMic(std::function<void(bool)> done)
{
    Platform::get().permissions().requestMic([done = std::move(done)](bool granted) {
        // done runs on the main thread, whatever thread the permission answer arrives on.
        onMain([done, granted] {
            if (done)
                done(granted);
        });
    });
}

bool Recorder::isRecording() const
{
    // Needs both an active recording and running input, so a microphone that stopped reads as not
    // recording.
    return m_recorder && Platform::get().audioInput().isRunning();
}

float Recorder::averagePower() const
{
    // Returns -160 whenever nothing is recording.
    return isRecording() ? m_recorder->power.load() : kSilentDb;
}

float Recorder::levelForPower(float dB)
{
    // Maps -55..0 dB linearly onto 0..1: -27.5 dB gives 0.5, anything below -55 gives 0, and
    // anything above 0 gives 1.
    return std::clamp((dB + 55.0f) / 55.0f, 0.0f, 1.0f);
}
