/*
 * Prepares the offer request and examines the SDP answer that comes back. Candidate pruning reads
 * the answer line by line, decides which candidates are worth trying and returns the text to
 * apply. The fingerprint and certificate functions produce digests in the same form, lower-case
 * hex without colons, so the two can be compared directly. The functions keep no state between
 * calls; the only side effect is pruneAnswerCandidates writing to the log.
 */
#include "call/webrtc/WebRtcSignalling.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

bool isPrivateAddress(const QString &host)
{
    QHostAddress a;
    if (!a.setAddress(host))
        return false;
    bool mapped = false;
    const quint32 v4 = a.toIPv4Address(&mapped);
    // An IPv4 address wrapped in IPv6 is unwrapped here, otherwise it would take the IPv6 branch
    // below and miss the IPv4 ranges. For a plain IPv4 address the assignment changes nothing.
    if (mapped)
        a = QHostAddress(v4);
    if (a.isLoopback() || a.isLinkLocal())
        return true;
    if (a.protocol() == QAbstractSocket::IPv6Protocol)
        return a.isUniqueLocalUnicast();
    static const QList<QPair<QHostAddress, int>> ranges = {
        QHostAddress::parseSubnet(QStringLiteral("10.0.0.0/8")),
        QHostAddress::parseSubnet(QStringLiteral("172.16.0.0/12")),
        QHostAddress::parseSubnet(QStringLiteral("192.168.0.0/16")),
    };
    for (const auto &r : ranges) {
        if (a.isInSubnet(r))
            return true;
    }
    return false;
}

namespace {
// The parts of one SDP line that pruning looks at. With examined false the other fields are empty
// and the line passes through uncounted.
struct CandidateFields
{
    bool examined = false;
    QString address;
    QString port;
    QString type;
};

CandidateFields candidateFields(const QString &line)
{
    CandidateFields f;
    const QString t = line.trimmed();
    if (!t.startsWith(QLatin1String("a=candidate")))
        return f;
    // The space-separated order is foundation, component, transport, priority, address, port, the
    // word "typ" and the type, hence indexes 4, 5 and 7. A shorter line stays unexamined.
    const QStringList fields = t.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (fields.size() < 8)
        return f;
    f.examined = true;
    f.address = fields.at(4);
    f.port = fields.at(5);
    f.type = fields.at(7);
    return f;
}
} // namespace

// Works in two passes, because whether a server-reflexive line is dropped depends on relay lines
// and other ports that may come after it. fields holds one entry per line, so both passes share
// the same index. Splitting and joining on the newline alone keeps any carriage return in place.
AnswerPruning pruneAnswerCandidatesDetailed(const QString &sdp)
{
    AnswerPruning r;
    r.sdp = sdp;
    const QStringList lines = sdp.split(QLatin1Char('\n'));
    QList<CandidateFields> fields;
    fields.reserve(lines.size());
    QHash<QString, QSet<QString>> srflxPorts;
    bool publicRelay = false;
    for (const QString &line : lines) {
        const CandidateFields f = candidateFields(line);
        fields.append(f);
        if (!f.examined || isPrivateAddress(f.address))
            continue;
        if (f.type == QLatin1String("srflx"))
            srflxPorts[f.address].insert(f.port);
        else if (f.type == QLatin1String("relay"))
            publicRelay = true;
    }
    QSet<QString> symmetric;
    // Without a public relay the reflexive candidates may be the last path left, so none are
    // marked. The ports form a set: 40001 and 40002 on one address mark it, while 40001 listed
    // twice does not.
    if (publicRelay) {
        for (auto it = srflxPorts.cbegin(); it != srflxPorts.cend(); ++it) {
            if (it.value().size() >= 2)
                symmetric.insert(it.key());
        }
    }

    QStringList out;
    QStringList notes;
    int dropped = 0;
    int kept = 0;
    for (int i = 0; i < lines.size(); ++i) {
        const CandidateFields &f = fields.at(i);
        if (f.examined) {
            if (isPrivateAddress(f.address)) {
                notes << f.address + QStringLiteral(" (private host)");
                ++dropped;
                continue;
            }
            if (f.type == QLatin1String("srflx") && symmetric.contains(f.address)) {
                notes << f.address + QStringLiteral(" (symmetric-NAT srflx)");
                ++dropped;
                continue;
            }
            ++kept;
        }
        out << lines.at(i);
    }
    r.kept = kept;
    // This test precedes the one for kept, so an answer without candidates is not reported as
    // unusable. In both early returns r.sdp is still the original text and r.dropped is 0, even if
    // lines were counted as dropped.
    if (dropped == 0)
        return r;
    if (kept == 0) {
        r.keptAllUnusable = true;
        return r;
    }
    notes.removeDuplicates();
    r.notes = notes;
    r.dropped = dropped;
    r.sdp = out.join(QLatin1Char('\n'));
    return r;
}

QString pruneAnswerCandidates(const QString &sdp)
{
    const AnswerPruning r = pruneAnswerCandidatesDetailed(sdp);
    if (r.keptAllUnusable) {
        qInfo().noquote() << "[webrtc] every answer candidate looks unusable — keeping them all;"
                          << "this is a LAN peer or a server with no public path";
    } else if (r.dropped > 0) {
        qInfo().noquote() << "[webrtc] pruned" << r.notes.size()
                          << "dead answer candidate(s):" << r.notes.join(QStringLiteral(", ")) << "|" << r.kept
                          << "kept";
    }
    return r.sdp;
}

QStringList answerLogLines(const QString &sdp)
{
    QStringList out;
    for (const QString &raw : sdp.split(QLatin1Char('\n'))) {
        // Trimming also removes the carriage return that SDP line endings leave after the split.
        const QString l = raw.trimmed();
        if (l.startsWith(QLatin1String("a=candidate")) || l.startsWith(QLatin1String("c="))
            || l.startsWith(QLatin1String("a=setup")) || l.startsWith(QLatin1String("a=fingerprint")))
            out << l;
    }
    return out;
}

bool sdpFingerprint(const QString &sdp, QString *algorithm, QByteArray *hexDigest)
{
    QString session;
    QString firstMedia;
    int mediaIndex = 0; // 0 = session level, 1 = first media section, 2 = later
    for (const QString &raw : sdp.split(QLatin1Char('\n'))) {
        const QString l = raw.trimmed();
        if (l.startsWith(QLatin1String("m="))) {
            ++mediaIndex;
            continue;
        }
        if (!l.startsWith(QLatin1String("a=fingerprint:")))
            continue;
        // The first fingerprint at each level wins, and those of later media sections are ignored.
        // 14 is the length of "a=fingerprint:".
        if (mediaIndex == 0 && session.isEmpty())
            session = l.mid(14);
        else if (mediaIndex == 1 && firstMedia.isEmpty())
            firstMedia = l.mid(14);
    }
    const QString value = (firstMedia.isEmpty() ? session : firstMedia).trimmed();
    const QStringList parts = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 2)
        return false;
    // "SHA-256 AB:CD" comes out as "sha-256" and "abcd". Either output pointer may be null, and
    // neither target is written when the function fails.
    QByteArray hex = parts.at(1).toLatin1().toLower();
    hex.replace(':', QByteArray());
    if (hex.isEmpty())
        return false;
    if (algorithm)
        *algorithm = parts.at(0).toLower();
    if (hexDigest)
        *hexDigest = hex;
    return true;
}

QByteArray certificateDigest(const QByteArray &pem, const QString &algorithm)
{
    static const QByteArray begin("-----BEGIN CERTIFICATE-----");
    static const QByteArray end("-----END CERTIFICATE-----");
    const int b = pem.indexOf(begin);
    if (b < 0)
        return QByteArray();
    const int e = pem.indexOf(end, b + begin.size());
    if (e < 0)
        return QByteArray();
    // The line breaks are stripped and the Base64 decoded because a certificate fingerprint is
    // taken over the DER bytes, not over the PEM text.
    const QByteArray der = QByteArray::fromBase64(pem.mid(b + begin.size(), e - b - begin.size()).simplified().replace(' ', ""));
    if (der.isEmpty())
        return QByteArray();
    QCryptographicHash::Algorithm alg;
    // The names are matched in lower case, the form in which sdpFingerprint returns them;
    // "SHA-256" would give an empty result.
    if (algorithm == QLatin1String("sha-1"))
        alg = QCryptographicHash::Sha1;
    else if (algorithm == QLatin1String("sha-224"))
        alg = QCryptographicHash::Sha224;
    else if (algorithm == QLatin1String("sha-256"))
        alg = QCryptographicHash::Sha256;
    else if (algorithm == QLatin1String("sha-384"))
        alg = QCryptographicHash::Sha384;
    else if (algorithm == QLatin1String("sha-512"))
        alg = QCryptographicHash::Sha512;
    else
        return QByteArray();
    return QCryptographicHash::hash(der, alg).toHex();
}

QByteArray buildOfferRequest(const QString &callId, const QString &sdp, const QVariantMap &extras)
{
    QJsonObject o;
    o.insert(QStringLiteral("call_id"), callId);
    o.insert(QStringLiteral("type"), QStringLiteral("offer"));
    o.insert(QStringLiteral("sdp"), sdp);
    // Extras go in last, so they can replace the three base fields but not blank them, as empty
    // text is skipped. Values are sent as JSON strings: the number 5 becomes "5". A value with no
    // text form, such as a map, is left out.
    for (auto it = extras.cbegin(); it != extras.cend(); ++it) {
        const QString text = it.value().toString();
        if (!text.isEmpty())
            o.insert(it.key(), text);
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QString signallingFailedText(const QString &networkError, int httpStatus, const QString &bridgeError)
{
    // The outside texts are appended rather than passed through arg, so a percent sign in them is
    // not taken for a marker. A status of 0 or less leaves out the HTTP part.
    QString s = QStringLiteral("signalling failed: ") + networkError;
    if (httpStatus > 0)
        s += QStringLiteral(" (HTTP %1)").arg(httpStatus);
    if (!bridgeError.isEmpty())
        s += QStringLiteral(" — ") + bridgeError;
    return s;
}
