#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

// A certificate authority made for one test run, and a server certificate it
// signed for 127.0.0.1 (scripts/make-test-tls, which the demo and the
// interface tests use too).
namespace quorbatest {
struct TestCertificates
{
    QSslCertificate ca;
    QSslCertificate server;
    QSslKey serverKey;
    QString error;

    bool isValid() const { return error.isEmpty() && !ca.isNull() && !server.isNull() && !serverKey.isNull(); }

    // The server side of a TLS listener with this certificate.
    QSslConfiguration serverConfiguration() const
    {
        QSslConfiguration c = QSslConfiguration::defaultConfiguration();
        c.setLocalCertificate(server);
        c.setPrivateKey(serverKey);
        c.setPeerVerifyMode(QSslSocket::VerifyNone);
        return c;
    }

    // Makes every later TLS client of this process trust the test authority.
    void trustInThisProcess() const
    {
        QSslConfiguration c = QSslConfiguration::defaultConfiguration();
        c.addCaCertificate(ca);
        QSslConfiguration::setDefaultConfiguration(c);
    }

    static TestCertificates make(const QString &dir)
    {
        TestCertificates t;
        QProcess p;
        p.start(QStringLiteral(QUORBA_SOURCE_DIR "/scripts/make-test-tls"), {dir, QStringLiteral("1")});
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            const QString said = QString::fromUtf8(p.readAllStandardError()).trimmed();
            t.error = QStringLiteral("make-test-tls: ") + (said.isEmpty() ? p.errorString() : said);
            return t;
        }
        auto read = [&dir](const char *name) {
            QFile f(dir + QLatin1Char('/') + QLatin1String(name));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        t.ca = QSslCertificate(read("ca.pem"));
        t.server = QSslCertificate(read("server.pem"));
        t.serverKey = QSslKey(read("server.key"), QSsl::Ec);
        if (!t.isValid())
            t.error = QStringLiteral("the generated certificates do not load");
        return t;
    }
};
} // namespace quorbatest
