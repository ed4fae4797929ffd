/*
 * Adds the certificates of a PEM file to the process-wide TLS defaults; an empty name, an
 * unreadable file or one without certificates changes nothing and returns 0.
 */
#include "core/ExtraTrust.h"

#include <QDebug>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>

int trustExtraCertificateAuthorities(const QString &pemFile)
{
    if (pemFile.isEmpty())
        return 0;
    QFile f(pemFile);
    if (!f.open(QIODevice::ReadOnly)) {
        qWarning() << "[App] QUORBAVINTH_CA_FILE cannot be read:" << pemFile;
        return 0;
    }
    const QList<QSslCertificate> certs = QSslCertificate::fromData(f.read(1 << 20), QSsl::Pem);
    if (certs.isEmpty()) {
        qWarning() << "[App] QUORBAVINTH_CA_FILE holds no certificate:" << pemFile;
        return 0;
    }
    // Extends a copy of the current defaults, so the authorities already trusted remain. At most
    // the file's first 1,048,576 bytes were read.
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.addCaCertificates(certs);
    QSslConfiguration::setDefaultConfiguration(c);
    qWarning() << "[App] also trusting" << certs.size() << "certificate authority(ies) from QUORBAVINTH_CA_FILE";
    return int(certs.size());
}
