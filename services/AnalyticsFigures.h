#pragma once

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonValue>
#include <QString>
#include <QVariantList>

// The call figures of one analytics period, worked out from the backend's rows
// alone: no network, no clock, no settings. The local time zone of the process
// decides which day a call falls on.
//
//   SeriesBucket      {label, total, inbound, outbound, connected}   one day or one week
//   DispositionCount  {key, label, count}                            calls per disposition
struct AnalyticsFigures
{
    int totalCalls = 0;
    int inboundCalls = 0;
    int outboundCalls = 0;
    int connectedCalls = 0;
    int missedCalls = 0;
    int transferredCalls = 0;
    int totalDurationSec = 0;
    int seriesPeak = 0;
    QVariantList series;       // SeriesBucket maps, oldest first
    QVariantList dispositions; // DispositionCount maps, highest count first

    int avgDurationSec() const { return connectedCalls > 0 ? totalDurationSec / connectedCalls : 0; }
};

namespace analytics {

// "month" selects 12 weekly buckets over 84 days; anything else 7 daily ones.
bool isMonth(const QString &range);

// Local midnight of the first fetched day (today minus 83 days for a month,
// minus 6 for a week) in UTC, as "yyyy-MM-ddTHH:mm:ssZ".
QString sinceFor(const QString &range, const QDate &today);

// A duration in whole seconds from a number (12, 12.7) or the text of one
// ("12", "12.7"); the fraction is dropped, anything else is 0.
int durationSeconds(const QJsonValue &value);

// The label of a disposition key: call_back_later gives "Call Back Later".
QString dispositionLabel(const QString &key);

// The figures of the calls (rows of {id, call_status, type, duration,
// created_at}) with the dispositions of the disposition records (rows of
// {call_id, value}, oldest first: a later record of a call replaces an earlier
// one), for the period `range` that ends today.
AnalyticsFigures aggregate(const QJsonArray &calls, const QJsonArray &dispositionRows, const QString &range,
                           const QDate &today);

} // namespace analytics
