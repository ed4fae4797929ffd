#include "core/AuthService.h"

#include "core/CapSolver.h"
#include "core/GraphQLClient.h"
#include "core/Store.h"

#include <QDebug>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <utility>

namespace {
const QString kRegisterDoc = QStringLiteral(
    "mutation RegisterV5($phone: String!, $recaptcha_token: String!) { "
    "registerWithoutPassword_v5(credentials: { phone: $phone, recaptcha_token: $recaptcha_token }) "
    "{ request_id status } }");

const QString kVerifyDoc = QStringLiteral(
    "mutation VerifyOTPV5($otp: String!, $phone: String!, $device_data: jsonb!, $device_id: String!, "
    "$ip_address: String!, $version: Int!, $lang: String!) { "
    "verifyOTP_v5(request: { otp: $otp, phone: $phone, device_data: $device_data, device_id: $device_id, "
    "ip_address: $ip_address, version: $version, lang: $lang }) "
    "{ auth_token refresh_token id status deviceInfoSaved } }");

const QString kRefreshDoc = QStringLiteral(
    "mutation RefreshTokenV5($refresh_token: String!, $user_id: uuid!) { "
    "refreshToken_v5(refresh_token: $refresh_token, user_id: $user_id) "
    "{ auth_token refresh_token status id deviceInfoSaved } }");

const QString kLogoutDoc = QStringLiteral(
    "mutation Logout($refreshToken: String!) { "
    "undervale { logout(request: { refresh_token: $refreshToken }) { success message } } }");

constexpr int kClientVersion = 20106;

// A text member of a reply object; empty when missing or not a string.
QString textOf(const QJsonObject &obj, const char *name)
{
    return obj.value(QLatin1String(name)).toString();
}
} // namespace

AuthService::AuthService(GraphQLClient *gql, CapSolver *solver, Store *store, QObject *parent)
    : QObject(parent)
    , m_gql(gql)
    , m_solver(solver)
    , m_store(store)
{
}

void AuthService::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    emit busyChanged();
}

void AuthService::sendOtp(const QString &phone)
{
    setBusy(true);
    QPointer<AuthService> self(this);
    m_solver->solve(kCapBaseUrl, [self, phone](const QString &token, const QString &error) {
        if (!self)
            return;
        if (!error.isEmpty()) {
            self->setBusy(false);
            emit self->otpError(error);
            return;
        }
        self->sendRegistration(phone, token);
    });
}

void AuthService::sendRegistration(const QString &phone, const QString &proofToken)
{
    QJsonObject vars;
    vars.insert(QStringLiteral("phone"), phone);
    vars.insert(QStringLiteral("recaptcha_token"), proofToken);
    QPointer<AuthService> self(this);
    m_gql->query(kGraphQLUrl, kRegisterDoc, vars, QString(), [self](const QJsonObject &, const QString &error) {
        if (!self)
            return;
        self->setBusy(false);
        if (!error.isEmpty())
            emit self->otpError(error);
        else
            emit self->otpSent();
    });
}

void AuthService::verifyOtp(const QString &phone, const QString &otp)
{
    setBusy(true);
    QJsonObject device;
    device.insert(QStringLiteral("platform"), QStringLiteral("windows-desktop"));
    device.insert(QStringLiteral("os"), QStringLiteral("Windows"));
    device.insert(QStringLiteral("app_version"), QStringLiteral("1.0.0"));
    device.insert(QStringLiteral("device_type"), QStringLiteral("desktop"));
    QJsonObject vars;
    vars.insert(QStringLiteral("otp"), otp);
    vars.insert(QStringLiteral("phone"), phone);
    vars.insert(QStringLiteral("device_data"), device);
    vars.insert(QStringLiteral("device_id"), m_store->deviceId());
    vars.insert(QStringLiteral("ip_address"), QStringLiteral("0.0.0.0"));
    vars.insert(QStringLiteral("version"), kClientVersion);
    vars.insert(QStringLiteral("lang"), QStringLiteral("en"));
    QPointer<AuthService> self(this);
    m_gql->query(kGraphQLUrl, kVerifyDoc, vars, QString(), [self, phone](const QJsonObject &data, const QString &error) {
        if (!self)
            return;
        self->setBusy(false);
        if (!error.isEmpty()) {
            emit self->loginError(error);
            return;
        }
        const QJsonObject result = data.value(QStringLiteral("verifyOTP_v5")).toObject();
        const QString token = textOf(result, "auth_token");
        const QString id = textOf(result, "id");
        if (token.isEmpty() || id.isEmpty()) {
            emit self->loginError(QStringLiteral("Invalid verification response"));
            return;
        }
        self->m_store->saveAuth(token, textOf(result, "refresh_token"), id, phone);
        emit self->loggedIn();
    });
}

void AuthService::refresh(std::function<void(bool)> done)
{
    auto finish = [done](bool ok) {
        if (done)
            done(ok);
    };
    if (!m_store->hasAuth()) {
        qWarning() << "[Auth] refresh skipped — no auth";
        finish(false);
        return;
    }
    qInfo() << "[Auth] refresh: requesting new token";
    const QString sentRefreshToken = m_store->refreshToken();
    const QString sentUserId = m_store->authId();
    QJsonObject vars;
    vars.insert(QStringLiteral("refresh_token"), sentRefreshToken);
    vars.insert(QStringLiteral("user_id"), sentUserId);
    QPointer<AuthService> self(this);
    m_gql->query(
        kGraphQLUrl, kRefreshDoc, vars, QString(),
        GraphQLDetailedCallback([self, finish, sentRefreshToken, sentUserId](
                                    const QJsonObject &data, const QString &error, const GraphQLReplyInfo &info) {
            if (!self) {
                finish(false);
                return;
            }
            Store *store = self->m_store;
            // A reply for a session that has since ended or been renewed by
            // another refresh must neither bring old tokens back nor end the
            // current session.
            if (!store->hasAuth() || store->authId() != sentUserId || store->refreshToken() != sentRefreshToken) {
                qInfo() << "[Auth] refresh reply dropped — the session changed meanwhile";
                finish(false);
                return;
            }
            if (!error.isEmpty()) {
                qWarning().noquote() << "[Auth] refresh FAILED:" << error;
                // Only the service's own refusal of the refresh token ends the
                // session: a failure with no answer (refused, time-out, a
                // gateway's 5xx, a proxy's 404) never does.
                if (classifyRenewal(info.facts) == BackendAnswer::SessionRefused)
                    emit self->sessionExpired(error);
                finish(false);
                return;
            }
            const QJsonObject result = data.value(QStringLiteral("refreshToken_v5")).toObject();
            const QString token = textOf(result, "auth_token");
            if (token.isEmpty()) {
                qWarning() << "[Auth] refresh: response had empty auth_token";
                finish(false);
                return;
            }
            QString refreshToken = textOf(result, "refresh_token");
            if (refreshToken.isEmpty())
                refreshToken = store->refreshToken(); // no new one: keep the stored one
            store->updateTokens(token, refreshToken, textOf(result, "id"));
            qInfo() << "[Auth] refresh OK — token renewed";
            finish(true);
        }));
}

void AuthService::logout(std::function<void()> done)
{
    const QString refreshToken = m_store->refreshToken();
    if (refreshToken.isEmpty()) {
        if (done)
            done();
        return;
    }
    // Whichever comes first, the answer or the time-out, finishes the
    // sign-out; the other does nothing.
    auto pending = std::make_shared<std::function<void()>>(std::move(done));
    const auto finish = [pending] {
        if (auto fn = std::exchange(*pending, {}))
            fn();
    };
    const int timeoutMs = m_logoutTimeoutMs;
    QTimer::singleShot(timeoutMs, this, [pending, finish, timeoutMs] {
        if (!*pending)
            return;
        qWarning() << "[Auth] logout not answered within" << timeoutMs << "ms — signing out on this device";
        finish();
    });
    QJsonObject vars;
    vars.insert(QStringLiteral("refreshToken"), refreshToken);
    m_gql->query(kGraphQLUrl, kLogoutDoc, vars, QString(), [finish](const QJsonObject &, const QString &error) {
        if (!error.isEmpty())
            qWarning().noquote() << "[Auth] logout FAILED:" << error;
        finish();
    });
}
