#pragma once

// A TURN server on 127.0.0.1 that speaks just enough of RFC 5766 for the ICE
// agent to gather a relay candidate from it, and can be slow or never grant
// the allocation. It relays nothing: a call still connects over its host
// candidates, and the relay candidate only shows in the offer.
//
// An Allocate without credentials is answered "401 Unauthorized" with a realm
// and a nonce; one carrying the long-term credential (MESSAGE-INTEGRITY keyed
// with MD5(user:realm:password)) is granted a relayed address. Every other
// request (refresh, permission, channel bind, data) is ignored. A request the
// agent sends again (same transaction id) is answered once.

#include <QByteArray>
#include <QCryptographicHash>
#include <QHostAddress>
#include <QMessageAuthenticationCode>
#include <QNetworkDatagram>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUdpSocket>
#include <QtEndian>

class FakeTurnServer
{
public:
    enum class Mode {
        Answering, // challenges, then grants the allocation
        Silent,    // answers nothing
        Stalling,  // answers every request with a fresh nonce ("438 Stale Nonce"):
                   // the allocation never completes and the agent keeps asking
    };

    static constexpr quint32 kCookie = 0x2112A442;

    bool listen()
    {
        if (!m_socket.bind(QHostAddress::LocalHost, 0))
            return false;
        QObject::connect(&m_socket, &QUdpSocket::readyRead, &m_socket, [this] { read(); });
        return true;
    }

    quint16 port() const { return m_socket.localPort(); }
    QString user() const { return QStringLiteral("agent7"); }
    QString password() const { return QStringLiteral("s3cret:pass"); }
    // The bridge's ICE-server entry for this server.
    QString url() const { return QStringLiteral("turn:127.0.0.1:%1?transport=udp").arg(port()); }

    void setMode(Mode mode) { m_mode = mode; }
    // Every answer leaves this long after the request that it answers.
    void setReplyDelayMs(int ms) { m_replyDelayMs = ms; }

    int requests() const { return m_requests; }         // distinct Allocate requests
    int allocations() const { return m_allocations; }   // allocations granted
    int badCredentials() const { return m_badCredentials; }

private:
    static constexpr quint16 kAllocate = 0x0003;
    static constexpr quint16 kAllocateSuccess = 0x0103;
    static constexpr quint16 kAllocateError = 0x0113;
    static constexpr quint16 kUsername = 0x0006;
    static constexpr quint16 kMessageIntegrity = 0x0008;
    static constexpr quint16 kErrorCode = 0x0009;
    static constexpr quint16 kLifetime = 0x000D;
    static constexpr quint16 kRealm = 0x0014;
    static constexpr quint16 kNonce = 0x0015;
    static constexpr quint16 kXorRelayedAddress = 0x0016;
    static constexpr quint16 kXorMappedAddress = 0x0020;

    QByteArray realm() const { return QByteArrayLiteral("quorba.test"); }

    static void appendAttribute(QByteArray &m, quint16 type, const QByteArray &value)
    {
        char head[4];
        qToBigEndian<quint16>(type, head);
        qToBigEndian<quint16>(quint16(value.size()), head + 2);
        m.append(head, 4);
        m.append(value);
        m.append(QByteArray((4 - value.size() % 4) % 4, '\0'));
        qToBigEndian<quint16>(quint16(m.size() - 20), m.data() + 2);
    }

    static QByteArray xorAddress(const QHostAddress &address, quint16 port)
    {
        QByteArray v(8, '\0');
        v[1] = 0x01; // IPv4
        qToBigEndian<quint16>(port ^ quint16(kCookie >> 16), v.data() + 2);
        qToBigEndian<quint32>(address.toIPv4Address() ^ kCookie, v.data() + 4);
        return v;
    }

    static QByteArray header(quint16 type, const QByteArray &transaction)
    {
        QByteArray m(20, '\0');
        qToBigEndian<quint16>(type, m.data());
        qToBigEndian<quint32>(kCookie, m.data() + 4);
        m.replace(8, 12, transaction);
        return m;
    }

    // Attribute value by type, and where the attribute starts; null when absent.
    static QByteArray attribute(const QByteArray &m, quint16 wanted, int *at = nullptr)
    {
        int pos = 20;
        while (pos + 4 <= m.size()) {
            const quint16 type = qFromBigEndian<quint16>(m.constData() + pos);
            const quint16 length = qFromBigEndian<quint16>(m.constData() + pos + 2);
            if (pos + 4 + length > m.size())
                break;
            if (type == wanted) {
                if (at)
                    *at = pos;
                return m.mid(pos + 4, length);
            }
            pos += 4 + length + (4 - length % 4) % 4;
        }
        return QByteArray();
    }

    QByteArray key(const QByteArray &username) const
    {
        return QCryptographicHash::hash(username + ':' + realm() + ':' + password().toUtf8(), QCryptographicHash::Md5);
    }

    // HMAC-SHA1 over the message up to an integrity attribute at `at`, with
    // the length field counting up to that attribute's end.
    static QByteArray integrity(QByteArray m, int at, const QByteArray &key)
    {
        m.truncate(at);
        qToBigEndian<quint16>(quint16(at - 20 + 24), m.data() + 2);
        return QMessageAuthenticationCode::hash(m, key, QCryptographicHash::Sha1);
    }

    void sign(QByteArray &m, const QByteArray &key) const
    {
        const int at = m.size();
        appendAttribute(m, kMessageIntegrity, QByteArray(20, '\0'));
        m.replace(at + 4, 20, integrity(m, at, key));
    }

    QByteArray challenge(const QByteArray &transaction, int code)
    {
        QByteArray m = header(kAllocateError, transaction);
        QByteArray error(4, '\0');
        error[2] = char(code / 100);
        error[3] = char(code % 100);
        error += code == 401 ? QByteArrayLiteral("Unauthorized") : QByteArrayLiteral("Stale Nonce");
        appendAttribute(m, kErrorCode, error);
        appendAttribute(m, kRealm, realm());
        appendAttribute(m, kNonce, QByteArrayLiteral("nonce-") + QByteArray::number(++m_nonces));
        return m;
    }

    void read()
    {
        while (m_socket.hasPendingDatagrams()) {
            const QNetworkDatagram d = m_socket.receiveDatagram();
            const QByteArray m = d.data();
            if (m.size() < 20 || qFromBigEndian<quint16>(m.constData()) != kAllocate
                || qFromBigEndian<quint32>(m.constData() + 4) != kCookie)
                continue;
            const QByteArray transaction = m.mid(8, 12);
            if (m_seen.contains(transaction)) // sent again while the answer is on its way
                continue;
            m_seen.insert(transaction);
            ++m_requests;
            if (m_mode == Mode::Silent)
                continue;
            const QByteArray reply = answer(m, transaction, d.senderAddress(), quint16(d.senderPort()));
            const QHostAddress to = d.senderAddress();
            const quint16 port = quint16(d.senderPort());
            QTimer::singleShot(m_replyDelayMs, &m_socket, [this, reply, to, port] { m_socket.writeDatagram(reply, to, port); });
        }
    }

    QByteArray answer(const QByteArray &m, const QByteArray &transaction, const QHostAddress &from, quint16 port)
    {
        int at = -1;
        const QByteArray mac = attribute(m, kMessageIntegrity, &at);
        if (mac.isEmpty())
            return challenge(transaction, 401);
        const QByteArray username = attribute(m, kUsername);
        if (username != user().toUtf8() || integrity(m, at, key(username)) != mac) {
            ++m_badCredentials;
            return challenge(transaction, 401);
        }
        if (m_mode == Mode::Stalling)
            return challenge(transaction, 438);
        ++m_allocations;
        QByteArray reply = header(kAllocateSuccess, transaction);
        appendAttribute(reply, kXorRelayedAddress, xorAddress(QHostAddress::LocalHost, quint16(50000 + m_allocations)));
        appendAttribute(reply, kXorMappedAddress, xorAddress(from, port));
        QByteArray lifetime(4, '\0');
        qToBigEndian<quint32>(600, lifetime.data());
        appendAttribute(reply, kLifetime, lifetime);
        sign(reply, key(username));
        return reply;
    }

    QUdpSocket m_socket;
    Mode m_mode = Mode::Answering;
    int m_replyDelayMs = 0;
    QSet<QByteArray> m_seen;
    int m_requests = 0;
    int m_allocations = 0;
    int m_badCredentials = 0;
    int m_nonces = 0;
};
