#pragma once

#include "core/BackendAnswer.h"

#include <QList>
#include <QObject>
#include <QtGlobal>
#include <QString>

#include <functional>
#include <memory>

class AuthService;
class GraphQLClient;
class QTimer;
class Store;
struct GraphQLReplyInfo;

// A pause that doubles each time it is taken, from `first` up to `most`,
// until it is reset.
struct DoublingPause
{
    int first;
    int most;
    int next;
    DoublingPause(int firstMs, int mostMs)
        : first(firstMs)
        , most(mostMs)
        , next(firstMs)
    {
    }
    int take()
    {
        const int now = next;
        next = qMin(next * 2, most);
        return now;
    }
    void reset() { next = first; }
    void set(int firstMs, int mostMs) { *this = DoublingPause(firstMs, mostMs); }
};

// The one owner of what holds for the signed-in agent's session, judged from
// the service's answers (BackendAnswer) and nowhere else. Every sender and
// every read-out reads it; none keeps a copy of its own.
//
// - Credentials: good, or refused. The session's token refused by the
//   service (a request carrying it read as SessionRefused, by any sender)
//   makes them refused, and the session is renewed at once; a renewal that
//   was not answered (or refused for another reason than the session) is
//   tried again after 2 s, then twice as long each time up to 5 s, so the
//   session comes back within moments of the service. They are good again
//   by a renewal that succeeded, or by any answer the service gave to the
//   token the session holds (the refusal was that request's own); either
//   way credentialsRestored() tells everything that waited for them. A
//   renewal answered with a refusal of the refresh token (only that word of
//   the service) ends the session (ended). A token a renewal brought and
//   that is refused again before the service has taken any request with it
//   is renewed again only after a pause (2 s, doubling up to a minute), so a
//   service that refuses every new token is not asked without end. A
//   refusal names the token its request carried: a refusal of a token the
//   session no longer holds (renewed since the request left) changes
//   nothing, and the request goes again with the session's token
//   (judgeRefusal).
// - Reach: unknown (nothing heard yet), reached or unreached. Any reply of
//   the service (data or a refusal) makes it reached. One request that got
//   no reply, or a gateway's 502, 503 or 504, is that request's failure: it
//   only makes the session ask the service (a light check) unless the
//   service has answered something sent after it; the service is unreached
//   only when that check goes unanswered too, with nothing answered since
//   it left. While unreached and the session is open, the service is
//   checked again after 1 s, then twice as long each time up to 5 s. Other
//   parts that notice trouble (the stream broken, a probe failed) ask for a
//   check (checkSoon); they never decide. A change of reach is told
//   (reachChanged, and reachedAgain at the end of an outage); it never sets
//   a sender's own pause.
// - Slow-down: a front's Retry-After (or, without one, a bare 408 or 429 for
//   kDefaultSlowDownMs) holds every save to the service until it has passed;
//   slowDownEnded() tells when it has.
//
// Only one renewal runs at a time: what asks for one meanwhile takes its
// answer.
class Session : public QObject
{
    Q_OBJECT
public:
    enum class Reach { Unknown, Reached, Unreached };

    // What a request refused for the session is to do (judgeRefusal).
    enum class Refusal {
        // The token it carried has been replaced since it left: it goes
        // again now, with the session's token.
        Replaced,
        // The session's credentials stand refused: it goes again once they
        // are good (credentialsRestored).
        AwaitCredentials,
        // Refused so again under a session renewed since its first such
        // refusal: the service refuses the request itself, not the session.
        Own,
    };
    // What a sender keeps of one request between its tries (one mark per
    // request, empty until its first refusal for the session), so that a
    // refusal again under a renewed session is told from a first one.
    struct RefusalMark
    {
        qint64 firstUnder = -1; // the session's renewals at its first refusal
        bool isSet() const { return firstUnder >= 0; }
    };

    static constexpr int kFirstRenewalRetryMs = 2000;
    static constexpr int kMaxRenewalRetryMs = 5000;
    static constexpr int kFirstUncuredRenewalMs = 2000;
    static constexpr int kMaxUncuredRenewalMs = 60000;
    static constexpr int kFirstRecheckMs = 1000;
    static constexpr int kMaxRecheckMs = 5000;
    // A check asked for while the service answered this recently is not sent.
    static constexpr int kFreshAnswerMs = 3000;
    static constexpr int kDefaultSlowDownMs = 5000;
    static constexpr int kMaxRetryAfterMs = 600000;

    // Renews the session's tokens; calls done with whether new ones were stored.
    using Renewer = std::function<void(std::function<void(bool ok)> done)>;

    Session(Store *store, AuthService *auth, QObject *parent = nullptr);

    // Hears every answer of the client, and sends its checks through it.
    void observe(GraphQLClient *client);

    // The agent's session is open (signed in) or not (signing out, signed
    // out): renewals and checks run only while it is open.
    void open();
    void close();
    bool isOpen() const { return m_open; }

    // -- credentials
    bool credentialsRefused() const { return m_refused; }
    bool renewing() const { return bool(m_renewal); }
    // Successful renewals so far: a request sent after more renewals than
    // another went with a newer token.
    quint64 renewals() const { return m_renewals; }
    // Renews the session's tokens; then(ok) once the renewal has answered.
    // While a renewal of the same tokens is under way, its answer is this
    // one's too.
    void renew(std::function<void(bool ok)> then);
    // A sender other than the request client heard the service refuse this
    // token (the notification stream's gateway).
    void noteCredentialsRefused(const QString &token);
    // What a request that carried `bearer` and was refused for the session
    // is to do; `mark` is the sender's for that request, and is set at its
    // first refusal. (The session has heard the answer already: the request
    // client tells it before the request's own callback runs.)
    Refusal judgeRefusal(const QString &bearer, RefusalMark &mark) const;

    // -- reach
    Reach reach() const { return m_reach; }
    // "unknown", "reached" or "unreached".
    QString reachText() const;
    // Something suggests the service may be gone: it is asked now, unless a
    // check is under way or the service has just answered. (Only a check
    // that goes unanswered makes it unreached.)
    void checkSoon();
    bool checking() const { return m_checking; }

    // -- slow-down
    // How long the service asked to be left alone from now; 0 when it did not.
    int slowDownRemainingMs() const;

    // What one answer says (the request client's answers come here).
    void noteAnswer(const QString &bearer, const GraphQLReplyInfo &info, qint64 sentAtMs);

    // Tests: how the tokens are renewed, the clock (ms, monotonic; none:
    // the system's), and shorter pauses.
    void setRenewer(Renewer renewer) { m_renewer = std::move(renewer); }
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }
    void setRenewalRetryTimes(int firstMs, int maxMs);
    void setUncuredRenewalTimes(int firstMs, int maxMs);
    void setRecheckTimes(int firstMs, int maxMs);
    int nextRenewalInMs() const;
    int nextCheckInMs() const;

signals:
    // Reach, credentials or the slow-down changed.
    void changed();
    void reachChanged();
    // The service answers again after it could not be reached.
    void reachedAgain();
    // The session's credentials, refused, are good again (a renewal, or an
    // answer the service gave to the token the session holds): what waited
    // for them goes now.
    void credentialsRestored();
    // A renewal stored new tokens; afterRefusal: a refusal of the session's
    // token asked for it (or came while it was under way).
    void renewed(bool afterRefusal);
    // The service refused the refresh token: the session has ended. The
    // reason is the service's own words.
    void ended(const QString &reason);
    // The slow-down the service asked for has passed.
    void slowDownEnded();

private:
    void setReach(Reach reach);
    void refuse();
    void renewForRefusal();
    void scheduleRenewal(int ms);
    void scheduleCheck();
    void sendCheck();
    void checkAnswered(const GraphQLReplyInfo &info, quint64 heardBefore);
    // A request the service did not answer, with nothing answered since it
    // left: the service is asked whether it is there.
    void doubt();
    void restoreCredentials();
    qint64 nowMs() const;

    Store *m_store;
    AuthService *m_auth;
    GraphQLClient *m_client = nullptr;
    Renewer m_renewer;
    std::function<qint64()> m_clock;
    bool m_open = false;

    bool m_refused = false;
    // The current token came from a renewal that a refusal asked for, and
    // the service has taken no request with it yet.
    bool m_tokenUnproven = false;
    quint64 m_renewals = 0;
    struct Renewal
    {
        QString refreshToken; // sent with
        QList<std::function<void(bool)>> waiters;
        bool forRefusal = false;
    };
    std::shared_ptr<Renewal> m_renewal;
    QTimer *m_renewalTimer;
    DoublingPause m_renewalRetry{kFirstRenewalRetryMs, kMaxRenewalRetryMs};
    DoublingPause m_uncuredRenewal{kFirstUncuredRenewalMs, kMaxUncuredRenewalMs};

    Reach m_reach = Reach::Unknown;
    qint64 m_lastAnswerAt = -1;
    // Answers of the service heard so far: a check unanswered with none
    // heard since it left finds nothing sent to the service answered.
    quint64 m_answersHeard = 0;
    bool m_checking = false;
    QTimer *m_checkTimer;
    DoublingPause m_recheck{kFirstRecheckMs, kMaxRecheckMs};

    qint64 m_slowUntil = 0;
    QTimer *m_slowTimer;
};
