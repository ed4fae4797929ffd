#pragma once

#include "services/SaveOutcome.h"

#include <QJsonObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

// The backend operations the call controller needs: creating, hanging up,
// polling and reporting calls, merging a participant, the call's data schema,
// prospect and collected data, and the default disposition. The program
// serves them from the dialler service (DialerCallBackend); tests script them.
//
// Every operation returns at once; a callback runs exactly once, later, on the
// main thread, its last text argument the error (empty means success).
class CallBackend
{
public:
    using CreateCallback = std::function<void(const QString &callId, const QString &mediaUrl, const QString &error)>;
    using StatusCallback = std::function<void(const QString &status, const QString &error)>;
    using MergeCallback = std::function<void(bool ok, const QString &error)>;
    using SchemaCallback = std::function<void(const QVariantList &fields, const QString &error)>;
    using ProspectCallback = std::function<void(const QVariantMap &prospect)>;
    using NumberCallback = std::function<void(const QString &number)>;
    using SaveCallback = std::function<void(bool ok)>;
    using DataSaveCallback = std::function<void(SaveOutcome)>;
    // Runs once the request has been answered (true: it did what it asked)
    // or has failed.
    using DoneCallback = std::function<void(bool ok)>;

    virtual ~CallBackend() = default;

    virtual void createDirectCall(const QString &number, const QString &tokenId, const QString &agentId,
                                  CreateCallback callback) = 0;
    // The outcome is logged; done says when the backend has answered.
    virtual void hangUpCall(const QString &callId, const QString &clientId, const QString &token,
                            DoneCallback done) = 0;
    virtual void fetchCallStatus(const QString &callId, StatusCallback callback, const QString &token) = 0;
    // Delivered and retried by the backend side; done runs once it has been
    // delivered or the last attempt has failed.
    virtual void reportCallUpdate(const QJsonObject &report, DoneCallback done) = 0;
    virtual void mergeIntoCall(const QString &callId, const QString &number, const QString &tokenId,
                               MergeCallback callback) = 0;
    virtual QString defaultDispositionKey() const = 0;

    virtual void fetchAgentSchema(const QString &agentId, SchemaCallback callback) = 0;
    virtual void fetchProspect(const QString &callId, const QString &phone, ProspectCallback callback,
                               const QString &ownerClientId, const QString &ownerToken) = 0;
    virtual void resolveCustomerNumber(const QString &callId, const QString &token, NumberCallback callback) = 0;
    virtual void updateProspectData(const QString &prospectId, const QVariantList &items, SaveCallback callback,
                                    const QString &token) = 0;
    // The callback runs once the backend has answered (saved or refused) or
    // the request has failed without its answer (unanswered).
    virtual void saveCollectedData(const QString &callId, const QVariantList &items, DataSaveCallback done) = 0;
};
