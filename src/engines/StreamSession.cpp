/*
 * Runs one streaming-recognition utterance at a time: microphone buffers go to a
 * StreamSessionCapture, while a StreamSessionSocket living on its own thread talks to the service.
 * Each start makes a StreamUtterance with a fresh id and drops the previous one; finish, cancel
 * and the utterance's end all stop capture. Every call to the socket is queued onto its thread and
 * carries the utterance or its id.
 */
#include "StreamSession.h"

#include "ServiceConfig.h"
#include "StreamSessionCapture.h"
#include "StreamSessionSocket.h"
#include "WavWriter.h"
#include "core/Dispatch.h"
#include "core/Log.h"
#include "platform/Platform.h"

StreamSession::StreamSession(AudioInput* input)
    : m_fixedInput(input)
{
    m_thread.setObjectName(QStringLiteral("TaviStreamSocket"));
    // The socket lives on m_thread, so each later call to it goes through invokeMethod; the
    // capture receives the same pointer.
    m_socket = new StreamSessionSocket;
    m_socket->moveToThread(&m_thread);
    m_capture = std::make_shared<StreamSessionCapture>(m_socket);
    m_thread.start();
}

StreamSession::~StreamSession()
{
    if (m_current)
        m_current->dropped = true;
    stopCapture();
    StreamSessionSocket* socket = std::exchange(m_socket, nullptr);
    // The socket is shut down and deleted on its own thread and the blocking call waits for that,
    // so the destructor must not run on m_thread itself.
    QMetaObject::invokeMethod(socket, [socket] {
        socket->shutdown();
        delete socket;
    }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

QString StreamSession::wsURL(const QString& baseURL, const QString& token)
{
    const QString host = ServiceConfig::hostOf(baseURL);
    // Everything but the unreserved characters is escaped, so '+', '&' and '=' in a
    // token reach the server as themselves.
    return QStringLiteral("wss://") + host + QStringLiteral("/stream/ws?token=") + QString::fromLatin1(QUrl::toPercentEncoding(token));
}

QString StreamSession::wsURL()
{
    return wsURL(ServiceConfig::baseURL(), ServiceConfig::token());
}

std::optional<QUrl> StreamSession::socketURL(const QString& text)
{
    // The host part is taken as it stands; anything in it that would move the path,
    // query or credentials makes the URL unusable rather than pointing elsewhere.
    const qsizetype hostStart = text.indexOf(QLatin1String("://")) + 3;
    const qsizetype hostEnd = text.indexOf(QLatin1String("/stream/ws?token="), hostStart);
    if (hostStart < 3 || hostEnd <= hostStart)
        return std::nullopt;
    for (qsizetype i = hostStart; i < hostEnd; ++i) {
        const QChar c = text.at(i);
        if (c.isSpace() || c.category() == QChar::Other_Control || QStringLiteral("?#@\\/").contains(c))
            return std::nullopt;
    }
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || url.path() != QLatin1String("/stream/ws"))
        return std::nullopt;
    return url;
}

void StreamSession::start(Callbacks callbacks)
{
    if (m_current)
        m_current->dropped = true;
    stopCapture();

    auto u = std::make_shared<StreamUtterance>();
    u->id = ++m_nextId;
    u->callbacks = std::move(callbacks);
    std::weak_ptr<StreamSessionCapture> weakCapture = m_capture;
    // Once the server side is over (closing record or a broken socket) the microphone
    // has nothing left to feed; it must not stay open behind the user's back.
    u->onEnded = [this, weakCapture, id = u->id] {
        // The weak lock shows the session still exists before this is used, and the id check keeps
        // an older utterance's end from stopping a newer capture.
        if (weakCapture.lock() && m_current && m_current->id == id)
            stopCapture();
    };
    m_current = u;
    m_capture->begin(u);

    const QString text = wsURL();
    const std::optional<QUrl> url = socketURL(text);
    // The capture is ended and onFail posted to the main thread instead of opening a socket; the
    // callback is skipped if the utterance was dropped by then.
    if (!url) {
        m_capture->end();
        Log::i(QStringLiteral("STREAM 服务地址无效,无法连接: ") + ServiceConfig::baseURL());
        onMain([u] {
            if (!u->dropped && u->callbacks.onFail)
                u->callbacks.onFail();
        });
        return;
    }
    QMetaObject::invokeMethod(m_socket, [s = m_socket, u, url = *url] { s->open(u, url); }, Qt::QueuedConnection);

    AudioInput* input = m_fixedInput ? m_fixedInput : &Platform::get().audioInput();
    std::weak_ptr<StreamSessionCapture> weak = m_capture;
    QString error;
    // m_input is set before start so stopCapture can stop it; on failure it is cleared and the
    // error is only logged, with no callback to the caller.
    m_input = input;
    if (!input->start([weak](const AudioInput::Buffer& b) {
            if (auto c = weak.lock())
                c->handle(b);
        }, &error, [](const QString& why) { Log::i(QStringLiteral("STREAM 麦克风出错: ") + why); })) {
        m_input = nullptr;
        Log::i(QStringLiteral("stream engine.start 失败: ") + error);
    }
}

void StreamSession::finish()
{
    stopCapture();
    // With no current utterance only the capture stops and no final request is sent.
    if (m_current)
        QMetaObject::invokeMethod(m_socket, [s = m_socket, id = m_current->id] { s->sendFinal(id); }, Qt::QueuedConnection);
}

void StreamSession::cancel()
{
    if (!m_current)
        return;
    m_current->done = true;
    m_current->dropped = true;
    stopCapture();
    QMetaObject::invokeMethod(m_socket, [s = m_socket, id = m_current->id] { s->cancel(id); }, Qt::QueuedConnection);
}

void StreamSession::setTimeouts(int openMs, int doneMs)
{
    QMetaObject::invokeMethod(m_socket, [s = m_socket, openMs, doneMs] { s->setTimeouts(openMs, doneMs); }, Qt::QueuedConnection);
}

float StreamSession::level() const
{
    return m_capture->level();
}

std::optional<QByteArray> StreamSession::bufferedWav() const
{
    const QByteArray pcm = m_capture->pcm();
    if (pcm.size() < kMinWavPcmBytes)
        return std::nullopt;
    return WavWriter::wrap(pcm);
}

void StreamSession::stopCapture()
{
    // The device first, so its last buffers still count; then nothing more is taken.
    if (AudioInput* input = std::exchange(m_input, nullptr))
        input->stop();
    m_capture->end();
}
