/*
 * Carries out call operations by handing each one to an operation binding instantiated for
 * DialerService. The methods keep no state of their own between calls: each reads the service
 * pointer out of m_dialer when it runs and passes it on with the arguments. Results come back
 * through the callback given to the binding, except for the disposition key, which is returned
 * directly.
 */
#include "call/DialerCallBackend.h"

#include "services/DialerService.h"

#include <QCoreApplication>

QString callingUnavailableText()
{
    // The context and source text together are the translation lookup key; if either changes
    // without the translations, the English text is shown.
    return QCoreApplication::translate("CallController", "Calling is not available");
}

namespace {
using Ops = DialerOperationBinding<DialerService>;
} // namespace

DialerCallBackend::DialerCallBackend(DialerService *dialer)
    : m_dialer(dialer)
{
}

int DialerCallBackend::availableOperations()
{
    // Comes from the binding type alone, so the answer does not depend on m_dialer.
    return Ops::count();
}

void DialerCallBackend::createDirectCall(const QString &number, const QString &tokenId, const QString &agentId,
                                         CreateCallback callback)
{
    // The callback was taken by value and is moved on, so nothing here may use it after this call.
    Ops::doCreate(m_dialer.data(), number, tokenId, agentId, std::move(callback));
}

void DialerCallBackend::hangUpCall(const QString &callId, const QString &clientId, const QString &token,
                                   DoneCallback done)
{
    Ops::doHangUp(m_dialer.data(), callId, clientId, token, std::move(done));
}

void DialerCallBackend::fetchCallStatus(const QString &callId, StatusCallback callback, const QString &token)
{
    // The token follows the callback here, whereas hangUpCall and resolveCustomerNumber pass it
    // before theirs.
    Ops::doStatus(m_dialer.data(), callId, std::move(callback), token);
}

void DialerCallBackend::reportCallUpdate(const QJsonObject &report, DoneCallback done)
{
    Ops::doReport(m_dialer.data(), report, std::move(done));
}

void DialerCallBackend::mergeIntoCall(const QString &callId, const QString &number, const QString &tokenId,
                                      MergeCallback callback)
{
    Ops::doMerge(m_dialer.data(), callId, number, tokenId, std::move(callback));
}

QString DialerCallBackend::defaultDispositionKey() const
{
    // Needs an immediate answer from the binding, as there is no callback to deliver one later.
    return Ops::doDisposition(m_dialer.data());
}

void DialerCallBackend::fetchAgentSchema(const QString &agentId, SchemaCallback callback)
{
    Ops::doSchema(m_dialer.data(), agentId, std::move(callback));
}

void DialerCallBackend::fetchProspect(const QString &callId, const QString &phone, ProspectCallback callback,
                                      const QString &ownerClientId, const QString &ownerToken)
{
    Ops::doProspect(m_dialer.data(), callId, phone, std::move(callback), ownerClientId, ownerToken);
}

void DialerCallBackend::resolveCustomerNumber(const QString &callId, const QString &token, NumberCallback callback)
{
    Ops::doResolve(m_dialer.data(), callId, token, std::move(callback));
}

void DialerCallBackend::updateProspectData(const QString &prospectId, const QVariantList &items,
                                           SaveCallback callback, const QString &token)
{
    Ops::doUpdate(m_dialer.data(), prospectId, items, std::move(callback), token);
}

void DialerCallBackend::saveCollectedData(const QString &callId, const QVariantList &items, DataSaveCallback done)
{
    Ops::doSave(m_dialer.data(), callId, items, std::move(done));
}
