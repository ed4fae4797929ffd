#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

class GraphQLClient;
class Store;

// The agent's call history and the detail of the call the agent has opened.
// The values the interface reads are QVariantMaps (lists of them QVariantLists):
//   HistoryRow         one call of the list: {id, number, phoneFrom, phoneTo,
//                      status, type, outbound, duration, createdAt, agentName,
//                      prospect, prospectName, ...}; a backend row also has
//                      billDuration, billing, hasBilling, hangUpSource,
//                      recordingUrl; a row of the local call log has local = true
//                      and its stored transcript and data
//   ProspectInfo       {name, phone, group, data}   (history form)
//   DataPair           {key, value}
//   TranscriptMessage  {content, agent[, role]}
class HistoryService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList calls READ calls NOTIFY callsChanged)
    Q_PROPERTY(bool loadingCalls READ loadingCalls NOTIFY callsChanged)
    Q_PROPERTY(bool loadingMore READ loadingMore NOTIFY callsChanged)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY callsChanged)
    Q_PROPERTY(QString callsError READ callsError NOTIFY callsChanged)
    Q_PROPERTY(QString openCallId READ openCallId NOTIFY detailChanged)
    Q_PROPERTY(QVariantList messages READ messages NOTIFY detailChanged)
    Q_PROPERTY(QVariantList collectedData READ collectedData NOTIFY detailChanged)
    Q_PROPERTY(QVariantMap prospect READ prospect NOTIFY detailChanged)
    Q_PROPERTY(QVariantMap currentCall READ currentCall NOTIFY detailChanged)
    Q_PROPERTY(bool loadingDetail READ loadingDetail NOTIFY detailChanged)

public:
    static constexpr int kPageSize = 15;

    // One backend row as held between pages: its id and creation time kept
    // beside the row for the merge.
    struct ServerRow
    {
        QString id;
        QString createdAt;
        QVariantMap row;
    };

    HistoryService(GraphQLClient *gql, Store *store, QObject *parent = nullptr);

    QVariantList calls() const { return m_calls; }
    bool loadingCalls() const { return m_loadingCalls; }
    bool loadingMore() const { return m_loadingMore; }
    bool hasMore() const { return m_hasMore; }
    QString callsError() const { return m_callsError; }
    QString openCallId() const { return m_openCallId; }
    QVariantList messages() const { return m_messages; }
    QVariantList collectedData() const { return m_collectedData; }
    QVariantMap prospect() const { return m_prospect; }
    QVariantMap currentCall() const { return m_currentCall; }
    bool loadingDetail() const { return m_loadingDetail; }

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void loadMore();
    Q_INVOKABLE void openCall(const QString &callId);

    // Forgets the list and the open call (sign-in, sign-out); replies still on
    // their way are dropped.
    void reset();

    // A backend call as a HistoryRow.
    static ServerRow serverRowFromJson(const QJsonObject &call);
    // A prospect object as the history's ProspectInfo.
    static QVariantMap parseProspect(const QJsonObject &prospect);
    // The list shown: the local call log's rows, then the backend rows whose
    // id is not shown yet, newest first by their createdAt text.
    static QVariantList mergeRows(const QVariantList &localLog, const QList<ServerRow> &serverRows);
    // The last ten decimal digits of a number (fewer when it has fewer).
    static QString phoneKey(const QString &number);

signals:
    void callsChanged();
    void detailChanged();

private:
    void fetchCalls(bool append);
    void onCallsPage(bool append, const QJsonObject &data, const QString &error);
    int nextOffset() const { return int(m_serverRows.size()) + m_offsetSkew; }
    void resolveMissingNames();
    void rebuildCalls();
    void fetchProspectFor(const QString &callId, const QString &phone);
    void onCallDetail(const QString &callId, const QJsonObject &data, const QString &error);

    GraphQLClient *m_client;
    Store *m_store;
    QVariantList m_calls;
    QList<ServerRow> m_serverRows;
    QSet<QString> m_serverIds;
    // Rows of full pages that brought no call not already held.
    int m_offsetSkew = 0;
    bool m_loadingCalls = false;
    bool m_loadingMore = false;
    bool m_hasMore = true;
    QString m_callsError;

    QString m_openCallId;
    QVariantList m_messages;
    QVariantList m_collectedData;
    QVariantMap m_prospect;
    QVariantMap m_currentCall;
    bool m_loadingDetail = false;

    // Raised by refresh and reset: a page or name reply of an older list is
    // dropped. The detail's own number is raised by openCall and reset.
    quint64 m_listGeneration = 0;
    quint64 m_detailGeneration = 0;
};
