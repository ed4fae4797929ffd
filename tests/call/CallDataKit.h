#pragma once

// A scripted backend for the call's data: it keeps every schema, number,
// prospect and prospect-save request with its callback, so a test answers
// each one when it wants (also after another call has started).

#include "tests/call/CallTestKit.h"

class DataBackend : public FakeCallBackend
{
public:
    struct SchemaRequest
    {
        QString agentId;
        SchemaCallback callback;
    };
    struct ProspectRequest
    {
        QString callId, phone, ownerClientId, ownerToken;
        ProspectCallback callback;
    };
    struct NumberRequest
    {
        QString callId, token;
        NumberCallback callback;
    };
    struct UpdateRequest
    {
        QString prospectId;
        QVariantList items;
        QString token;
        SaveCallback callback;
    };

    QList<SchemaRequest> schemaRequests;
    QList<ProspectRequest> prospectRequests;
    QList<NumberRequest> numberRequests;
    QList<UpdateRequest> updateRequests;

    void fetchAgentSchema(const QString &agentId, SchemaCallback callback) override
    {
        schemaRequests.append({agentId, std::move(callback)});
    }
    void fetchProspect(const QString &callId, const QString &phone, ProspectCallback callback,
                       const QString &ownerClientId, const QString &ownerToken) override
    {
        prospectRequests.append({callId, phone, ownerClientId, ownerToken, std::move(callback)});
    }
    void resolveCustomerNumber(const QString &callId, const QString &token, NumberCallback callback) override
    {
        numberRequests.append({callId, token, std::move(callback)});
    }
    void updateProspectData(const QString &prospectId, const QVariantList &items, SaveCallback callback,
                            const QString &token) override
    {
        updateRequests.append({prospectId, items, token, std::move(callback)});
    }
};

// Schema entries {key, type, description} for the given keys.
inline QVariantList schemaOf(const QStringList &keys)
{
    QVariantList list;
    for (const QString &key : keys)
        list.append(QVariantMap{{QStringLiteral("key"), key},
                                {QStringLiteral("type"), QStringLiteral("string")},
                                {QStringLiteral("description"), QStringLiteral("about ") + key}});
    return list;
}

// A found prospect as the dialler hands it on; data given as "k=v" texts.
inline QVariantMap foundProspect(const QString &id, const QString &name, const QStringList &data = {})
{
    QVariantList pairs;
    for (const QString &kv : data) {
        const int eq = kv.indexOf(QLatin1Char('='));
        pairs.append(QVariantMap{{QStringLiteral("key"), kv.left(eq)}, {QStringLiteral("value"), kv.mid(eq + 1)}});
    }
    return QVariantMap{{QStringLiteral("found"), true},
                       {QStringLiteral("id"), id},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("phone"), QStringLiteral("919876543210")},
                       {QStringLiteral("group"), QStringLiteral("Leads")},
                       {QStringLiteral("data"), pairs}};
}

// Key/value maps as "k=v" texts, for compact comparisons.
inline QStringList pairTexts(const QVariantList &list)
{
    QStringList out;
    for (const QVariant &v : list) {
        const QVariantMap m = v.toMap();
        out.append(m.value(QStringLiteral("key")).toString() + QLatin1Char('=') + m.value(QStringLiteral("value")).toString());
    }
    return out;
}

// Data fields as "k=v" texts, custom ones marked with a trailing "*".
inline QStringList fieldTexts(const QVariantList &fields)
{
    QStringList out;
    for (const QVariant &v : fields) {
        const QVariantMap m = v.toMap();
        out.append(m.value(QStringLiteral("key")).toString() + QLatin1Char('=') + m.value(QStringLiteral("value")).toString()
                   + (m.value(QStringLiteral("custom")).toBool() ? QStringLiteral("*") : QString()));
    }
    return out;
}
