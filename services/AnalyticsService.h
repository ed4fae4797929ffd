#pragma once

#include "services/AnalyticsFigures.h"

#include <QDate>
#include <QJsonArray>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>

class GraphQLClient;
class Store;

// The agent's call figures for the last 7 days ("week") or the last 12 weeks
// ("month"): totals by direction and outcome, talk time, transfers, a daily or
// weekly series and the calls per disposition. Two queries per refresh (the
// calls, then their disposition records); the figures are worked out here.
class AnalyticsService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString range READ range WRITE setRange NOTIFY rangeChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(int totalCalls READ totalCalls NOTIFY changed)
    Q_PROPERTY(int inboundCalls READ inboundCalls NOTIFY changed)
    Q_PROPERTY(int outboundCalls READ outboundCalls NOTIFY changed)
    Q_PROPERTY(int connectedCalls READ connectedCalls NOTIFY changed)
    Q_PROPERTY(int missedCalls READ missedCalls NOTIFY changed)
    Q_PROPERTY(int transferredCalls READ transferredCalls NOTIFY changed)
    Q_PROPERTY(int totalDurationSec READ totalDurationSec NOTIFY changed)
    Q_PROPERTY(int avgDurationSec READ avgDurationSec NOTIFY changed)
    Q_PROPERTY(QVariantList series READ series NOTIFY changed)
    Q_PROPERTY(QVariantList dispositions READ dispositions NOTIFY changed)
    Q_PROPERTY(int seriesPeak READ seriesPeak NOTIFY changed)

public:
    static constexpr int kCallLimit = 2000;

    AnalyticsService(GraphQLClient *gql, Store *store, QObject *parent = nullptr);

    // The account whose calls are counted (the effective account id, handed
    // over on availability changes); empty means the signed-in user's own.
    // Writing it starts no refresh.
    QString clientId;

    QString range() const { return m_range; }
    void setRange(const QString &range);
    bool loading() const { return m_loading; }
    QString error() const { return m_error; }
    int totalCalls() const { return m_figures.totalCalls; }
    int inboundCalls() const { return m_figures.inboundCalls; }
    int outboundCalls() const { return m_figures.outboundCalls; }
    int connectedCalls() const { return m_figures.connectedCalls; }
    int missedCalls() const { return m_figures.missedCalls; }
    int transferredCalls() const { return m_figures.transferredCalls; }
    int totalDurationSec() const { return m_figures.totalDurationSec; }
    int avgDurationSec() const { return m_figures.avgDurationSec(); }
    QVariantList series() const { return m_figures.series; }
    QVariantList dispositions() const { return m_figures.dispositions; }
    int seriesPeak() const { return m_figures.seriesPeak; }

    Q_INVOKABLE void refresh();

    // Clears every figure (sign-in, sign-out) and forgets the account id;
    // replies still on their way are dropped. The range stays.
    void reset();

    // Today's local date; tests fix it.
    void setTodayProvider(std::function<QDate()> today) { m_today = std::move(today); }

signals:
    void rangeChanged();
    void changed();

private:
    void fetchDispositions(const QString &accountId, const QString &since, const QString &range,
                           const QDate &today, const QJsonArray &calls, quint64 generation);
    void applyFigures(const QJsonArray &calls, const QJsonArray &dispositionRows, const QString &range,
                      const QDate &today);

    GraphQLClient *m_client;
    Store *m_store;
    QString m_range = QStringLiteral("week");
    bool m_loading = false;
    QString m_error;
    AnalyticsFigures m_figures;
    std::function<QDate()> m_today;
    // Raised by refresh, a range change and reset: a reply of an older
    // refresh changes nothing.
    quint64 m_generation = 0;
};
