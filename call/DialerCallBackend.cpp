#include "call/DialerCallBackend.h"

#include "services/DialerService.h"

#include <QCoreApplication>

// The dialler service grows its call operations separately from the call
// engine; each operation below binds to the service's method when it exists
// with the expected arguments, and otherwise answers as a failed request.

namespace {

QString unavailableText()
{
    return QCoreApplication::translate("CallController", "Calling is not available");
}

template <typename D>
struct Bind
{
    static constexpr bool create = requires(D *d, const QString &s, CallBackend::CreateCallback cb) {
        d->createDirectCall(s, s, s, cb);
    };
    static constexpr bool hangUp = requires(D *d, const QString &s) { d->hangUpCall(s, s, s); };
    static constexpr bool status = requires(D *d, const QString &s, CallBackend::StatusCallback cb) {
        d->fetchCallStatus(s, cb, s);
    };
    static constexpr bool report = requires(D *d, const QJsonObject &o) { d->reportCallUpdate(o); };
    static constexpr bool merge = requires(D *d, const QString &s, CallBackend::MergeCallback cb) {
        d->mergeIntoCall(s, s, s, cb);
    };
    static constexpr bool disposition = requires(const D *d) {
        { d->defaultDispositionKey() } -> std::convertible_to<QString>;
    };
    static constexpr bool schema = requires(D *d, const QString &s, CallBackend::SchemaCallback cb) {
        d->fetchAgentSchema(s, cb);
    };
    static constexpr bool prospect = requires(D *d, const QString &s, CallBackend::ProspectCallback cb) {
        d->fetchProspect(s, s, cb, s, s);
    };
    static constexpr bool resolve = requires(D *d, const QString &s, CallBackend::NumberCallback cb) {
        d->resolveCustomerNumber(s, s, cb);
    };
    static constexpr bool update = requires(D *d, const QString &s, const QVariantList &l,
                                            CallBackend::SaveCallback cb) { d->updateProspectData(s, l, cb, s); };
    static constexpr bool save = requires(D *d, const QString &s, const QVariantList &l) {
        d->saveCollectedData(s, l);
    };

    static constexpr int count()
    {
        return int(create) + int(hangUp) + int(status) + int(report) + int(merge) + int(disposition) + int(schema)
            + int(prospect) + int(resolve) + int(update) + int(save);
    }

    static void doCreate(D *d, const QString &number, const QString &tokenId, const QString &agentId,
                         CallBackend::CreateCallback cb)
    {
        if constexpr (create) {
            if (d) {
                d->createDirectCall(number, tokenId, agentId, std::move(cb));
                return;
            }
        }
        cb(QString(), QString(), unavailableText());
    }
    static void doHangUp(D *d, const QString &callId, const QString &clientId, const QString &token)
    {
        if constexpr (hangUp) {
            if (d)
                d->hangUpCall(callId, clientId, token);
        }
    }
    static void doStatus(D *d, const QString &callId, CallBackend::StatusCallback cb, const QString &token)
    {
        if constexpr (status) {
            if (d) {
                d->fetchCallStatus(callId, std::move(cb), token);
                return;
            }
        }
        cb(QString(), unavailableText());
    }
    static void doReport(D *d, const QJsonObject &report)
    {
        if constexpr (Bind::report) {
            if (d)
                d->reportCallUpdate(report);
        }
    }
    static void doMerge(D *d, const QString &callId, const QString &number, const QString &tokenId,
                        CallBackend::MergeCallback cb)
    {
        if constexpr (merge) {
            if (d) {
                d->mergeIntoCall(callId, number, tokenId, std::move(cb));
                return;
            }
        }
        if (cb)
            cb(false, unavailableText());
    }
    static QString doDisposition(const D *d)
    {
        if constexpr (disposition) {
            if (d)
                return d->defaultDispositionKey();
        }
        return QString();
    }
    static void doSchema(D *d, const QString &agentId, CallBackend::SchemaCallback cb)
    {
        if constexpr (schema) {
            if (d) {
                d->fetchAgentSchema(agentId, std::move(cb));
                return;
            }
        }
        cb(QVariantList(), unavailableText());
    }
    static void doProspect(D *d, const QString &callId, const QString &phone, CallBackend::ProspectCallback cb,
                           const QString &ownerClientId, const QString &ownerToken)
    {
        if constexpr (prospect) {
            if (d) {
                d->fetchProspect(callId, phone, std::move(cb), ownerClientId, ownerToken);
                return;
            }
        }
        if (cb)
            cb(QVariantMap{{QStringLiteral("found"), false}});
    }
    static void doResolve(D *d, const QString &callId, const QString &token, CallBackend::NumberCallback cb)
    {
        if constexpr (resolve) {
            if (d) {
                d->resolveCustomerNumber(callId, token, std::move(cb));
                return;
            }
        }
        if (cb)
            cb(QString());
    }
    static void doUpdate(D *d, const QString &prospectId, const QVariantList &items, CallBackend::SaveCallback cb,
                         const QString &token)
    {
        if constexpr (update) {
            if (d) {
                d->updateProspectData(prospectId, items, std::move(cb), token);
                return;
            }
        }
        if (cb)
            cb(false);
    }
    static void doSave(D *d, const QString &callId, const QVariantList &items)
    {
        if constexpr (save) {
            if (d)
                d->saveCollectedData(callId, items);
        }
    }
};

using Ops = Bind<DialerService>;

} // namespace

DialerCallBackend::DialerCallBackend(DialerService *dialer)
    : m_dialer(dialer)
{
}

int DialerCallBackend::availableOperations()
{
    return Ops::count();
}

void DialerCallBackend::createDirectCall(const QString &number, const QString &tokenId, const QString &agentId,
                                         CreateCallback callback)
{
    Ops::doCreate(m_dialer.data(), number, tokenId, agentId, std::move(callback));
}

void DialerCallBackend::hangUpCall(const QString &callId, const QString &clientId, const QString &token)
{
    Ops::doHangUp(m_dialer.data(), callId, clientId, token);
}

void DialerCallBackend::fetchCallStatus(const QString &callId, StatusCallback callback, const QString &token)
{
    Ops::doStatus(m_dialer.data(), callId, std::move(callback), token);
}

void DialerCallBackend::reportCallUpdate(const QJsonObject &report)
{
    Ops::doReport(m_dialer.data(), report);
}

void DialerCallBackend::mergeIntoCall(const QString &callId, const QString &number, const QString &tokenId,
                                      MergeCallback callback)
{
    Ops::doMerge(m_dialer.data(), callId, number, tokenId, std::move(callback));
}

QString DialerCallBackend::defaultDispositionKey() const
{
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

void DialerCallBackend::saveCollectedData(const QString &callId, const QVariantList &items)
{
    Ops::doSave(m_dialer.data(), callId, items);
}
