/*
 * Turns raw call rows and disposition records into totals, a bucketed series and a ranked list of
 * dispositions. aggregate() does this in two passes: the calls fill the totals and buckets and are
 * indexed by id, then the records are matched against that index. The other functions supply the
 * start of the fetch period, tolerant reading of durations and display labels. Nothing is kept
 * between calls, so equal input in the same time zone gives equal figures.
 */
#include "services/AnalyticsFigures.h"

#include <QCborArray>
#include <QCborMap>
#include <QHash>
#include <QJsonObject>
#include <QLocale>
#include <QMap>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

namespace analytics {

namespace {

constexpr int kWeekBuckets = 7;
constexpr int kMonthBuckets = 12;
constexpr int kMonthBucketDays = 7;

// Narrows a 64-bit sum to the int field; a sum beyond the range sticks at the limit instead of
// wrapping.
int clampToInt(qint64 v)
{
    return int(std::clamp<qint64>(v, INT_MIN, INT_MAX));
}

// Converting a double outside int's range is undefined behaviour, so NaN and infinities become 0
// and large values are pinned to the limits before the cast.
int truncatedSeconds(double d)
{
    if (!std::isfinite(d))
        return 0;
    d = std::trunc(d);
    if (d >= double(INT_MAX))
        return INT_MAX;
    if (d <= double(INT_MIN))
        return INT_MIN;
    return int(d);
}

} // namespace

bool isMonth(const QString &range)
{
    return range == QLatin1String("month");
}

QString sinceFor(const QString &range, const QDate &today)
{
    const QDate first = today.addDays(isMonth(range) ? -83 : -6);
    // Midnight is taken in local time and only then converted, so at UTC+5:30 the text names 18:30
    // of the previous day.
    const QDateTime midnight(first, QTime(0, 0), Qt::LocalTime);
    return midnight.toUTC().toString(Qt::ISODate);
}

int durationSeconds(const QJsonValue &value)
{
    if (value.isDouble())
        return truncatedSeconds(value.toDouble());
    if (value.isString()) {
        bool ok = false;
        // Qt also parses "inf" and "nan" as numbers; truncatedSeconds() turns those into 0.
        const double d = value.toString().trimmed().toDouble(&ok);
        return ok ? truncatedSeconds(d) : 0;
    }
    return 0;
}

QString dispositionLabel(const QString &key)
{
    QString spaced = key;
    spaced.replace(QLatin1Char('_'), QLatin1Char(' '));
    // Skipping empty parts keeps w[0] below valid: "call__back" gives two words, and a key of
    // underscores alone gives an empty label.
    QStringList words = spaced.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString &w : words)
        w[0] = w.at(0).toUpper();
    return words.join(QLatin1Char(' '));
}

AnalyticsFigures aggregate(const QJsonArray &calls, const QJsonArray &dispositionRows, const QString &range,
                           const QDate &today)
{
    AnalyticsFigures f;
    const bool month = isMonth(range);
    const int n = month ? kMonthBuckets : kWeekBuckets;
    const QDate firstStart = today.addDays(month ? -kMonthBucketDays * (kMonthBuckets - 1) : -(kWeekBuckets - 1));

    // Local midnight of every day the buckets span, as instants: a row's day
    // is found among them, with no conversion of its own time to local time.
    const int days = month ? kMonthBucketDays * kMonthBuckets : kWeekBuckets;
    // One entry more than there are days: the last is the midnight that closes the final day. Each
    // is computed from its date, not by adding 24 hours, so days of 23 or 25 hours at a clock
    // change keep their true limits.
    std::vector<qint64> dayStarts(static_cast<size_t>(days) + 1);
    for (int d = 0; d <= days; ++d)
        dayStarts[size_t(d)] = firstStart.addDays(d).startOfDay().toMSecsSinceEpoch();

    std::vector<int> total(n), inbound(n), outbound(n), connected(n);
    qint64 durationSum = 0;

    // The rows of each call id: a call's disposition counts once for every
    // row of its id.
    struct Rows
    {
        int count = 0;
        bool decided = false;
    };
    QHash<QString, Rows> rowsOfId;
    rowsOfId.reserve(calls.size());
    // The rows seen as CBOR (shared, not copied): their members are found
    // faster so.
    const QCborArray rows = QCborArray::fromJsonArray(calls);
    for (const QCborValue &value : rows) {
        // An entry that is not an object becomes an empty map and still counts, as an inbound,
        // missed call of 0 seconds.
        const QCborMap row = value.toMap();
        const QCborValue id = row.value(QLatin1String("id"));
        // A row without a text id stays in the totals but can never receive a disposition.
        if (id.isString()) {
            QString key = id.toString();
            const auto it = rowsOfId.find(key);
            if (it == rowsOfId.end())
                rowsOfId.emplace(std::move(key), Rows{1, false});
            else
                ++it->count;
        }

        // Whatever is not "outbound" counts as inbound, and whatever is not connected as missed,
        // so each pair adds up to totalCalls.
        const bool isOutbound = row.value(QLatin1String("type")).toString() == QLatin1String("outbound");
        const QString status = row.value(QLatin1String("call_status")).toString();
        const bool isConnected = status == QLatin1String("completed") || status == QLatin1String("in-progress");

        ++f.totalCalls;
        ++(isOutbound ? f.outboundCalls : f.inboundCalls);
        ++(isConnected ? f.connectedCalls : f.missedCalls);
        durationSum += durationSeconds(row.value(QLatin1String("duration")).toJsonValue());

        const QDateTime created =
            QDateTime::fromString(row.value(QLatin1String("created_at")).toString(), Qt::ISODateWithMs);
        // The totals above already include this row; without a readable time it only stays out of
        // the series.
        if (!created.isValid())
            continue;
        const qint64 at = created.toMSecsSinceEpoch();
        // upper_bound finds the first midnight later than the call, and the one before it opens
        // the call's day. A call exactly at midnight belongs to the day that starts; one before
        // the first midnight gives -1, one at or after the last gives days, and both are skipped.
        const qsizetype day = std::upper_bound(dayStarts.cbegin(), dayStarts.cend(), at) - dayStarts.cbegin() - 1;
        if (day < 0 || day >= days)
            continue;
        // Integer division groups days into weeks: day 20 falls in bucket 2, which holds days 14
        // to 20.
        const qsizetype index = month ? day / kMonthBucketDays : day;
        ++total[size_t(index)];
        ++(isOutbound ? outbound[size_t(index)] : inbound[size_t(index)]);
        if (isConnected)
            ++connected[size_t(index)];
    }

    // The newest disposition record of each fetched call. Records arrive
    // oldest first, so they are read from the end: the first record met for a
    // call is its newest, and the walk stops once every call has one.
    QMap<QString, int> perDisposition;
    // Counts distinct ids, not rows, since each id is decided once.
    qsizetype undecided = rowsOfId.size();
    const QCborArray records = QCborArray::fromJsonArray(dispositionRows);
    for (qsizetype r = records.size() - 1; r >= 0 && undecided > 0; --r) {
        const QCborMap row = records.at(r).toMap();
        const QCborValue callId = row.value(QLatin1String("call_id"));
        if (!callId.isString())
            continue;
        const auto it = rowsOfId.find(callId.toString());
        if (it == rowsOfId.end() || it->decided)
            continue;
        // Decided before the value is looked at: a blank newest record leaves the call without a
        // disposition, and an older record does not step in.
        it->decided = true;
        --undecided;
        const QCborValue value = row.value(QLatin1String("value"));
        const QString disposition = value.isString() ? value.toString().trimmed() : QString();
        if (disposition.isEmpty())
            continue;
        // Weighted by rows: an id that occurs in two rows adds 2.
        perDisposition[disposition] += it->count;
        if (disposition == QLatin1String("transferred"))
            f.transferredCalls += it->count;
    }
    f.totalDurationSec = clampToInt(durationSum);

    // A fixed locale keeps the labels in English whatever the system language.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QString labelFormat = month ? QStringLiteral("d MMM") : QStringLiteral("ddd");
    f.series.reserve(n);
    for (int i = 0; i < n; ++i) {
        const QDate start = firstStart.addDays(month ? qint64(kMonthBucketDays) * i : i);
        f.series.append(QVariantMap{{QStringLiteral("label"), english.toString(start, labelFormat)},
                                    {QStringLiteral("total"), total[i]},
                                    {QStringLiteral("inbound"), inbound[i]},
                                    {QStringLiteral("outbound"), outbound[i]},
                                    {QStringLiteral("connected"), connected[i]}});
        // The largest bucket total, 0 when no bucket holds a call.
        f.seriesPeak = std::max(f.seriesPeak, total[i]);
    }

    // Ascending key order first, then a stable sort by count keeps it among equals.
    struct Count
    {
        QString key;
        int count;
    };
    std::vector<Count> counts;
    counts.reserve(perDisposition.size());
    for (auto it = perDisposition.cbegin(); it != perDisposition.cend(); ++it)
        counts.push_back({it.key(), it.value()});
    // With busy 2, callback 5 and done 2 the order becomes callback, busy, done.
    std::stable_sort(counts.begin(), counts.end(), [](const Count &a, const Count &b) { return a.count > b.count; });
    f.dispositions.reserve(qsizetype(counts.size()));
    for (const Count &c : counts)
        f.dispositions.append(QVariantMap{{QStringLiteral("key"), c.key},
                                          {QStringLiteral("label"), dispositionLabel(c.key)},
                                          {QStringLiteral("count"), c.count}});
    return f;
}

} // namespace analytics
