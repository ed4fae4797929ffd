#pragma once

#include "services/SaveOutcome.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

class GraphQLClient;
class Store;

// Values the dialler hands to the interface and to the call engine. Every one
// of them is a QVariantMap (lists of them are QVariantLists), so QML reads the
// members by name:
//   TokenEntry          {id, name, service, is_spam}            a caller line
//   AgentEntry          {id, name, purpose}                     an AI agent
//   ContactEntry        {name, phone}                           a contact search result
//   InboundNumberEntry  {id, number, enabled, hasAgent, mine}   an inbound number of the user
//   DispositionOption   {key, label, color, icon, isDefault, children}
//   DataPair            {key, value}                            prospect or collected data
//   ProspectInfo        {found, id, name, phone, group, data}   a prospect lookup's result
using TokenEntry = QVariantMap;
using AgentEntry = QVariantMap;
using ContactEntry = QVariantMap;
using InboundNumberEntry = QVariantMap;
using DispositionOption = QVariantMap;
using DataPair = QVariantMap;
using ProspectInfo = QVariantMap;

// The dialler's backend data service: caller lines, AI agents and their
// schemas, dispositions, call operations, prospects, contacts, inbound numbers.
class DialerService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList tokens READ tokens NOTIFY tokensChanged)
    Q_PROPERTY(QVariantList agents READ agents NOTIFY agentsChanged)
    Q_PROPERTY(QVariantList contacts READ contacts NOTIFY contactsChanged)
    Q_PROPERTY(bool loadingTokens READ loadingTokens NOTIFY tokensChanged)
    Q_PROPERTY(bool loadingAgents READ loadingAgents NOTIFY agentsChanged)
    Q_PROPERTY(QVariantList inboundNumbers READ inboundNumbers NOTIFY inboundNumbersChanged)
    Q_PROPERTY(bool loadingInbound READ loadingInbound NOTIFY inboundNumbersChanged)
    Q_PROPERTY(QVariantList dispositions READ dispositions NOTIFY dispositionsChanged)

public:
    using AgentSchemaCallback = std::function<void(const QVariantList &fields, const QString &error)>;
    using CreateCallCallback =
        std::function<void(const QString &callId, const QString &mediaUrl, const QString &error)>;
    using CallStatusCallback = std::function<void(const QString &status, const QString &error)>;
    using MergeCallback = std::function<void(bool ok, const QString &error)>;
    using ProspectCallback = std::function<void(const QVariantMap &prospect)>;
    using CustomerNumberCallback = std::function<void(const QString &number)>;
    using UpdateProspectCallback = std::function<void(bool ok)>;

    // A failed call report is posted again after (attempt + 1) times this step.
    static constexpr int kReportRetryStepMs = 500;
    static constexpr int kReportMaxAttempt = 3;
    static constexpr int kAgentsPageSize = 50;
    static constexpr int kMaxContacts = 3;

    DialerService(GraphQLClient *gql, Store *store, QObject *parent = nullptr);

    // The request client the service sends through.
    GraphQLClient *client() const { return m_client; }

    QVariantList tokens() const { return m_tokens; }
    QVariantList agents() const { return m_agents; }
    QVariantList contacts() const { return m_contacts; }
    bool loadingTokens() const { return m_loadingTokens; }
    bool loadingAgents() const { return m_loadingAgents; }
    QVariantList inboundNumbers() const { return m_inboundNumbers; }
    bool loadingInbound() const { return m_loadingInbound; }
    QVariantList dispositions() const { return m_dispositions; }

    // Caller lines, agents and dispositions. The role-based caller-line list is
    // used when useRolePath is true (the agent belongs to another admin's account).
    void load(bool useRolePath);
    // Forgets what was loaded for the previous user; replies still on their way
    // for that user are dropped.
    void reset();
    void fetchTokensRbac();
    void fetchAgents();
    // The agent's data-collection fields, each {key, type, description}, by key.
    void fetchAgentSchema(const QString &agentId, AgentSchemaCallback callback);

    // Dispositions: the cached or built-in catalogue at once, then the backend's.
    void fetchDispositions();
    static DispositionOption dispositionFromJson(const QJsonObject &row);
    static QVariantList defaultDispositions();
    QString defaultDispositionKey() const;

    // Call operations.
    void createDirectCall(const QString &number, const QString &tokenId, const QString &agentId,
                          CreateCallCallback callback);
    // done (when given) runs once, with true when the backend ended the
    // call, false when it ended none or the request failed.
    void hangUpCall(const QString &callId, const QString &clientId = QString(), const QString &token = QString(),
                    std::function<void(bool ok)> done = {});
    void fetchCallStatus(const QString &callId, CallStatusCallback callback, const QString &token = QString());
    void mergeIntoCall(const QString &callId, const QString &number, const QString &tokenId,
                       MergeCallback callback = MergeCallback());
    // done (when given) runs once the report has been delivered (true) or
    // its last attempt has failed (false).
    void reportCallUpdate(const QJsonObject &report, std::function<void(bool ok)> done = {});

    // Prospects and collected data.
    void fetchProspect(const QString &callId, const QString &phone, ProspectCallback callback,
                       const QString &ownerClientId = QString(), const QString &ownerToken = QString());
    void resolveCustomerNumber(const QString &callId, const QString &token, CustomerNumberCallback callback);
    void updateProspectData(const QString &prospectId, const QVariantList &items,
                            UpdateProspectCallback callback = UpdateProspectCallback(),
                            const QString &token = QString());
    // done (when given) runs once, with how the backend took the items
    // (Refused when there was nothing to send).
    void saveCollectedData(const QString &callId, const QVariantList &items,
                           std::function<void(SaveOutcome)> done = {});

    // A prospect row as the dialler hands it on (found = true).
    static ProspectInfo prospectFromRow(const QJsonObject &row);
    // A prospect's "data" member (an object or the text of one) as DataPairs by key.
    static QVariantList dataPairsFromJson(const QJsonValue &data);

    // Shortens the call report's retry gaps (tests); the default is kReportRetryStepMs.
    void setReportRetryStep(int ms) { m_reportRetryStepMs = ms; }
    int reportRetryStep() const { return m_reportRetryStepMs; }

    // Contacts and inbound numbers.
    Q_INVOKABLE void loadInboundNumbers();
    Q_INVOKABLE void setInbound(const QString &phoneNumberId, bool enabled);
    Q_INVOKABLE void unassignInbound(const QString &phoneNumberId);
    Q_INVOKABLE void searchContacts(const QString &term);

signals:
    void tokensChanged();
    void agentsChanged();
    void contactsChanged();
    void inboundNumbersChanged();
    void dispositionsChanged();
    void loadError(const QString &message);

private:
    void fetchTokensDirect();
    void postRbacTokensFallback(const QString &token, quint64 generation);
    void applyRbacTokens(const QJsonArray &tokens);
    void postCallReport(const QJsonObject &envelope, int attempt, std::function<void(bool ok)> done);

    GraphQLClient *m_client;
    Store *m_store;
    QVariantList m_tokens;
    QVariantList m_agents;
    QVariantList m_contacts;
    QVariantList m_inboundNumbers;
    QVariantList m_dispositions;
    bool m_loadingTokens = true;
    bool m_loadingAgents = true;
    bool m_loadingInbound = false;

    // Generation numbers: a reply is applied only while the number it was sent
    // under is still current. reset() raises all of them; a newer request of
    // the same kind raises its own.
    quint64 m_sessionGen = 0;
    quint64 m_tokensGen = 0;
    quint64 m_agentsGen = 0;
    quint64 m_dispositionsGen = 0;
    quint64 m_contactsGen = 0;
    quint64 m_inboundGen = 0;

    int m_reportRetryStepMs = kReportRetryStepMs;
};
