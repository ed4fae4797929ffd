#pragma once

#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QString>

// A TLS server on 127.0.0.1 whose certificate (for IP 127.0.0.1) expired on
// 1 January 2001; its issuer is a test root valid until 2100. With that root
// trusted (trustRoot()), the one fault a client finds is the expiry, so a
// request to it fails before any HTTP with the TLS text "The certificate has
// expired". It never answers at the HTTP level.
class ExpiredTlsServer
{
public:
    static QString fixture(const char *name)
    {
        return QStringLiteral(QUORBA_SOURCE_DIR "/tests/support/") + QString::fromLatin1(name);
    }
    static QSslCertificate load(const char *name)
    {
        QFile f(fixture(name));
        return f.open(QIODevice::ReadOnly) ? QSslCertificate(f.readAll(), QSsl::Pem) : QSslCertificate();
    }
    static QSslCertificate certificate() { return load("expired-cert.pem"); }
    // Makes the test root trusted for every later TLS connection of this process.
    static void trustRoot()
    {
        QSslConfiguration c = QSslConfiguration::defaultConfiguration();
        c.addCaCertificate(load("expired-cert-root.pem"));
        QSslConfiguration::setDefaultConfiguration(c);
    }

    bool listen()
    {
        QFile k(fixture("expired-key.pem"));
        if (!k.open(QIODevice::ReadOnly))
            return false;
        QSslConfiguration c = QSslConfiguration::defaultConfiguration();
        c.setLocalCertificateChain({certificate(), load("expired-cert-root.pem")});
        c.setPrivateKey(QSslKey(k.readAll(), QSsl::Ec, QSsl::Pem));
        if (c.localCertificate().isNull() || c.privateKey().isNull())
            return false;
        m_server.setSslConfiguration(c);
        return m_server.listen(QHostAddress::LocalHost, 0);
    }
    QString url(const QString &path) const
    {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }

private:
    QSslServer m_server;
};
