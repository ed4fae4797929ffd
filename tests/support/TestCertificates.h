#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

// A certificate authority made for one test run, and a server certificate it
// signed for 127.0.0.1 (openssl command-line tool).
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
        auto run = [&](const QStringList &args) {
            if (!t.error.isEmpty())
                return;
            QProcess p;
            p.setWorkingDirectory(dir);
            p.start(QStringLiteral("openssl"), args);
            if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
                t.error = QStringLiteral("openssl %1: %2").arg(args.join(QLatin1Char(' ')),
                                                             QString::fromUtf8(p.readAllStandardError()));
        };
        QFile ext(dir + QStringLiteral("/server.ext"));
        if (!ext.open(QIODevice::WriteOnly))
            return t.error = QStringLiteral("cannot write server.ext"), t;
        ext.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
        ext.close();
        const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        run(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec
            + QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                          QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("1"),
                          QStringLiteral("-subj"), QStringLiteral("/CN=QuorbaDialer test CA")});
        run(QStringList{QStringLiteral("req")} + ec
            + QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                          QStringLiteral("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")});
        run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
             QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
             QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), QStringLiteral("server.pem"),
             QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-extfile"), QStringLiteral("server.ext")});
        if (!t.error.isEmpty())
            return t;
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
