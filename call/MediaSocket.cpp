/*
 * Runs the call's WebSocket on the speaker's thread when direct playback is offered, otherwise on
 * the controller's. Each public request is passed as a closure to the socket's own thread, so the
 * connection, the playing flag and the held blocks are touched there alone and need no lock.
 * Incoming binary frames are parsed, then played or held if direct playback exists, and reported
 * by signal either way. A "clearAudio" text puts playback back on hold until the next
 * startPlaying().
 */
#include "call/MediaSocket.h"

#include "call/MediaFrame.h"

#include <QAbstractSocket>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <utility>

// Has three outcomes: malformed (both flags false), well formed but not playback (no audio), and
// playback with decoded PCM. An L16 payload of 5 bytes yields 4.
ReceivedMediaFrame readMediaFrame(const QByteArray &frame)
{
    ReceivedMediaFrame out;
    quint8 kind = 0;
    quint8 codec = 0;
    QByteArray payload;
    if (!parseMediaFrame(frame, &kind, &codec, &payload))
        return out;
    out.wellFormed = true;
    if (kind != MediaFrame::kKindPlayback)
        return out;
    out.playback = true;
    out.pcm16 = decodeMediaPayload(codec, payload);
    // Whole 16-bit samples only: an odd trailing byte of an L16 payload is dropped.
    if (out.pcm16.size() % 2 != 0)
        out.pcm16.chop(1);
    return out;
}

namespace {
bool isClearAudio(const QString &message)
{
    // A cheap text search spares other messages the JSON parse. The parse is still needed, because
    // the word may appear in a field other than "event".
    if (!message.contains(QLatin1String("clearAudio")))
        return false;
    const QJsonValue event = QJsonDocument::fromJson(message.toUtf8()).object().value(QLatin1String("event"));
    return event.isString() && event.toString() == QLatin1String("clearAudio");
}
} // namespace

// Direct playback needs both a context and a play function; with either missing the whole
// structure is dropped. The parent is left null in direct mode because Qt refuses to move an
// object that has a parent to another thread.
MediaSocket::MediaSocket(const CallAudioSink::DirectPlayback &direct, qint64 maxMessageSize, QObject *controller)
    : QObject(direct.context && direct.play ? nullptr : controller)
    , m_direct(direct.context && direct.play ? direct : CallAudioSink::DirectPlayback{})
    , m_maxMessageSize(maxMessageSize)
{
    if (!m_direct.context)
        return;
    // Lives on the speaker's media thread, and goes with it if it outlives
    // the controller.
    moveToThread(m_direct.context->thread());
    QPointer<QObject> context = m_direct.context;
    // Parent and child must share a thread, so the parent is set from the new thread. The QPointer
    // covers a context destroyed before this closure runs.
    onOwnThread([this, context] {
        if (context)
            setParent(context);
    });
}

template<typename Fn>
void MediaSocket::onOwnThread(Fn &&fn)
{
    // Runs at once on the socket's own thread, and in order after what was
    // asked before it from another.
    QMetaObject::invokeMethod(this, std::forward<Fn>(fn), Qt::AutoConnection);
}

void MediaSocket::open(const QUrl &url)
{
    onOwnThread([this, url] {
        // A close that ran earlier wins over this open. m_ws is never reset, so one MediaSocket
        // serves one connection, and a second open is ignored.
        if (m_closed || m_ws)
            return;
        // Created inside the closure so that the QWebSocket belongs to the same thread as its
        // parent.
        m_ws = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        m_ws->setMaxAllowedIncomingMessageSize(quint64(m_maxMessageSize));
        m_ws->setMaxAllowedIncomingFrameSize(quint64(m_maxMessageSize));
        connect(m_ws, &QWebSocket::connected, this, &MediaSocket::connected);
        connect(m_ws, &QWebSocket::textMessageReceived, this, &MediaSocket::onText);
        connect(m_ws, &QWebSocket::binaryMessageReceived, this, &MediaSocket::onBinary);
        connect(m_ws, &QWebSocket::disconnected, this, &MediaSocket::onDisconnected);
        connect(m_ws, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
                [this](QAbstractSocket::SocketError code) { emit errorOccurred(int(code), m_ws->errorString()); });
        m_ws->open(url);
    });
}

void MediaSocket::sendText(const QString &text, bool flush)
{
    onOwnThread([this, text, flush] {
        // Text sent before the connection is up, or after it ends, is dropped and not queued; the
        // caller should wait for connected().
        if (m_closed || !m_ws || m_ws->state() != QAbstractSocket::ConnectedState)
            return;
        m_ws->sendTextMessage(text);
        if (flush)
            m_ws->flush();
    });
}

void MediaSocket::sendBinary(const QByteArray &message)
{
    onOwnThread([this, message] {
        if (!m_closed && m_ws && m_ws->state() == QAbstractSocket::ConnectedState)
            m_ws->sendBinaryMessage(message);
    });
}

void MediaSocket::startPlaying()
{
    onOwnThread([this] {
        if (m_closed || !m_direct.play)
            return;
        m_playing = true;
        // Held blocks play in arrival order. No new frame can slip in between, as onBinary runs on
        // this same thread.
        const QList<QByteArray> held = std::exchange(m_held, {});
        for (const QByteArray &pcm16 : held)
            m_direct.play(pcm16);
    });
}

void MediaSocket::closeAndDelete(int deleteAfterMs)
{
    onOwnThread([this, deleteAfterMs] {
        m_closed = true;
        m_playing = false;
        m_held.clear();
        if (m_ws) {
            // Disconnecting before the close keeps its late signals from reaching the controller.
            // The delayed deletion leaves the event loop time to carry out the close.
            disconnect(m_ws, nullptr, this, nullptr);
            if (m_ws->state() == QAbstractSocket::ConnectedState || m_ws->state() == QAbstractSocket::ConnectingState)
                m_ws->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("client hangup"));
        }
        QTimer::singleShot(deleteAfterMs, this, &QObject::deleteLater);
    });
}

void MediaSocket::onBinary(const QByteArray &frame)
{
    ReceivedMediaFrame read = readMediaFrame(frame);
    const bool direct = read.playback && bool(m_direct.play);
    if (direct && !read.pcm16.isEmpty()) {
        if (m_playing) {
            m_direct.play(read.pcm16);
        } else {
            // Past 50 blocks the oldest goes: the 51st pushes out the first, so the newest audio
            // is what plays once the speaker opens.
            m_held.append(read.pcm16);
            if (m_held.size() > kMaxHeldBlocks)
                m_held.removeFirst();
        }
    }
    emit binaryMessageReceived(frame.size(), read.wellFormed, read.playback, read.pcm16, direct);
}

void MediaSocket::onText(const QString &message)
{
    // What the speaker holds is dropped by the controller's clear; audio
    // that comes after the bridge asked for it waits until that clear has
    // reached the speaker, so that it is not dropped with it.
    if (m_direct.play && isClearAudio(message)) {
        // Done before the signal, so that a startPlaying() made in response to it is not undone by
        // this reset.
        m_playing = false;
        m_held.clear();
    }
    emit textMessageReceived(message);
}

void MediaSocket::onDisconnected()
{
    emit disconnected(int(m_ws->closeCode()), m_ws->closeReason(), int(m_ws->error()), m_ws->errorString());
}
