#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// Whether host is an IP address of a private range: loopback, link-local,
// IPv6 unique-local, 10/8, 172.16/12, 192.168/16. Host names are never private.
bool isPrivateAddress(const QString &host);

struct AnswerPruning
{
    QString sdp;        // the SDP to apply
    QStringList notes;  // distinct notes of the dropped candidates, in line order
    int dropped = 0;    // candidate lines dropped (0 when the SDP came back unchanged)
    int kept = 0;       // examined candidates kept
    bool keptAllUnusable = false; // everything looked unusable, so nothing was dropped
};

// Removes answer candidates that cannot carry media from this computer:
// private host addresses, and server-reflexive candidates of a symmetric NAT
// (two or more ports on one public address) when the answer offers a public relay.
AnswerPruning pruneAnswerCandidatesDetailed(const QString &sdp);
// The same, writing its one info line; returns the SDP to apply.
QString pruneAnswerCandidates(const QString &sdp);

// The answer's lines worth a log line ("a=candidate", "c=", "a=setup", "a=fingerprint"), trimmed.
QStringList answerLogLines(const QString &sdp);

// The DTLS fingerprint that applies to the bundled transport: the first media
// section's own, else the session-level one. algorithm comes back lower case
// ("sha-256"); the digest as lower-case hex without colons. False when none.
bool sdpFingerprint(const QString &sdp, QString *algorithm, QByteArray *hexDigest);

// The digest (lower-case hex) of the first certificate of a PEM text with the
// named algorithm; empty when the PEM holds no certificate or the algorithm is unknown.
QByteArray certificateDigest(const QByteArray &pem, const QString &algorithm);

// The offer POST body: call_id, type "offer", sdp, then each extra whose text
// is non-empty (an extra with one of the three names replaces it).
QByteArray buildOfferRequest(const QString &callId, const QString &sdp, const QVariantMap &extras);

// "signalling failed: <network error>[ (HTTP <status>)][ — <bridge error>]"
QString signallingFailedText(const QString &networkError, int httpStatus, const QString &bridgeError);
