/*
 * Tests at compile time which call operations a dialler type offers, then routes each request
 * either to that type or to an immediate failure answer. The binding template pairs each boolean
 * flag with a static function that reads it: flag true and pointer non-null forwards the request,
 * anything else answers through the callback or the return value. The backend class holds the
 * dialler weakly, so a destroyed service takes the same path as a null pointer. On the failure
 * path the callback runs before the function returns, so a caller must have its own state ready
 * before it asks.
 */
#pragma once

#include "call/CallBackend.h"

#include <QPointer>

#include <concepts>
#include <utility>

// A forward declaration is enough for the pointer below, but the binding must be instantiated
// where the type is complete: member calls on an incomplete type do not compile, so the flags
// would read false.
class DialerService;

// The error text of an operation the dialler service does not offer.
QString callingUnavailableText();

// The dialler service grows its call operations apart from the call engine:
// each operation binds to the service's method when one exists with the
// expected arguments, and otherwise answers as a failed request.
template <typename D>
struct DialerOperationBinding
{
    // A flag is true when the call expression compiles with these argument types in this order.
    // Implicit conversions count, the return type is ignored, and a private method reads as
    // absent.
    static constexpr bool create = requires(D *d, const QString &s, CallBackend::CreateCallback cb) {
        d->createDirectCall(s, s, s, cb);
    };
    static constexpr bool hangUp = requires(D *d, const QString &s, CallBackend::DoneCallback cb) {
        d->hangUpCall(s, s, s, cb);
    };
    // The callback sits between the call id and the token here, and doStatus passes its arguments
    // in that same order. A service method with the callback last would leave the flag false
    // without a compile error.
    static constexpr bool status = requires(D *d, const QString &s, CallBackend::StatusCallback cb) {
        d->fetchCallStatus(s, cb, s);
    };
    static constexpr bool report = requires(D *d, const QJsonObject &o, CallBackend::DoneCallback cb) {
        d->reportCallUpdate(o, cb);
    };
    static constexpr bool merge = requires(D *d, const QString &s, CallBackend::MergeCallback cb) {
        d->mergeIntoCall(s, s, s, cb);
    };
    // This is the one flag that also tests the return type, because doDisposition returns the
    // value as a QString instead of passing it to a callback.
    static constexpr bool disposition = requires(D *d) {
        { d->defaultDispositionKey() } -> std::convertible_to<QString>;
    };
    static constexpr bool schema = requires(D *d, const QString &s, CallBackend::SchemaCallback cb) {
        d->fetchAgentSchema(s, cb);
    };
    // Four strings surround the callback, so the compiler cannot tell if two of them are swapped;
    // the order to keep is the one used in doProspect.
    static constexpr bool prospect = requires(D *d, const QString &s, CallBackend::ProspectCallback cb) {
        d->fetchProspect(s, s, cb, s, s);
    };
    static constexpr bool resolve = requires(D *d, const QString &s, CallBackend::NumberCallback cb) {
        d->resolveCustomerNumber(s, s, cb);
    };
    static constexpr bool update = requires(D *d, const QString &s, const QVariantList &l,
                                            CallBackend::SaveCallback cb) { d->updateProspectData(s, l, cb, s); };
    static constexpr bool save = requires(D *d, const QString &s, const QVariantList &l,
                                          CallBackend::DataSaveCallback cb) { d->saveCollectedData(s, l, cb); };

    // Each flag adds 0 or 1, so a service without merge and prospect gives 9. A new operation
    // needs its flag added to this sum.
    static constexpr int count()
    {
        return int(create) + int(hangUp) + int(status) + int(report) + int(merge) + int(disposition) + int(schema)
            + int(prospect) + int(resolve) + int(update) + int(save);
    }

    // Forwards, or answers with two empty strings and the unavailable text. The callback is called
    // without an emptiness test on the failure path, so the caller must supply one.
    static void doCreate(D *d, const QString &number, const QString &tokenId, const QString &agentId,
                         CallBackend::CreateCallback cb)
    {
        // This has to be "if constexpr": in a template the untaken branch is discarded, whereas a
        // plain "if" would still have to compile a call to a method that does not exist. The
        // return inside keeps the moved-from callback from being used again below.
        if constexpr (create) {
            if (d) {
                d->createDirectCall(number, tokenId, agentId, std::move(cb));
                return;
            }
        }
        cb(QString(), QString(), callingUnavailableText());
    }
    // A failed hang-up is reported as false with no text; an empty callback is accepted and simply
    // gets no answer.
    static void doHangUp(D *d, const QString &callId, const QString &clientId, const QString &token,
                         CallBackend::DoneCallback cb)
    {
        if constexpr (hangUp) {
            if (d) {
                d->hangUpCall(callId, clientId, token, std::move(cb));
                return;
            }
        }
        if (cb)
            cb(false);
    }
    static void doStatus(D *d, const QString &callId, CallBackend::StatusCallback cb, const QString &token)
    {
        if constexpr (status) {
            if (d) {
                d->fetchCallStatus(callId, std::move(cb), token);
                return;
            }
        }
        cb(QString(), callingUnavailableText());
    }
    static void doReport(D *d, const QJsonObject &report, CallBackend::DoneCallback cb)
    {
        // The flag needs its qualified name because the parameter called report hides it inside
        // this function.
        if constexpr (DialerOperationBinding::report) {
            if (d) {
                d->reportCallUpdate(report, std::move(cb));
                return;
            }
        }
        if (cb)
            cb(false);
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
            cb(false, callingUnavailableText());
    }
    // Answers synchronously; an empty string means that no default key is available.
    static QString doDisposition(D *d)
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
        cb(QVariantList(), callingUnavailableText());
    }
    // The failure answer is a map holding only "found" = false, with no error text, so code that
    // reads that key takes the same branch as for a prospect that was not found.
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
    // An empty number stands for failure, so the callback has to test for it before using the
    // value.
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
    // Unlike doUpdate, which can only say false, this answers with a BackendAnswer value, which
    // lets the caller tell a request that was never sent from other outcomes.
    static void doSave(D *d, const QString &callId, const QVariantList &items, CallBackend::DataSaveCallback cb)
    {
        if constexpr (save) {
            if (d) {
                d->saveCollectedData(callId, items, std::move(cb));
                return;
            }
        }
        // Not sent: kept for a later try.
        if (cb)
            cb(BackendAnswer::NoAnswer);
    }
};

// Serves the call controller's backend operations from the dialler service.
// Each use checks that the service still exists (it may be destroyed before
// the controller at quit); an operation the service lacks answers as a failure.
class DialerCallBackend : public CallBackend
{
public:
    explicit DialerCallBackend(DialerService *dialer);

    // How many of the eleven operations the dialler service offers.
    static int availableOperations();
    // Written by hand and not derived from count(): change it together with the flags, or a
    // comparison of the two would mislead.
    static constexpr int kOperationCount = 11;

    void createDirectCall(const QString &number, const QString &tokenId, const QString &agentId,
                          CreateCallback callback) override;
    void hangUpCall(const QString &callId, const QString &clientId, const QString &token,
                    DoneCallback done) override;
    void fetchCallStatus(const QString &callId, StatusCallback callback, const QString &token) override;
    void reportCallUpdate(const QJsonObject &report, DoneCallback done) override;
    void mergeIntoCall(const QString &callId, const QString &number, const QString &tokenId,
                       MergeCallback callback) override;
    // Can be const although the binding takes a non-const pointer, since a const QPointer still
    // yields a plain DialerService pointer.
    QString defaultDispositionKey() const override;
    void fetchAgentSchema(const QString &agentId, SchemaCallback callback) override;
    void fetchProspect(const QString &callId, const QString &phone, ProspectCallback callback,
                       const QString &ownerClientId, const QString &ownerToken) override;
    void resolveCustomerNumber(const QString &callId, const QString &token, NumberCallback callback) override;
    void updateProspectData(const QString &prospectId, const QVariantList &items, SaveCallback callback,
                            const QString &token) override;
    void saveCollectedData(const QString &callId, const QVariantList &items, DataSaveCallback done) override;

private:
    // Does not own the service. It turns null when the service is destroyed, which the binding's
    // functions treat like a missing operation.
    QPointer<DialerService> m_dialer;
};
