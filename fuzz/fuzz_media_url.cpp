// The media URLs of a call: an outbound URL from the create-call reply
// normalised and given its wire items, the wire rate read from it, and the
// inbound URL built from a call id and a language the notification brought.
#include "call/CallController.h"
#include "core/Endpoints.h"
#include "fuzz/FuzzCommon.h"

#include <QUrl>
#include <QUrlQuery>

namespace {

using Items = QList<QPair<QString, QString>>;

// The query's items; empty ones ("&&") are no items and vanish on rewriting.
Items itemsOf(const QString &url)
{
    Items items = QUrlQuery(QUrl(url, QUrl::TolerantMode)).queryItems(QUrl::FullyDecoded);
    items.removeIf([](const QPair<QString, QString> &item) { return item.first.isEmpty() && item.second.isEmpty(); });
    return items;
}

// Takes the list by value, so the caller's items stay as they were.
Items without(Items items, const QStringList &keys)
{
    items.removeIf([&keys](const QPair<QString, QString> &item) { return keys.contains(item.first); });
    return items;
}

int countOf(const Items &items, const QString &key)
{
    int n = 0;
    for (const auto &item : items)
        n += item.first == key ? 1 : 0;
    return n;
}

// The size test comes first because the start index below would be negative for a list shorter
// than the tail.
bool endsWith(const Items &items, const Items &tail)
{
    if (items.size() < tail.size())
        return false;
    return items.mid(items.size() - tail.size()) == tail;
}

bool knownRate(int rate)
{
    return rate == 8000 || rate == 16000 || rate == 24000 || rate == 32000 || rate == 48000;
}

// Works out the expected rate separately and compares. A sampleRate of 16000 must give 16000,
// while 44100, a missing value or plain text must give 24000.
void checkWireRate(const QString &url)
{
    const int rate = CallController::wireRateFromUrl(url);
    FUZZ_CHECK(knownRate(rate), "the wire rate is one the audio path supports");
    const QString given = QUrlQuery(QUrl(url, QUrl::TolerantMode)).queryItemValue(QStringLiteral("sampleRate"),
                                                                                   QUrl::FullyDecoded);
    bool ok = false;
    // Base 10 is fixed, so a hexadecimal spelling such as 0x1F40 counts as unreadable and not as
    // 8000.
    const int asked = given.toInt(&ok, 10);
    if (ok && knownRate(asked))
        FUZZ_CHECK(rate == asked, "a supported sampleRate is the wire rate");
    else
        FUZZ_CHECK(rate == 24000, "anything else reads as 24000");
}

// Checks both URL rewriters against the query items they should leave. The wire rate is tested
// before the validity test, so it is also covered for text that does not parse as a URL.
void checkOutbound(const QString &url, bool hasAgent)
{
    const QStringList ours{QStringLiteral("role"), QStringLiteral("transcriptionLanguage"), QStringLiteral("wire"),
                           QStringLiteral("codec")};
    const QString normal = CallController::normalizeMediaUrl(url, hasAgent);
    checkWireRate(normal);
    checkWireRate(CallController::addWireParams(url));
    checkWireRate(url);
    // Text that is no URL at all (the parser gives up on it) has no query to
    // keep; such a URL fails when the socket opens it.
    if (!QUrl(url, QUrl::TolerantMode).isValid())
        return;
    const Items items = itemsOf(normal);
    // The language depends on whether the call has an agent: en with one, hi without.
    const Items tail{{QStringLiteral("role"), QStringLiteral("human")},
                     {QStringLiteral("transcriptionLanguage"), hasAgent ? QStringLiteral("en") : QStringLiteral("hi")},
                     {QStringLiteral("wire"), QStringLiteral("bin")},
                     {QStringLiteral("codec"), QStringLiteral("ulaw")}};
    FUZZ_CHECK(endsWith(items, tail), "role, language, wire and codec close the query in that order");
    for (const QString &key : ours)
        FUZZ_CHECK(countOf(items, key) == 1, "each of the program's items appears once");
    FUZZ_CHECK(CallController::normalizeMediaUrl(normal, hasAgent) == normal, "normalising twice changes nothing");
    // The size stays equal only if the old language item is replaced and not joined by a second
    // one.
    FUZZ_CHECK(itemsOf(CallController::normalizeMediaUrl(normal, !hasAgent)).size() == items.size(),
               "normalising again for the other language adds no item");
    checkWireRate(normal);

    const QString wired = CallController::addWireParams(url);
    const Items before = itemsOf(url);
    const Items after = itemsOf(wired);
    // Skips role and language, which this function does not add, and leaves wire and codec.
    FUZZ_CHECK(endsWith(after, tail.mid(2)), "wire and codec close the query");
    FUZZ_CHECK(countOf(after, QStringLiteral("wire")) == 1 && countOf(after, QStringLiteral("codec")) == 1,
               "wire and codec appear once");
    // Both sides drop wire and codec, because the input may already carry them with other values
    // or in other places.
    FUZZ_CHECK(without(after, {QStringLiteral("wire"), QStringLiteral("codec")})
                   == without(before, {QStringLiteral("wire"), QStringLiteral("codec")}),
               "the other items keep their values and places");
    FUZZ_CHECK(CallController::addWireParams(wired) == wired, "adding the wire items twice changes nothing");
    checkWireRate(url);
    checkWireRate(wired);
}

// Any call id and language must survive as plain query values. An id such as a&b#c has to come
// back as one item, without starting a new item or a fragment.
void checkInbound(const QString &callId, const QString &lang)
{
    const QString url = CallController::inboundMediaUrl(callId, lang);
    const QUrl parsed(url, QUrl::StrictMode);
    FUZZ_CHECK(parsed.isValid(), "the inbound URL is a valid URL");
    FUZZ_CHECK(parsed.scheme() == QLatin1String("wss") || parsed.scheme() == QLatin1String("ws"),
               "the inbound URL is a WebSocket URL");
    FUZZ_CHECK(parsed.path() == QLatin1String("/ws"), "the path stays /ws whatever the call id");
    FUZZ_CHECK(parsed.fragment().isEmpty() && !parsed.hasFragment(), "no value opens a fragment");
    // The list is compared whole, so an extra, missing or reordered item fails too. An empty
    // language is expected to become hi.
    const Items expected{{QStringLiteral("callId"), callId},
                         {QStringLiteral("sampleRate"), QStringLiteral("8000")},
                         {QStringLiteral("role"), QStringLiteral("human")},
                         {QStringLiteral("transcriptionLanguage"), lang.isEmpty() ? QStringLiteral("hi") : lang}};
    FUZZ_CHECK(QUrlQuery(parsed).queryItems(QUrl::FullyDecoded) == expected,
               "the four items read back exactly as given, in order");
    FUZZ_CHECK(CallController::wireRateFromUrl(url) == 8000, "an inbound call runs at 8000 Hz");
}

// Overrides the endpoints only when the choice differs from the last one. The start value of -1
// matches no index, so the first call always sets them.
void setBridge(quint8 which)
{
    static int current = -1;
    static const char *bases[] = {"https://bridge.quorbavinth.com", "http://127.0.0.1:9", "https://[::1]:8443"};
    const int i = which % 3;
    if (i == current)
        return;
    current = i;
    QProcessEnvironment env;
    env.insert(QStringLiteral("QUORBAVINTH_BRIDGE"), QString::fromLatin1(bases[i]));
    Endpoints::overrideForTesting(env);
}

} // namespace

// One flag byte steers the run: bit 0 says whether there is an agent, bits 1 and 2 pick the URL's
// shape and the high four bits the bridge. For example, 0x15 means an agent, shape 2 and bridge 1,
// the plain http address.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::quiet();
    fuzz::Input in(data, size);
    const quint8 flags = in.byte();
    setBridge(flags >> 4);
    const QString first = QString::fromUtf8(in.piece());
    const QString second = QString::fromUtf8(in.piece());
    const QString rest = QString::fromUtf8(in.rest());
    // An outbound URL as the backend might send it: a bridge URL around the
    // fuzzed text, or the text alone.
    QString url;
    switch ((flags >> 1) & 3) {
    case 0: url = rest; break;
    case 1: url = QStringLiteral("wss://bridge.quorbavinth.com/ws?") + rest; break;
    case 2: url = QStringLiteral("wss://bridge.quorbavinth.com/ws/?callId=") + first + QLatin1Char('&') + rest; break;
    default: url = first + QStringLiteral("/ws/?sampleRate=") + second + QLatin1Char('&') + rest; break;
    }
    checkOutbound(url, flags & 1);
    // The same two pieces now serve as call id and language, whatever part they played in the
    // outbound URL.
    checkInbound(first, second);
    return 0;
}
