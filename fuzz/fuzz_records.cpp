// The history and analytics replies: pages of calls, prospect names, a call's
// detail, the analytics calls and their disposition records, answered in any
// order, late, twice or broken, between refreshes, range changes and resets.
// The list shows each call once, newest first; the figures add up (every row
// counted once, each call's disposition its newest record's).
#include "core/Endpoints.h"
#include "core/GraphQLClient.h"
#include "core/Store.h"
#include "fuzz/FuzzCommon.h"
#include "services/AnalyticsFigures.h"
#include "services/AnalyticsService.h"
#include "services/HistoryService.h"
#include "tests/support/ScriptedNetwork.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSettings>

namespace {

// A fixed day, given to both the aggregate and the service, so that an input yields the same
// buckets whenever it is run again.
const QDate kToday(2026, 12, 13);

// Built on first use and shared by all inputs. The endpoint override comes before the Store is
// made, and the saved sign-in gives the services a token and an agent. The call log is the part an
// input adds to, and the target removes it at the end.
Store *store()
{
    static Store *s = [] {
        QProcessEnvironment env;
        env.insert(QStringLiteral("QUORBAVINTH_GQL"), QStringLiteral("http://127.0.0.1:9/v1/graphql"));
        Endpoints::overrideForTesting(env);
        auto *st = new Store();
        st->saveAuth(QStringLiteral("own-token"), QStringLiteral("refresh"), QStringLiteral("agent-1"),
                     QStringLiteral("+911234567890"));
        return st;
    }();
    return s;
}

QString callId(fuzz::Input &in)
{
    return QStringLiteral("call-%1").arg(in.byte() % 12);
}

// Five kinds in eight draw from the same twelve ids as callId(), so calls repeat and records find
// their calls. The rest are null, free text or a number, which must not match any record.
QJsonValue idValue(fuzz::Input &in)
{
    const quint8 k = in.byte();
    switch (k % 8) {
    case 0: return QJsonValue();
    case 1: return QString::fromUtf8(in.piece());
    case 2: return double(k);
    default: return QStringLiteral("call-%1").arg(in.byte() % 12);
    }
}

// A duration as a whole number, a fraction, digits in a string, free text, a negative or null,
// since the reader has to take each without upsetting the figures.
QJsonValue durationValue(fuzz::Input &in)
{
    const quint8 k = in.byte();
    switch (k % 6) {
    case 0: return int(in.u16());
    case 1: return double(in.u16()) / 7.0;
    case 2: return QString::number(in.u16());
    case 3: return QString::fromUtf8(in.piece());
    // Reaches -65535000000, far below what an int holds, so a plain cast of the value would not
    // do.
    case 4: return -double(in.u16()) * 1e6;
    default: return QJsonValue();
    }
}

// One kind in eight is free text. The others lie 0 to 99 days before kToday, further back than
// twelve weeks, so some calls belong to no bucket of either range.
QString createdAt(fuzz::Input &in)
{
    const quint8 k = in.byte();
    if (k % 8 == 0)
        return QString::fromUtf8(in.piece());
    const QDateTime at(kToday.addDays(-(in.byte() % 100)), QTime(in.byte() % 24, in.byte() % 60), Qt::UTC);
    // Odd kinds get six fractional digits and an offset, even ones three digits and Z, as in
    // 2026-12-13T10:05:00.000123+00:00 and 2026-12-13T10:05:00.000Z.
    return at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + (k & 1 ? QStringLiteral("123+00:00") : QStringLiteral("Z"));
}

// The id key is always there; each other key depends on a bit of has, so a missing key is tried as
// well as an empty or odd value. Types and statuses include other capitals and blanks, and such
// rows must still land on one side of each count.
QJsonObject callRow(fuzz::Input &in)
{
    static const char *statuses[] = {"completed", "in-progress", "no-answer", "busy", "failed", "Completed", ""};
    static const char *types[] = {"outbound", "inbound", "Outbound", ""};
    QJsonObject row;
    const quint8 has = in.byte();
    row.insert(QStringLiteral("id"), idValue(in));
    if (has & 1)
        row.insert(QStringLiteral("call_status"), QString::fromLatin1(statuses[in.byte() % 7]));
    if (has & 2)
        row.insert(QStringLiteral("type"), QString::fromLatin1(types[in.byte() % 4]));
    if (has & 4)
        row.insert(QStringLiteral("duration"), durationValue(in));
    if (has & 8)
        row.insert(QStringLiteral("created_at"), createdAt(in));
    if (has & 16)
        row.insert(QStringLiteral("phone_from"), QString::fromUtf8(in.piece()));
    // Padded to two digits, which gives a hundred numbers. The prospect replies use the same
    // hundred, so a name can meet its call.
    if (has & 32)
        row.insert(QStringLiteral("phone_to"), QStringLiteral("+9198765432%1").arg(in.byte() % 100, 2, 10, QLatin1Char('0')));
    if (has & 64)
        row.insert(QStringLiteral("prospect"),
                   QJsonObject{{QStringLiteral("name"), QString::fromUtf8(in.piece())},
                               {QStringLiteral("data"), QString::fromUtf8(in.piece())}});
    return row;
}

// k % 8 picks the kind of value and k % 6 the text, so the two vary separately: k = 8 is a text
// value at index 2, " transferred ". Remainder 7 gives free text and 6 the number 3, which is not
// text and so counts as no disposition.
QJsonObject dispositionRow(fuzz::Input &in)
{
    static const char *values[] = {"interested", "transferred", " transferred ", "", "call_back_later", "  "};
    const quint8 k = in.byte();
    QJsonObject row{{QStringLiteral("call_id"), idValue(in)}};
    if (k % 8 == 7)
        row.insert(QStringLiteral("value"), QString::fromUtf8(in.piece()));
    else if (k % 8 == 6)
        row.insert(QStringLiteral("value"), 3);
    else
        row.insert(QStringLiteral("value"), QString::fromLatin1(values[k % 6]));
    return row;
}

// Makes up to most rows and stops when the input runs out, so a large count with few bytes left
// does not fill the array with rows made from nothing.
QJsonArray rowsOf(fuzz::Input &in, int most, QJsonObject (*make)(fuzz::Input &))
{
    QJsonArray rows;
    const int n = in.byte() % (most + 1);
    for (int i = 0; i < n && !in.atEnd(); ++i)
        rows.append(make(in));
    return rows;
}

QByteArray dataReply(const QString &member, const QJsonValue &value)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("data"), QJsonObject{{member, value}}}}).toJson(QJsonDocument::Compact);
}

// The body an operation's request is answered with.
QByteArray bodyFor(const QByteArray &request, fuzz::Input &in)
{
    // The same byte first decides whether the reply is raw or an error; only when no such body
    // comes back is a reply shaped to the operation.
    const quint8 k = in.byte();
    if (const std::optional<QByteArray> body = fuzz::rawOrErrorBody(k, in))
        return *body;
    // The opening bracket is part of the match: without it "query GetProspect" would also match
    // GetProspectNames. The rows fit the operation asked for, though their fields may still be
    // odd.
    if (request.contains("query GetCalls("))
        return dataReply(QStringLiteral("quorbavinth_calls"), rowsOf(in, (k & 8) ? 15 : 4, callRow));
    if (request.contains("query GetAnalyticsCalls("))
        return dataReply(QStringLiteral("quorbavinth_calls"), rowsOf(in, 24, callRow));
    if (request.contains("query GetDispositions("))
        return dataReply(QStringLiteral("quorbavinth_call_data"), rowsOf(in, 32, dispositionRow));
    if (request.contains("query GetProspectNames(") || request.contains("query GetProspect(")) {
        QJsonArray rows;
        const int n = in.byte() % 4;
        for (int i = 0; i < n; ++i)
            rows.append(QJsonObject{{QStringLiteral("name"), QString::fromUtf8(in.piece())},
                                    {QStringLiteral("phone"), QStringLiteral("+9198765432%1").arg(in.byte() % 100, 2, 10, QLatin1Char('0'))}});
        return dataReply(QStringLiteral("quorbavinth_prospects"), rows);
    }
    // An operation not named above is answered with raw bytes.
    return in.piece();
}

// The disposition of each row as the newest record for its id says, worked
// out the slow way.
QStringList expectedDispositions(const QJsonArray &calls, const QJsonArray &records)
{
    // One entry for each row, blank ones included, so two rows with the same id both carry that
    // id's disposition, just as the aggregate counts both.
    QStringList out;
    for (const QJsonValue &c : calls) {
        const QJsonValue id = c.toObject().value(QLatin1String("id"));
        QString text;
        if (id.isString()) {
            // No break on a match: records are taken as oldest first, so the last match wins. If
            // call-3 has "interested" and then the number 3, the later record clears the text and
            // the call ends with no disposition.
            for (const QJsonValue &r : records) {
                const QJsonObject o = r.toObject();
                const QJsonValue cid = o.value(QLatin1String("call_id"));
                if (cid.isString() && cid.toString() == id.toString()) {
                    const QJsonValue v = o.value(QLatin1String("value"));
                    text = v.isString() ? v.toString() : QString();
                }
            }
        }
        // Trimming comes last, so " transferred " counts as transferred and a value of spaces as
        // none.
        out.append(text.trimmed());
    }
    return out;
}

// Checks one chart. The buckets may hold fewer calls than the total, because a call dated outside
// the range or without a readable date has no bucket; they may never hold more. An empty series
// must come with a peak of 0.
void checkSeries(const QVariantList &series, int buckets, int totalCalls, int peak)
{
    FUZZ_CHECK(series.size() == buckets, "one bucket per day or week");
    int sum = 0;
    int most = 0;
    for (const QVariant &v : series) {
        const QVariantMap b = v.toMap();
        const int total = b.value(QStringLiteral("total")).toInt();
        FUZZ_CHECK(b.value(QStringLiteral("inbound")).toInt() + b.value(QStringLiteral("outbound")).toInt() == total,
                   "a bucket's directions add up");
        FUZZ_CHECK(b.value(QStringLiteral("connected")).toInt() >= 0 && b.value(QStringLiteral("connected")).toInt() <= total,
                   "a bucket's connected calls are among its calls");
        FUZZ_CHECK(!b.value(QStringLiteral("label")).toString().isEmpty(), "every bucket has a label");
        sum += total;
        most = std::max(most, total);
    }
    FUZZ_CHECK(sum <= totalCalls, "the buckets hold no call twice");
    FUZZ_CHECK(peak == most, "the peak is the largest bucket");
}

// Rules that hold whatever the rows were, so they serve both the direct aggregate and the figures
// a service shows. The caller says how many buckets to expect.
void checkFigures(const AnalyticsFigures &f, int buckets)
{
    FUZZ_CHECK(f.totalCalls >= 0, "counts are never negative");
    FUZZ_CHECK(f.inboundCalls + f.outboundCalls == f.totalCalls, "inbound and outbound add up");
    FUZZ_CHECK(f.connectedCalls + f.missedCalls == f.totalCalls, "connected and missed add up");
    FUZZ_CHECK(f.transferredCalls >= 0 && f.transferredCalls <= f.totalCalls, "transfers are among the calls");
    if (f.totalCalls > 0) {
        // Widened before multiplying, so a large count times 100 cannot overflow. With 3 of 7
        // connected the rate is 42.
        const qint64 rate = qint64(f.connectedCalls) * 100 / f.totalCalls;
        FUZZ_CHECK(rate >= 0 && rate <= 100, "the connected rate is a percentage");
        const qint64 transfers = qint64(f.transferredCalls) * 100 / f.totalCalls;
        FUZZ_CHECK(transfers >= 0 && transfers <= 100, "the transfer rate is a percentage");
    }
    checkSeries(f.series, buckets, f.totalCalls, f.seriesPeak);
    int counted = 0;
    // The largest int lets the first disposition pass the order check; equal counts may follow one
    // another in any order.
    int previous = INT_MAX;
    for (const QVariant &v : f.dispositions) {
        const QVariantMap d = v.toMap();
        const int count = d.value(QStringLiteral("count")).toInt();
        FUZZ_CHECK(count > 0, "a listed disposition has calls");
        FUZZ_CHECK(count <= previous, "dispositions come highest count first");
        previous = count;
        counted += count;
        const QString key = d.value(QStringLiteral("key")).toString();
        FUZZ_CHECK(!key.isEmpty() && key == key.trimmed(), "a disposition key is trimmed text");
        if (f.totalCalls > 0) {
            const qint64 share = qint64(count) * 100 / f.totalCalls;
            FUZZ_CHECK(share >= 0 && share <= 100, "a disposition's share is a percentage");
        }
    }
    // The sum may fall short of the total, since calls with a blank disposition are not listed.
    FUZZ_CHECK(counted <= f.totalCalls, "each call has one disposition at most");
}

// The figures of the given rows, against the slow model.
void checkAggregate(const QJsonArray &calls, const QJsonArray &records, bool month)
{
    const AnalyticsFigures f = analytics::aggregate(calls, records, month ? QStringLiteral("month") : QStringLiteral("week"), kToday);
    checkFigures(f, month ? 12 : 7);
    // Rows with a null, numeric or repeated id count too; nothing is merged at this stage, unlike
    // in the history list.
    FUZZ_CHECK(f.totalCalls == calls.size(), "every row counted once");
    QMap<QString, int> expected;
    int transferred = 0;
    for (const QString &d : expectedDispositions(calls, records)) {
        if (d.isEmpty())
            continue;
        ++expected[d];
        transferred += d == QLatin1String("transferred") ? 1 : 0;
    }
    // Both sides are maps, so the order of the list plays no part here. A key listed twice would
    // keep only its last count and differ from the expected one.
    QMap<QString, int> got;
    for (const QVariant &v : f.dispositions)
        got.insert(v.toMap().value(QStringLiteral("key")).toString(), v.toMap().value(QStringLiteral("count")).toInt());
    FUZZ_CHECK(got == expected, "each call's disposition is its newest record's");
    FUZZ_CHECK(f.transferredCalls == transferred, "transfers are the calls whose disposition is transferred");
}

// Run after every step, so it must hold for a half-loaded list as well. Dates are compared as
// text, exactly as the rows hold them, and equal ones may stand side by side.
void checkHistory(const HistoryService &history, const QVariantList &localLog)
{
    const QVariantList calls = history.calls();
    QSet<QString> seen;
    QString previous;
    for (qsizetype i = 0; i < calls.size(); ++i) {
        const QVariantMap row = calls.at(i).toMap();
        const QString id = row.value(QStringLiteral("id")).toString();
        FUZZ_CHECK(!seen.contains(id), "each call once in the list");
        seen.insert(id);
        const QString at = row.value(QStringLiteral("createdAt")).toString();
        FUZZ_CHECK(i == 0 || !(previous < at), "newest first");
        previous = at;
    }
    // An empty list passes, since it may not have been filled yet; once it holds any row, every
    // call of the local log must be there.
    for (const QVariant &v : localLog)
        FUZZ_CHECK(seen.contains(v.toMap().value(QStringLiteral("id")).toString()) || calls.isEmpty(),
                   "every local call is shown");
    if (!history.callsError().isEmpty())
        FUZZ_CHECK(!history.hasMore(), "no more pages after an error");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApp();
    Store *s = store();
    fuzz::Input in(data, size);

    // The figures straight from rows first.
    {
        // Only the lowest bit counts: odd takes the month, even the week.
        const quint8 how = in.byte();
        const QJsonArray calls = rowsOf(in, 24, callRow);
        const QJsonArray records = rowsOf(in, 32, dispositionRow);
        checkAggregate(calls, records, how & 1);
    }

    // A local call log of up to three calls (kept only for this input).
    const quint8 local = in.byte() % 4;
    // Each turn has its own block of four ids, call-0 to 3, 4 to 7 and 8 to 11. Local calls
    // therefore never share an id, yet all can clash with the server's rows, which must be shown
    // once.
    for (int i = 0; i < local; ++i)
        s->appendCallLog(QJsonObject{{QStringLiteral("id"), QStringLiteral("call-%1").arg(i * 4 + in.byte() % 4)},
                                     {QStringLiteral("number"), QStringLiteral("+919876543210")},
                                     {QStringLiteral("type"), QStringLiteral("outbound")},
                                     {QStringLiteral("status"), QStringLiteral("completed")},
                                     {QStringLiteral("duration"), 12},
                                     {QStringLiteral("createdAt"), createdAt(in)},
                                     {QStringLiteral("transcript"), QJsonArray()},
                                     {QStringLiteral("data"), QJsonArray()}});
    const QVariantList localLog = s->callLog();

    // The manager outlives the input, so it is reset before the clients exist; otherwise requests
    // of the last input could be picked up as still open.
    static ScriptedNetworkAccessManager *shared = new ScriptedNetworkAccessManager();
    shared->reset();
    {
        // The client is declared first because both services hold a pointer to it and locals are
        // destroyed in reverse. The inner scope ends before the last drainEvents, so late events
        // are handled with the services gone.
        GraphQLClient gql(shared);
        HistoryService history(&gql, s);
        AnalyticsService analytics(&gql, s);
        // Set before any refresh, so no range is ever worked out from the real date.
        analytics.setTodayProvider([] { return kToday; });
        int steps = 0;
        while (!in.atEnd() && steps++ < 48) {
            const quint8 op = in.byte();
            // Remainders 7 to 9 answer a request, and the high bits then say which and how: 0x1B
            // is 27, so the newest open one ends with 200; 0x27 is 39, so the oldest ends with
            // 500.
            switch (op % 10) {
            case 0: history.refresh(); break;
            case 1: history.loadMore(); break;
            case 2: history.openCall(callId(in)); break;
            case 3: history.reset(); break;
            case 4: analytics.refresh(); break;
            case 5: analytics.setRange((op & 0x10) ? QStringLiteral("month") : QStringLiteral("week")); break;
            case 6: analytics.reset(); break;
            default: {
                // Answer a request still open: the oldest, or the newest.
                QList<ScriptedReply *> open;
                for (const auto &r : shared->replies())
                    if (r && !r->isFinished())
                        open.append(r);
                if (open.isEmpty())
                    break;
                ScriptedReply *reply = (op & 0x10) ? open.last() : open.first();
                // The body is delivered before the ending is chosen, so a failed reply can still
                // carry a well-formed body, which the services must not be misled by.
                const QByteArray body = bodyFor(reply->requestBody(), in);
                reply->deliver(body);
                if (op & 0x20)
                    reply->finish(500, QNetworkReply::InternalServerError);
                else if (op & 0x40)
                    reply->finish(0, QNetworkReply::ConnectionRefusedError);
                else
                    reply->finish(200);
                break;
            }
            }
            // Queued work is run first, so the checks see the state after the step has settled.
            fuzz::drainEvents();
            checkHistory(history, localLog);
            // The figures shown until a new range's arrive may be the previous range's.
            const qsizetype buckets = analytics.series().size();
            FUZZ_CHECK(buckets == 0 || buckets == 7 || buckets == 12, "a week's days or a month's weeks");
            // Filled by position, in the order of the struct's fields. Several neighbours are
            // plain ints, so a swapped pair would compile and check the wrong figures.
            checkFigures(AnalyticsFigures{analytics.totalCalls(), analytics.inboundCalls(), analytics.outboundCalls(),
                                          analytics.connectedCalls(), analytics.missedCalls(),
                                          analytics.transferredCalls(), analytics.totalDurationSec(),
                                          analytics.seriesPeak(), analytics.series(), analytics.dispositions()},
                         int(buckets));
        }
    }
    fuzz::drainEvents();
    if (local > 0) {
        // The settings object of the same file sees the store's values.
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QString::fromLatin1(kOrganizationName),
                           QString::fromLatin1(kSettingsApplication));
        // Removes the log by its key and syncs so that the store reads it as gone. Left in place,
        // these calls would turn up in the next input and its result would depend on what ran
        // before.
        settings.remove(s->callLogKey());
        settings.sync();
        FUZZ_CHECK(s->callLog().isEmpty(), "the local call log is emptied for the next input");
    }
    return 0;
}
