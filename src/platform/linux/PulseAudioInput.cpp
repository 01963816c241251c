#include "PulseAudioInput.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QElapsedTimer>
#include <QVector>
#include <future>

namespace {
constexpr int kFrames = 2048;
// A microphone delivers every few tens of milliseconds; seconds of nothing means it is gone.
constexpr int kStallMs = 3000;

QAudioDevice pickDevice()
{
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    if (inputs.isEmpty())
        return {};
    const QByteArray name = PulseAudioInput::defaultSourceName();
    for (const QAudioDevice& d : inputs)
        if (!name.isEmpty() && d.id() == name)
            return d;
    // The default is a monitor or unknown: any real capture device beats none.
    return QMediaDevices::defaultAudioInput().isNull() ? inputs.first() : QMediaDevices::defaultAudioInput();
}
} // namespace

// Handler calls and stop() meet here: once `open` is false no buffer is delivered.
struct PulseAudioInput::Shared {
    std::mutex mutex;
    bool open = false;
    std::atomic<bool> failed{false};
    AudioInput::Handler handler;
};

// Lives on the capture thread; QAudioSource needs that thread's event loop. The source
// writes straight into this device, which cuts the stream into buffers.
class PulseAudioCapture : public QIODevice {
public:
    PulseAudioCapture(std::shared_ptr<PulseAudioInput::Shared> shared, QAudioDevice device)
        : m_shared(std::move(shared)), m_device(std::move(device)) {}

    QString open()
    {
        QAudioFormat f = m_device.preferredFormat();
        f.setSampleFormat(QAudioFormat::Float);
        if (!m_device.isFormatSupported(f))
            f = m_device.preferredFormat();
        if (f.sampleRate() <= 0 || f.channelCount() <= 0)
            return QStringLiteral("no usable format on %1").arg(QString::fromUtf8(m_device.id()));
        m_format = f;
        QIODevice::open(QIODevice::WriteOnly);
        m_source = new QAudioSource(m_device, f, this);
        m_source->setBufferSize(f.bytesForFrames(kFrames * 2));
        m_source->start(this);
        if (m_source->error() != QAudio::NoError) {
            const int err = int(m_source->error());
            delete m_source;
            m_source = nullptr;
            return QStringLiteral("cannot open %1 (error %2)").arg(QString::fromUtf8(m_device.id())).arg(err);
        }
        connect(m_source, &QAudioSource::stateChanged, this, [this](QAudio::State s) {
            if (s == QAudio::StoppedState && m_source && m_source->error() != QAudio::NoError)
                m_shared->failed = true;
        });
        // Qt 6.4 says nothing when the source is unplugged or the server goes away: the
        // data just stops. Watch for the device leaving the list, or a long silence of data.
        m_sinceData.start();
        m_watchdog = new QTimer(this);
        connect(m_watchdog, &QTimer::timeout, this, [this] {
            bool present = false;
            for (const QAudioDevice& d : QMediaDevices::audioInputs())
                present = present || d.id() == m_device.id();
            if (!present || m_sinceData.elapsed() > kStallMs)
                m_shared->failed = true;
        });
        m_watchdog->start(500);
        return {};
    }

    void close() override
    {
        delete m_watchdog;
        m_watchdog = nullptr;
        if (m_source) {
            m_source->stop();
            delete m_source;
            m_source = nullptr;
        }
        QIODevice::close();
    }

    bool isSequential() const override { return true; }

protected:
    qint64 readData(char*, qint64) override { return -1; }

    qint64 writeData(const char* data, qint64 len) override
    {
        m_sinceData.restart();
        const int ch = m_format.channelCount();
        const int bps = m_format.bytesPerSample();
        const qsizetype n = len / bps;
        const char* p = data;
        for (qsizetype i = 0; i < n; ++i, p += bps) {
            float v = 0;
            switch (m_format.sampleFormat()) {
            case QAudioFormat::Float: memcpy(&v, p, 4); break;
            case QAudioFormat::Int16: { qint16 s; memcpy(&s, p, 2); v = s / 32768.0f; break; }
            case QAudioFormat::Int32: { qint32 s; memcpy(&s, p, 4); v = float(s / 2147483648.0); break; }
            case QAudioFormat::UInt8: v = (quint8(*p) - 128) / 128.0f; break;
            default: break;
            }
            m_pending.append(v);
        }
        const qsizetype chunk = qsizetype(kFrames) * ch;
        qsizetype off = 0;
        while (m_pending.size() - off >= chunk) {
            deliver(m_pending.constData() + off, kFrames);
            off += chunk;
        }
        m_pending.remove(0, off);
        return len;
    }

private:
    void deliver(const float* samples, int frames)
    {
        std::lock_guard<std::mutex> l(m_shared->mutex);
        if (!m_shared->open || !m_shared->handler)
            return;
        AudioInput::Buffer b;
        b.samples = samples;
        b.frames = frames;
        b.channels = m_format.channelCount();
        b.sampleRate = m_format.sampleRate();
        m_shared->handler(b);
    }

    std::shared_ptr<PulseAudioInput::Shared> m_shared;
    QAudioDevice m_device;
    QAudioFormat m_format;
    QAudioSource* m_source = nullptr;
    QTimer* m_watchdog = nullptr;
    QElapsedTimer m_sinceData;
    QVector<float> m_pending;
};

PulseAudioInput::~PulseAudioInput()
{
    stop();
}

QByteArray PulseAudioInput::defaultSourceName()
{
    QProcess p;
    p.start(QStringLiteral("pactl"), {QStringLiteral("get-default-source")});
    if (!p.waitForFinished(1500) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished(200);
        return {};
    }
    return p.readAllStandardOutput().trimmed();
}

bool PulseAudioInput::hasCaptureDevice()
{
    if (!QCoreApplication::instance())
        return false;
    return !QMediaDevices::audioInputs().isEmpty();
}

bool PulseAudioInput::start(Handler handler, QString* error)
{
    stop();
    auto fail = [error](const QString& why) {
        if (error) *error = why;
        return false;
    };
    if (!QCoreApplication::instance())
        return fail(QStringLiteral("no application object"));
    const QAudioDevice device = pickDevice();
    if (device.isNull())
        return fail(QStringLiteral("no capture device"));

    m_shared = std::make_shared<Shared>();
    m_shared->handler = std::move(handler);
    m_shared->open = true;
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("TaviAudioCapture"));
    m_capture = new PulseAudioCapture(m_shared, device);
    m_capture->moveToThread(m_thread);
    m_thread->start();

    auto result = std::make_shared<std::promise<QString>>();
    std::future<QString> answer = result->get_future();
    PulseAudioCapture* capture = m_capture;
    QMetaObject::invokeMethod(capture, [capture, result] { result->set_value(capture->open()); }, Qt::QueuedConnection);
    QString why;
    if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
        why = QStringLiteral("the audio server did not answer");
    else
        why = answer.get();
    if (!why.isEmpty()) {
        stop();
        return fail(why);
    }
    return true;
}

void PulseAudioInput::stop()
{
    if (m_shared) {
        std::lock_guard<std::mutex> l(m_shared->mutex);
        m_shared->open = false;
        m_shared->handler = nullptr;
    }
    if (m_thread) {
        PulseAudioCapture* capture = m_capture;
        QMetaObject::invokeMethod(capture, [capture] {
            capture->close();
            delete capture;
            QThread::currentThread()->quit();
        }, Qt::QueuedConnection);
        // A wedged audio server must not wedge the caller; the thread is then left behind.
        if (m_thread->wait(3000))
            delete m_thread;
        m_thread = nullptr;
        m_capture = nullptr;
    }
}

bool PulseAudioInput::isRunning() const
{
    return m_shared && m_shared->open && !m_shared->failed;
}
