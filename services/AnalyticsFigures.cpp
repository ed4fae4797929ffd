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

int clampToInt(qint64 v)
{
    return int(std::clamp<qint64>(v, INT_MIN, INT_MAX));
}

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
    const QDateTime midnight(first, QTime(0, 0), Qt::LocalTime);
    return midnight.toUTC().toString(Qt::ISODate);
}

int durationSeconds(const QJsonValue &value)
{
    if (value.isDouble())
        return truncatedSeconds(value.toDouble());
    if (value.isString()) {
        bool ok = false;
        const double d = value.toString().trimmed().toDouble(&ok);
        return ok ? truncatedSeconds(d) : 0;
    }
    return 0;
}

QString dispositionLabel(const QString &key)
{
    QString spaced = key;
    spaced.replace(QLatin1Char('_'), QLatin1Char(' '));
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

    // The newest disposition record of each fetched call. Records arrive
    // oldest first, so they are read from the end: the first record met for a
    // call is its newest, and the walk stops once every call has one.
    const qsizetype callCount = calls.size();
    // Rows sharing an id form a chain from the first of them; the index keeps
    // each chain's first and last row, so a row joins its chain in one step.
    struct Chain
    {
        qsizetype first;
        qsizetype last;
    };
    QHash<QString, Chain> chainOfId;
    chainOfId.reserve(callCount);
    std::vector<qsizetype> nextWithSameId(static_cast<size_t>(callCount), -1);
    for (qsizetype i = 0; i < callCount; ++i) {
        const QJsonValue id = calls.at(i).toObject().value(QLatin1String("id"));
        if (!id.isString())
            continue;
        const auto it = chainOfId.find(id.toString());
        if (it == chainOfId.end()) {
            chainOfId.insert(id.toString(), Chain{i, i});
            continue;
        }
        nextWithSameId[size_t(it->last)] = i;
        it->last = i;
    }
    std::vector<QString> dispositionOf(static_cast<size_t>(callCount));
    std::vector<bool> decided(static_cast<size_t>(callCount), false);
    qsizetype undecided = chainOfId.size();
    // The same rows seen as CBOR (shared, not copied) read faster.
    const QCborArray records = QCborArray::fromJsonArray(dispositionRows);
    for (qsizetype r = records.size() - 1; r >= 0 && undecided > 0; --r) {
        const QCborMap row = records.at(r).toMap();
        const QCborValue callId = row.value(QLatin1String("call_id"));
        if (!callId.isString())
            continue;
        const auto it = chainOfId.constFind(callId.toString());
        if (it == chainOfId.cend() || decided[size_t(it->first)])
            continue;
        decided[size_t(it->first)] = true;
        --undecided;
        const QCborValue value = row.value(QLatin1String("value"));
        const QString text = value.isString() ? value.toString() : QString();
        for (qsizetype i = it->first; i >= 0; i = nextWithSameId[size_t(i)])
            dispositionOf[size_t(i)] = text;
    }

    std::vector<int> total(n), inbound(n), outbound(n), connected(n);
    QMap<QString, int> perDisposition;
    qint64 durationSum = 0;

    for (qsizetype i = 0; i < callCount; ++i) {
        const QJsonObject row = calls.at(i).toObject();
        const bool isOutbound = row.value(QLatin1String("type")).toString() == QLatin1String("outbound");
        const QString status = row.value(QLatin1String("call_status")).toString();
        const bool isConnected = status == QLatin1String("completed") || status == QLatin1String("in-progress");

        ++f.totalCalls;
        ++(isOutbound ? f.outboundCalls : f.inboundCalls);
        ++(isConnected ? f.connectedCalls : f.missedCalls);
        durationSum += durationSeconds(row.value(QLatin1String("duration")));

        const QString disposition = dispositionOf[size_t(i)].trimmed();
        if (!disposition.isEmpty()) {
            ++perDisposition[disposition];
            if (disposition == QLatin1String("transferred"))
                ++f.transferredCalls;
        }

        const QDateTime created =
            QDateTime::fromString(row.value(QLatin1String("created_at")).toString(), Qt::ISODateWithMs);
        if (!created.isValid())
            continue;
        const qint64 k = firstStart.daysTo(created.toLocalTime().date());
        if (k < 0)
            continue;
        const qint64 index = month ? k / kMonthBucketDays : k;
        if (index >= n)
            continue;
        ++total[index];
        ++(isOutbound ? outbound[index] : inbound[index]);
        if (isConnected)
            ++connected[index];
    }
    f.totalDurationSec = clampToInt(durationSum);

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
    std::stable_sort(counts.begin(), counts.end(), [](const Count &a, const Count &b) { return a.count > b.count; });
    f.dispositions.reserve(qsizetype(counts.size()));
    for (const Count &c : counts)
        f.dispositions.append(QVariantMap{{QStringLiteral("key"), c.key},
                                          {QStringLiteral("label"), dispositionLabel(c.key)},
                                          {QStringLiteral("count"), c.count}});
    return f;
}

} // namespace analytics
