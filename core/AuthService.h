#pragma once

#include "core/Endpoints.h"

#include <QObject>
#include <QString>

#include <functional>

class CapSolver;
class GraphQLClient;
class Store;

// Signs an agent in with a mobile number and a one-time code, renews the
// sign-in tokens and ends the sign-in on the server. Tokens live in the store.
class AuthService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
public:
    AuthService(GraphQLClient *gql, CapSolver *solver, Store *store, QObject *parent = nullptr);

    bool busy() const { return m_busy; }

    // Requests a one-time code: a proof token from the challenge service, then
    // the registration mutation. Ends with otpSent or otpError.
    Q_INVOKABLE void sendOtp(const QString &phone);
    // Verifies the code; on success stores the session and emits loggedIn.
    Q_INVOKABLE void verifyOtp(const QString &phone, const QString &otp);

    // Renews the tokens; done(true) only when a new auth token was stored.
    void refresh(std::function<void(bool ok)> done);
    // Ends the sign-in on the server when there is a refresh token, then
    // calls done (always, whatever the outcome, and once): when the server
    // has answered, or the request has failed, or logoutTimeout has passed
    // (a network that takes the request and never answers). The store is
    // not touched.
    void logout(std::function<void()> done);

    static constexpr int kDefaultLogoutTimeoutMs = 5000;
    void setLogoutTimeout(int ms) { m_logoutTimeoutMs = ms; }
    int logoutTimeout() const { return m_logoutTimeoutMs; }

signals:
    void busyChanged();
    void otpSent();
    void otpError(const QString &message);
    void loggedIn();
    void loginError(const QString &message);
    // The service refused the session's refresh token (a renewal's answer
    // read by classifyRenewal): the sign-in has ended. The reason is the
    // service's own words. Emitted before the renewal's completion.
    void sessionExpired(const QString &reason);

private:
    void setBusy(bool busy);
    void sendRegistration(const QString &phone, const QString &proofToken);

    GraphQLClient *m_gql;
    CapSolver *m_solver;
    Store *m_store;
    bool m_busy = false;
    QString m_graphQLUrl;
    QString m_capBaseUrl;
    int m_logoutTimeoutMs = kDefaultLogoutTimeoutMs;
};
