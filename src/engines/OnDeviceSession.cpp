/*
 * Runs one dictation at a time as an OnDeviceUtterance: start() builds the detector on the
 * processing queue and captures resampled microphone buffers there. Each speech segment the
 * detector closes goes to the transcriber, and the joined partial text is sent to the main thread.
 * finish() stops capture, flushes the detector and queues one last step behind all recognition.
 * That step normalises the transcript and hands it to the local polisher, to the transcript itself
 * when the service is refused, or to the polish stream socket on its own thread. Results that end
 * a dictation pass u->claim() first, and callbacks are skipped once the utterance has been
 * dropped.
 */
#include "OnDeviceSession.h"

#include "Backend.h"
#include "NumberNormalizer.h"
#include "OnDeviceTranscriber.h"
#include "OnDeviceUtterance.h"
#include "PolishStreamSocket.h"
#include "ServiceConfig.h"
#include "WavWriter.h"
#include "core/Dispatch.h"
#include "core/Log.h"
#include "platform/Platform.h"

#include <QDateTime>
#include <QDir>
#include <QSaveFile>
#include <QtEndian>

#include <cmath>

namespace {
// Processing queue: hands every finished segment to the recogniser, in order.
void drainSegments(const std::shared_ptr<OnDeviceUtterance>& u, OnDeviceTranscriber& transcriber)
{
    // One vector is reused. Each segment is moved into transcribe() and reset before popSegment()
    // fills it again.
    std::vector<float> segment;
    while (u->vad && u->vad->popSegment(&segment)) {
        // The transcript callback can run on another thread. The text is appended and the joined
        // snapshot taken under the utterance lock, so the main thread receives a consistent
        // string.
        transcriber.transcribe(std::move(segment), [u](const QString& raw) {
            // Once the utterance is claimed, later segment results no longer change the partial
            // text.
            if (u->done)
                return;
            const QString text = raw.trimmed();
            if (text.isEmpty())
                return;
            QString joined;
            {
                std::lock_guard l(u->lock);
                u->confirmed.append(text);
                joined = u->confirmed.join(QLatin1Char(' '));
            }
            // dropped is checked on the main thread because the utterance may be dropped between
            // posting and running.
            onMain([u, joined] {
                if (!u->dropped && u->callbacks.onPartial)
                    u->callbacks.onPartial(joined);
            });
        });
        // A moved-from vector is valid but unspecified, so it is emptied before the next
        // popSegment().
        segment = {};
    }
}

QByteArray wavOf(const std::vector<float>& samples)
{
    // 16-bit PCM takes two bytes per sample.
    QByteArray pcm(qsizetype(samples.size()) * 2, Qt::Uninitialized);
    auto* out = reinterpret_cast<uchar*>(pcm.data());
    for (size_t i = 0; i < samples.size(); ++i) {
        // NaN and infinity become silence, and other values are clamped to [-1, 1]. For example,
        // 0.5 gives qint16(16383.5) = 16383, and 1.7 clamps to 1 and gives 32767.
        const float s = std::isfinite(samples[i]) ? std::clamp(samples[i], -1.0f, 1.0f) : 0.0f;
        qToLittleEndian<qint16>(qint16(s * 32767.0f), out + 2 * i);
    }
    return WavWriter::wrap(pcm);
}
} // namespace

OnDeviceSession::OnDeviceSession(DetectorFactory detector, OnDeviceTranscriber* transcriber, AudioInput* input)
    : m_detectorFactory(std::move(detector))
    , m_transcriber(transcriber ? *transcriber : OnDeviceTranscriber::shared())
    , m_fixedInput(input)
{
    // The socket object lives on its own thread from here on. Every later call reaches it through
    // QMetaObject::invokeMethod on that thread.
    m_polishThread.setObjectName(QStringLiteral("TaviPolishSocket"));
    m_polish = new PolishStreamSocket;
    m_polish->moveToThread(&m_polishThread);
    m_polishThread.start();
}

OnDeviceSession::~OnDeviceSession()
{
    if (m_current)
        m_current->drop();
    stopCapture();
    // The socket is cancelled and deleted on its own thread, and the call blocks until that is
    // done. The thread can only quit afterwards.
    PolishStreamSocket* socket = std::exchange(m_polish, nullptr);
    QMetaObject::invokeMethod(socket, [socket] {
        socket->cancel();
        delete socket;
    }, Qt::BlockingQueuedConnection);
    m_polishThread.quit();
    m_polishThread.wait();
}

VoiceActivityDetector::Config OnDeviceSession::detectorConfig()
{
    return VoiceActivityDetector::Config{}; // the engine's values are the defaults
}

QString OnDeviceSession::polishURL(const QString& baseURL, const QString& token)
{
    const QString host = ServiceConfig::hostOf(baseURL);
    // The token is percent-encoded, so "a+b/c" becomes "a%2Bb%2Fc" in the query.
    return QStringLiteral("wss://") + host + QStringLiteral("/stream/polish?token=") + QString::fromLatin1(QUrl::toPercentEncoding(token)) + QStringLiteral("&code=1");
}

QString OnDeviceSession::polishURL()
{
    return polishURL(ServiceConfig::baseURL(), ServiceConfig::token());
}

void OnDeviceSession::setTimeouts(int polishMs, int recognitionMs)
{
    m_polishTimeoutMs = polishMs;
    m_recognitionTimeoutMs = recognitionMs;
    // The socket's timeout is set on the socket's thread through a queued call, not written
    // directly from here.
    QMetaObject::invokeMethod(m_polish, [s = m_polish, polishMs] { s->setTimeout(polishMs); }, Qt::QueuedConnection);
}

bool OnDeviceSession::unusable(QString* why) const
{
    // A detector failure is recorded once and never cleared here, so it keeps the engine unusable
    // for later dictations too.
    return m_detectorState->get(why) || m_transcriber.loadFailed(why);
}

void OnDeviceSession::start(Callbacks callbacks)
{
    if (m_current)
        m_current->drop(); // superseded: its late results are dropped
    stopCapture();
    m_recognitionDeadline.cancel();
    m_level = 0.0f;

    auto u = std::make_shared<OnDeviceUtterance>();
    u->id = ++m_nextId;
    u->callbacks = std::move(callbacks);
    m_current = u;

    // A missing recognition model fails the dictation before any capture begins.
    if (!OnDeviceTranscriber::modelAvailable()) {
        Log::i(QStringLiteral("ONDEVICE 端上模型不在,本次失败"));
        failNow(u);
        return;
    }
    // Loading the recogniser and warming the local polisher now shortens the wait after finish().
    m_transcriber.preload();
    if (m_local.available && m_local.warmUp && m_local.available())
        m_local.warmUp();

    // Loading the detector's library and model is no work for the main thread. It runs
    // first on the processing queue, so every buffer of this utterance finds it there.
    m_procQueue.async([u, factory = m_detectorFactory, broken = m_detectorState] {
        QString error;
        // A session without a factory gets no detector and fails with the "not connected" reason.
        u->vad = factory ? factory(detectorConfig(), &error) : nullptr;
        if (u->vad)
            return;
        // Without a detector nothing would ever be recognised and the dictation would wait forever.
        const QString why = QStringLiteral("语音分段模型无法加载: ") + (error.isEmpty() ? QStringLiteral("未接入") : error);
        Log::i(QStringLiteral("ONDEVICE ") + why);
        // Recording the reason makes unusable() report it from now on.
        broken->set(why);
        if (u->claim())
            onMain([u] {
                if (!u->dropped && u->callbacks.onFail)
                    u->callbacks.onFail();
            });
    });
    {
        std::lock_guard l(m_captureLock);
        // The utterance is set before the device starts, so its first buffers already find it. The
        // resampler is reset so that state from an earlier utterance does not carry over.
        m_capturing = u;
        m_resampler.reset();
    }

    AudioInput* input = m_fixedInput ? m_fixedInput : &Platform::get().audioInput();
    QString why;
    m_input = input;
    const std::weak_ptr<int> alive = m_alive;
    // Buffers arrive on the device's thread. The weak pointer stops them from reaching a destroyed
    // session.
    if (!input->start([this, alive](const AudioInput::Buffer& b) {
            if (!alive.expired())
                handle(b);
        }, &why, [](const QString& reason) { Log::i(QStringLiteral("ONDEVICE 麦克风出错: ") + reason); })) {
        // A device that will not start undoes the capture setup and fails the dictation.
        m_input = nullptr;
        Log::i(QStringLiteral("ondevice engine.start 失败: ") + why);
        {
            std::lock_guard l(m_captureLock);
            m_capturing.reset();
        }
        failNow(u);
    }
}

void OnDeviceSession::failNow(const std::shared_ptr<OnDeviceUtterance>& u)
{
    if (!u->claim())
        return;
    onMain([u] {
        if (!u->dropped && u->callbacks.onFail)
            u->callbacks.onFail();
    });
}

void OnDeviceSession::handle(const AudioInput::Buffer& b)
{
    // The level is updated for every buffer, outside the lock, even when nothing is being
    // captured.
    m_level = VoiceSession::levelOf(b.samples, b.frames, b.channels);

    std::lock_guard l(m_captureLock);
    if (!m_capturing)
        return;
    QByteArray out;
    // The buffer is converted to float samples at the recogniser's rate. Empty output is skipped.
    if (!m_resampler.convert(b.samples, b.frames, b.channels, b.sampleRate, &out) || out.isEmpty())
        return;
    // The bytes are read back as floats, so 640 bytes give 160 samples.
    std::vector<float> samples(size_t(out.size()) / sizeof(float));
    std::memcpy(samples.data(), out.constData(), samples.size() * sizeof(float));
    // The utterance is captured by value. A buffer stays with the utterance it was recorded for
    // even if start() replaces m_current.
    m_procQueue.async([u = m_capturing, samples = std::move(samples), &tr = m_transcriber] {
        {
            std::lock_guard l(u->lock);
            // Every sample is kept for bufferedWav() and the debug recording, including after the
            // utterance is done.
            u->allSamples.insert(u->allSamples.end(), samples.begin(), samples.end());
        }
        if (u->vad && !u->done) {
            u->vad->acceptWaveform(samples.data(), int(samples.size()));
            drainSegments(u, tr);
        }
    });
}

void OnDeviceSession::stopCapture()
{
    // The device first, so its last buffers still count; then nothing more is taken.
    if (AudioInput* input = std::exchange(m_input, nullptr))
        input->stop();
    std::lock_guard l(m_captureLock);
    m_capturing.reset();
}

void OnDeviceSession::finish()
{
    stopCapture();
    const std::shared_ptr<OnDeviceUtterance> u = m_current;
    // A dictation that has already failed or been claimed is not finished again.
    if (!u || u->done)
        return;
    saveDebugRecording();

    const std::weak_ptr<int> alive = m_alive;
    // The flush is queued behind every buffer already queued, so the final segment includes all
    // captured audio.
    m_procQueue.async([this, alive, u, &tr = m_transcriber] {
        if (!u->vad)
            return;
        u->vad->flush();
        drainSegments(u, tr);
        // After every segment above: the recognition queue runs in order.
        tr.asrQueue().async([this, alive, u, &tr] {
            if (u->done)
                return;
            QString failure;
            // An empty transcript with a working recogniser goes on as empty text, and
            // startPolish() completes it at once.
            if (u->joined().isEmpty() && tr.loadFailed(&failure)) {
                // Nothing could be recognised: the recording goes to the fallback instead.
                Log::i(QStringLiteral("ONDEVICE 端上识别不可用(") + failure + QStringLiteral("),本次转交兜底"));
                if (u->claim())
                    onMain([this, alive, u] {
                        if (!alive.expired())
                            m_recognitionDeadline.cancel();
                        if (!u->dropped && u->callbacks.onFail)
                            u->callbacks.onFail();
                    });
                return;
            }
            const QString text = NumberNormalizer::normalize(u->joined());
            onMain([this, alive, u, text] {
                // The recognition deadline may have claimed the utterance while this step was
                // waiting.
                if (u->done || u->dropped || alive.expired())
                    return;
                if (u->callbacks.onSttFinal)
                    u->callbacks.onSttFinal(text);
                // onSttFinal runs caller code, so done is checked again before polishing.
                if (!u->done)
                    startPolish(u, text);
            });
        });
    });

    // A recogniser that never answers must not hold the dictation forever.
    m_recognitionDeadline = onMainAfter(m_recognitionTimeoutMs / 1000.0, [u] {
        // The deadline fires after m_recognitionTimeoutMs / 1000.0 seconds (60000 gives 60.0). If
        // the utterance was already claimed it does nothing. startPolish() cancels it.
        if (!u->claim())
            return;
        Log::i(QStringLiteral("ONDEVICE 端上识别超时,本次转交兜底"));
        if (u->callbacks.onFail)
            u->callbacks.onFail();
    });
}

void OnDeviceSession::startPolish(const std::shared_ptr<OnDeviceUtterance>& u, const QString& text)
{
    // Recognition is over at this point. From here the polisher's own timeout governs.
    m_recognitionDeadline.cancel();
    auto deliver = [u](const QString& fin, const QString& polished, bool reverted) {
        onMain([u, fin, polished, reverted] {
            if (!u->dropped && u->callbacks.onDone)
                u->callbacks.onDone(fin, polished, reverted);
        });
    };
    if (text.isEmpty()) {
        // Empty text completes synchronously with empty final and polished strings that are not
        // marked reverted.
        if (u->claim() && u->callbacks.onDone)
            u->callbacks.onDone(text, text, false);
        return;
    }
    if (m_local.available && m_local.polish && m_local.available()) {
        const QStringList terms = Backend::personalTerms();
        // The local answer may arrive on any thread. The utterance is claimed there, and deliver()
        // then posts the result to the main thread.
        m_local.polish(text, terms, [u, text, deliver](std::optional<QString> result) {
            if (u->done || !u->claim())
                return;
            // Reverted means nothing usable came back. With no result, the transcript itself is
            // corrected and delivered with reverted set to true.
            const bool reverted = !result || *result == text;
            deliver(text, Backend::applyCorrections(result.value_or(text)), reverted);
        });
        return;
    }
    // Refusing the service keeps the text on the device: the corrected transcript is delivered as
    // the polished text.
    if (m_serviceAllowed && !m_serviceAllowed()) {
        if (u->claim())
            deliver(text, Backend::applyCorrections(text), false);
        return;
    }
    const QUrl url(polishURL(), QUrl::StrictMode);
    // Only a valid URL with a host and exactly this path is used. Otherwise the socket receives an
    // empty QUrl.
    const QUrl usable = (url.isValid() && !url.host().isEmpty() && url.path() == QLatin1String("/stream/polish")) ? url : QUrl();
    auto partial = [u](const QString& p) {
        onMain([u, p] {
            if (!u->dropped && u->callbacks.onPolishPartial)
                u->callbacks.onPolishPartial(p);
        });
    };
    // open() runs on the socket's thread. Its partial and final results reach the main thread
    // through the wrappers above.
    QMetaObject::invokeMethod(m_polish, [s = m_polish, u, usable, text, partial, deliver] {
        s->open(u, usable, text, partial, deliver);
    }, Qt::QueuedConnection);
}

void OnDeviceSession::cancel()
{
    m_recognitionDeadline.cancel();
    const std::shared_ptr<OnDeviceUtterance> u = m_current;
    // Dropping first silences any result already on its way before capture stops.
    if (u)
        u->drop();
    stopCapture();
    QMetaObject::invokeMethod(m_polish, [s = m_polish] { s->cancel(); }, Qt::QueuedConnection);
    if (u)
        m_procQueue.async([u] { u->vad.reset(); });
}

std::optional<QByteArray> OnDeviceSession::bufferedWav() const
{
    if (!m_current)
        return std::nullopt;
    std::vector<float> samples;
    {
        // The samples are copied under the lock because the processing queue may still be
        // appending.
        std::lock_guard l(m_current->lock);
        samples = m_current->allSamples;
    }
    // Fewer than kMinWavSamples (4000) samples give no WAV.
    if (samples.size() < size_t(kMinWavSamples))
        return std::nullopt;
    return wavOf(samples);
}

void OnDeviceSession::saveDebugRecording()
{
    // Recordings are saved only when the tavi_debug_text default is on.
    if (!Platform::get().defaults().boolOr(QStringLiteral("tavi_debug_text"), false))
        return;
    const std::shared_ptr<OnDeviceUtterance> u = m_current;
    const QString dir = Platform::get().paths().appSupportDir() + QStringLiteral("/debug");
    const QString name = QStringLiteral("rec_") + QDateTime::currentDateTime().toString(QStringLiteral("MMdd_HHmmss")) + QStringLiteral(".wav");
    // Converting and writing a minute of audio is no work for the main thread.
    onBackground([u, dir, name] {
        std::vector<float> samples;
        {
            std::lock_guard l(u->lock);
            samples = u->allSamples;
        }
        if (samples.size() < size_t(kMinWavSamples))
            return;
        const QByteArray wav = wavOf(samples);
        QDir().mkpath(dir);
        // QSaveFile writes to a temporary file and commit() replaces the target, so a partial WAV
        // never appears under this name.
        QSaveFile f(dir + QLatin1Char('/') + name);
        if (!f.open(QIODevice::WriteOnly) || f.write(wav) != wav.size() || !f.commit()) {
            Log::i(QStringLiteral("DIAG 录音保存失败 ") + name + QStringLiteral(": ") + f.errorString());
            return;
        }
        // Only the owner may read or write the recording.
        QFile::setPermissions(dir + QLatin1Char('/') + name, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        Log::i(QStringLiteral("DIAG 录音已存 %1 (%2B)").arg(name).arg(wav.size()));
    });
}
