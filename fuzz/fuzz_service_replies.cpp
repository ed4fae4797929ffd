// GraphQL and REST replies as the dialler, availability and sign-in services
// read them: each request an operation sends is answered with a status and a
// body from the input, request after request, until the input runs out.
#include "core/AuthService.h"
#include "core/AvailabilityService.h"
#include "core/CapSolver.h"
#include "core/Endpoints.h"
#include "core/GraphQLClient.h"
#include "core/Store.h"
#include "fuzz/FuzzCommon.h"
#include "services/DialerService.h"
#include "tests/support/ScriptedNetwork.h"

#include <QJsonObject>

namespace {
// Built by the first call and kept for the life of the process, so all inputs share one Store. The
// lambda puts loopback URLs over the five endpoint settings before it makes the Store, and the
// services are created later still, so they find test addresses in place of real ones.
Store *store()
{
    static Store *s = [] {
        QProcessEnvironment env;
        for (const char *name : {"QUORBAVINTH_GQL", "QUORBAVINTH_LEGACY_GQL", "QUORBAVINTH_PELIX", "QUORBAVINTH_CONTROL",
                                 "QUORBAVINTH_CAMPAIGN"})
            env.insert(QString::fromLatin1(name), QStringLiteral("http://127.0.0.1:9/x"));
        Endpoints::overrideForTesting(env);
        return new Store();
    }();
    return s;
}

// Starts one operation chosen by op % 16, so any byte is a valid choice: 0x1e is 30, which gives
// 14, the OTP sign-in, and 15 falls to the default, a token refresh. The callbacks ignore what
// they are given, since the run looks for crashes and not for particular results.
void start(quint8 op, DialerService &dialer, AvailabilityService &availability, AuthService &auth)
{
    switch (op % 16) {
    case 0: dialer.load(false); break;
    case 1: dialer.load(true); break;
    case 2: dialer.fetchAgentSchema(QStringLiteral("agent-1"), [](const QVariantList &, const QString &) {}); break;
    case 3: dialer.createDirectCall(QStringLiteral("+15550001"), QStringLiteral("tok-1"), QString(),
                                    [](const QString &, const QString &, const QString &) {});
        break;
    case 4: dialer.hangUpCall(QStringLiteral("c-1")); break;
    case 5: dialer.fetchCallStatus(QStringLiteral("c-1"), [](const QString &, const QString &) {}); break;
    case 6: dialer.mergeIntoCall(QStringLiteral("c-1"), QStringLiteral("+15550002"), QStringLiteral("tok-1"),
                                 [](bool, const QString &) {});
        break;
    case 7: dialer.fetchProspect(QStringLiteral("c-1"), QStringLiteral("+15550001"), [](const QVariantMap &) {}); break;
    case 8: dialer.resolveCustomerNumber(QStringLiteral("c-1"), QString(), [](const QString &) {}); break;
    case 9: dialer.loadInboundNumbers(); break;
    case 10: dialer.searchContacts(QStringLiteral("ava")); break;
    case 11: dialer.setInbound(QStringLiteral("n-1"), true); break;
    case 12: availability.fetch(); break;
    case 13: availability.setMode(QStringLiteral("available")); break;
    case 14: auth.verifyOtp(QStringLiteral("+911234567890"), QStringLiteral("123456")); break;
    default: auth.refresh([](bool) {}); break;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApp();
    Store *s = store();
    // The same signed-in agent for every input; written (and synced to the
    // settings file) only when a reply changed it.
    if (s->authToken() != QLatin1String("own-token") || s->refreshToken() != QLatin1String("refresh")
        || s->authId() != QLatin1String("agent-1") || s->authPhone() != QLatin1String("+911234567890"))
        s->saveAuth(QStringLiteral("own-token"), QStringLiteral("refresh"), QStringLiteral("agent-1"),
                    QStringLiteral("+911234567890"));
    fuzz::Input in(data, size);
    // One manager serves all inputs. reset() comes before the services are built, so the search
    // for open replies below starts without those of the previous input.
    static ScriptedNetworkAccessManager *shared = new ScriptedNetworkAccessManager();
    shared->reset();
    ScriptedNetworkAccessManager &nam = *shared;
    {
        // The block ends the services before the last drainEvents(), so events they leave behind
        // are handled with their owners gone. gql comes first because the others keep a pointer to
        // it, and is therefore destroyed after them.
        GraphQLClient gql(&nam);
        CapSolver solver(&gql);
        AuthService auth(&gql, &solver, s, nullptr);
        AvailabilityService availability(&gql, s);
        DialerService dialer(&gql, s);
        // One hour, so that no retry timer comes due while an input runs.
        availability.setRetryBaseMs(3600000);
        start(in.byte(), dialer, availability, auth);
        // A second operation starts before the first has had a reply, so the two overlap.
        if (in.byte() & 1)
            start(in.byte(), dialer, availability, auth);
        int answered = 0;
        // The bound ends the run for an operation that answers every reply with another request;
        // otherwise the loop stops once no request is open.
        while (answered < 64) {
            ScriptedReply *next = nullptr;
            // Searched afresh each round, because the events drained below can add requests or
            // delete replies. The first open one in the list is answered.
            for (const auto &r : nam.replies())
                if (r && !r->isFinished()) {
                    next = r;
                    break;
                }
            if (!next)
                break;
            ++answered;
            const quint8 how = in.byte();
            // Four entries in ten are 200, so that bodies often reach the parsers. The bits of the
            // same byte choose the rest: 0x25 is 37, which picks index 7, a 404, and its 0x20 bit
            // adds a second piece of body.
            static const int statuses[] = {200, 200, 200, 200, 400, 401, 403, 404, 500, 502};
            const int status = statuses[how % 10];
            next->deliver(in.atEnd() ? QByteArray() : in.piece(), (how & 0x10) == 0);
            if (how & 0x20)
                next->deliver(in.piece());
            if (status >= 400)
                next->finish(status, status == 404 ? QNetworkReply::ContentNotFoundError
                                                   : QNetworkReply::InternalServerError);
            else if (how & 0x40)
                next->finish(0, QNetworkReply::ConnectionRefusedError);
            else
                next->finish(status);
            fuzz::drainEvents();
        }
    }
    fuzz::drainEvents();
    return 0;
}
