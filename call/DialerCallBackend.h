#pragma once

#include "call/CallBackend.h"

#include <QPointer>

class DialerService;

// Serves the call controller's backend operations from the dialler service.
// Each use checks that the service still exists (it may be destroyed before
// the controller at quit); an operation the service lacks answers as a failure.
class DialerCallBackend : public CallBackend
{
public:
    explicit DialerCallBackend(DialerService *dialer);

    // How many of the eleven operations the dialler service offers.
    static int availableOperations();
    static constexpr int kOperationCount = 11;

    void createDirectCall(const QString &number, const QString &tokenId, const QString &agentId,
                          CreateCallback callback) override;
    void hangUpCall(const QString &callId, const QString &clientId, const QString &token) override;
    void fetchCallStatus(const QString &callId, StatusCallback callback, const QString &token) override;
    void reportCallUpdate(const QJsonObject &report) override;
    void mergeIntoCall(const QString &callId, const QString &number, const QString &tokenId,
                       MergeCallback callback) override;
    QString defaultDispositionKey() const override;
    void fetchAgentSchema(const QString &agentId, SchemaCallback callback) override;
    void fetchProspect(const QString &callId, const QString &phone, ProspectCallback callback,
                       const QString &ownerClientId, const QString &ownerToken) override;
    void resolveCustomerNumber(const QString &callId, const QString &token, NumberCallback callback) override;
    void updateProspectData(const QString &prospectId, const QVariantList &items, SaveCallback callback,
                            const QString &token) override;
    void saveCollectedData(const QString &callId, const QVariantList &items) override;

private:
    QPointer<DialerService> m_dialer;
};
