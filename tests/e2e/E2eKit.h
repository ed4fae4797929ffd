#pragma once

// Shared pieces of the end-to-end tests: the stand-in backend (sandbox/run) as
// a child process on free ports, plain requests to its services and state
// pages, a sign-in through the program's own sign-in service, and the real
// program started against it in a private directory with a seeded session.

#include "core/AuthService.h"
#include "core/CapSolver.h"
#include "core/Endpoints.h"
#include "core/GraphQLClient.h"
#include "core/NetworkMeter.h"
#include "core/Store.h"
#include "tests/support/QuitTime.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <memory>

namespace e2e {

// A bound on how long the program may take to get somewhere, for a wait that
// ends on the event itself. scripts/test --sanitize makes it several times
// longer (QUORBA_TEST_DEADLINE_SCALE): instrumented, the program starts and
// answers that much slower.
inline int deadline(int ms)
{
    static const double scale = [] {
        bool ok = false;
        const double v = qEnvironmentVariable("QUORBA_TEST_DEADLINE_SCALE").toDouble(&ok);
        return ok && v >= 1.0 ? v : 1.0;
    }();
    return int(ms * scale);
}

// One request to 127.0.0.1, waited for with the event loop running (so the
// test's own servers and the program's replies keep flowing). Returns the
// HTTP status (0 when there was no reply) and the parsed JSON body.
inline int request(const QByteArray &method, const QString &url, const QJsonObject &body = {},
                   QJsonValue *reply = nullptr, int timeoutMs = 10000)
{
    static QNetworkAccessManager *nam = new QNetworkAccessManager(qApp);
    QNetworkRequest req{QUrl(url)};
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    req.setTransferTimeout(timeoutMs);
    QNetworkReply *r = method == "GET" ? nam->get(req)
                                       : nam->sendCustomRequest(req, method, QJsonDocument(body).toJson());
    QEventLoop loop;
    QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QJsonDocument doc = QJsonDocument::fromJson(r->readAll());
    if (reply)
        *reply = doc.isObject() ? QJsonValue(doc.object()) : doc.isArray() ? QJsonValue(doc.array()) : QJsonValue();
    r->deleteLater();
    return status;
}

// The stand-in backend on free ports; its console is drained into memory and
// it is stopped by SIGTERM to its own process (then killed if it lingers).
class Sandbox
{
public:
    ~Sandbox() { stop(); }

    // Starts sandbox/run in dir with extra options; false (and a reason) when
    // it did not report itself ready within 20 s.
    bool start(const QString &dir, const QStringList &options, QString *error)
    {
        m_dir = dir;
        QDir().mkpath(dir);
        const QString envFile = dir + QStringLiteral("/sandbox.env");
        QFile::remove(envFile);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PYTHONDONTWRITEBYTECODE"), QStringLiteral("1"));
        env.insert(QStringLiteral("PYTHONWARNINGS"), QStringLiteral("ignore::DeprecationWarning"));
        m_proc.setProcessEnvironment(env);
        m_proc.setWorkingDirectory(dir);
        m_proc.setProcessChannelMode(QProcess::SeparateChannels);
        m_proc.setStandardErrorFile(QProcess::nullDevice());
        QStringList args{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--env-file"), envFile,
                         QStringLiteral("--log-file"), dir + QStringLiteral("/quorba-sandbox.log")};
        args += options;
        m_proc.start(QStringLiteral(QUORBA_SOURCE_DIR "/sandbox/run"), args);
        if (!m_proc.waitForStarted(10000)) {
            *error = QStringLiteral("sandbox/run did not start: ") + m_proc.errorString();
            return false;
        }
        QElapsedTimer t;
        t.start();
        while (!m_console.contains("# sandbox ready") && t.elapsed() < 20000
               && m_proc.state() == QProcess::Running) {
            m_proc.waitForReadyRead(200);
            m_console += m_proc.readAllStandardOutput();
        }
        if (!m_console.contains("# sandbox ready")) {
            *error = QStringLiteral("the stand-in backend did not get ready:\n") + QString::fromUtf8(m_console);
            stop();
            return false;
        }
        QObject::connect(&m_proc, &QProcess::readyReadStandardOutput,
                         [this] { m_console += m_proc.readAllStandardOutput(); });
        QFile f(envFile);
        if (!f.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("no environment file from the stand-in backend");
            return false;
        }
        for (const QByteArray &line : f.readAll().split('\n')) {
            if (!line.startsWith("export "))
                continue;
            const int eq = line.indexOf('=');
            m_env.insert(QString::fromUtf8(line.mid(7, eq - 7)), QString::fromUtf8(line.mid(eq + 1).trimmed()));
        }
        m_base = m_env.value(QStringLiteral("QUORBAVINTH_PELIX"));
        return !m_base.isEmpty();
    }

    void stop()
    {
        if (m_proc.state() == QProcess::NotRunning)
            return;
        m_proc.terminate();
        if (!m_proc.waitForFinished(10000)) {
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }

    // The endpoint overrides that point the program at this backend.
    QProcessEnvironment env() const { return m_env; }
    QString base() const { return m_base; }
    QByteArray console() const { return m_console; }
    QString logText() const
    {
        QFile f(m_dir + QStringLiteral("/quorba-sandbox.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    QJsonObject state() const
    {
        QJsonValue v;
        request("GET", m_base + QStringLiteral("/sandbox/state"), {}, &v);
        return v.toObject();
    }
    // The call's row, messages, reports and media statistics (empty when unknown).
    QJsonObject call(const QString &callId) const
    {
        QJsonValue v;
        request("GET", m_base + QStringLiteral("/sandbox/calls/") + callId, {}, &v);
        return v.toObject();
    }
    int post(const QString &path, const QJsonObject &body = {}, QJsonObject *reply = nullptr) const
    {
        QJsonValue v;
        const int status = request("POST", m_base + path, body, &v);
        if (reply)
            *reply = v.toObject();
        return status;
    }

    // Names of the GraphQL operations served so far, in order (optionally only
    // those sent with a bearer of the given user).
    QStringList operations(const QString &user = QString()) const
    {
        QStringList out;
        for (const QJsonValue &v : state().value(QStringLiteral("operations")).toArray()) {
            const QJsonObject o = v.toObject();
            if (user.isEmpty() || o.value(QStringLiteral("user")).toString() == user)
                out << o.value(QStringLiteral("operation")).toString();
        }
        return out;
    }
    // The last readiness the routing service recorded for a device:
    // "true", "false" or empty when none.
    QString readiness(const QString &clientId, const QString &deviceId) const
    {
        for (const QJsonValue &v : state().value(QStringLiteral("readiness")).toArray()) {
            const QJsonObject o = v.toObject();
            if (o.value(QStringLiteral("client_id")).toString() == clientId
                && o.value(QStringLiteral("device_id")).toString() == deviceId)
                return o.value(QStringLiteral("ready")).toBool() ? QStringLiteral("true") : QStringLiteral("false");
        }
        return QString();
    }
    // Notification-stream connections of a device.
    QList<QJsonObject> connections(const QString &deviceId) const
    {
        QList<QJsonObject> out;
        for (const QJsonValue &v : state().value(QStringLiteral("connections")).toArray()) {
            if (v.toObject().value(QStringLiteral("device_id")).toString() == deviceId)
                out << v.toObject();
        }
        return out;
    }
    bool streaming(const QString &deviceId) const
    {
        for (const QJsonObject &c : connections(deviceId)) {
            if (c.value(QStringLiteral("streaming")).toBool())
                return true;
        }
        return false;
    }

private:
    QProcess m_proc;
    QString m_dir;
    QByteArray m_console;
    QProcessEnvironment m_env;
    QString m_base;
};

// A signed-in session as the store keeps it.
struct Session
{
    QString authToken;
    QString refreshToken;
    QString userId;
    QString phone;
    QString deviceId;
};

// Signs phone in at the backend with the program's own sign-in service
// (challenge, registration, one-time code), in this test process. The backend
// must run with a fixed one-time code.
inline Session signIn(const Sandbox &sandbox, const QString &phone, const QString &otp)
{
    Session s;
    Endpoints::overrideForTesting(sandbox.env());
    MeteredNetworkAccessManager nam;
    GraphQLClient gql(&nam);
    CapSolver solver(&gql);
    Store store;
    AuthService auth(&gql, &solver, &store);
    QSignalSpy sent(&auth, &AuthService::otpSent);
    QSignalSpy otpError(&auth, &AuthService::otpError);
    auth.sendOtp(phone);
    if (!QTest::qWaitFor([&] { return !sent.isEmpty() || !otpError.isEmpty(); }, deadline(20000)) || sent.isEmpty()) {
        qWarning() << "sign-in: no one-time code:" << (otpError.isEmpty() ? QVariant() : otpError.first().first());
        return s;
    }
    QSignalSpy loggedIn(&auth, &AuthService::loggedIn);
    QSignalSpy loginError(&auth, &AuthService::loginError);
    auth.verifyOtp(phone, otp);
    if (!QTest::qWaitFor([&] { return !loggedIn.isEmpty() || !loginError.isEmpty(); }, deadline(10000))
        || loggedIn.isEmpty()) {
        qWarning() << "sign-in refused:" << (loginError.isEmpty() ? QVariant() : loginError.first().first());
        return s;
    }
    s.authToken = store.authToken();
    s.refreshToken = store.refreshToken();
    s.userId = store.authId();
    s.phone = store.authPhone();
    s.deviceId = store.deviceId();
    return s;
}

// The real program in a directory of its own: HOME, XDG directories, TMPDIR
// and the working directory (where its log file lands), offscreen, with every
// endpoint override pointing at the stand-in backend.
class Program
{
public:
    explicit Program(const QString &root)
        : m_root(root)
    {
        for (const char *sub : {"home", "config", "data", "cache", "runtime", "tmp", "work"})
            QDir(root).mkpath(QString::fromLatin1(sub));
        QFile::setPermissions(root + "/runtime",
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    ~Program()
    {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }

    QString settingsPath() const { return m_root + QStringLiteral("/config/com.quorbavinth/QuorbaDialerQt.conf"); }
    QString workDir() const { return m_root + QStringLiteral("/work"); }

    // Leaves the session in the settings file as the store writes it, with
    // further settings (key, value) beside it. The file is left readable by
    // others, as an older build may have left it: the program must make it
    // private itself.
    void seed(const Session &s, const QVariantMap &extra = {}) const
    {
        QDir().mkpath(QFileInfo(settingsPath()).path());
        QSettings ini(settingsPath(), QSettings::IniFormat);
        ini.setValue(QStringLiteral("auth/auth_token"), s.authToken);
        ini.setValue(QStringLiteral("auth/refresh_token"), s.refreshToken);
        ini.setValue(QStringLiteral("auth/id"), s.userId);
        ini.setValue(QStringLiteral("auth/phone"), s.phone);
        ini.setValue(QStringLiteral("device_id"), s.deviceId);
        for (auto it = extra.begin(); it != extra.end(); ++it)
            ini.setValue(it.key(), it.value());
        ini.sync();
        QFile::setPermissions(settingsPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                  | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    }

    // A value of the settings file as it is on disk now.
    QVariant setting(const QString &key) const
    {
        const QSettings ini(settingsPath(), QSettings::IniFormat);
        return ini.value(key);
    }

    bool start(const QProcessEnvironment &backend, const QProcessEnvironment &extra = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString &k : env.keys()) {
            if (k.startsWith(QLatin1String("QUORBAVINTH_")) || k == QLatin1String("CCDBG"))
                env.remove(k);
        }
        env.insert(backend);
        env.insert(QStringLiteral("HOME"), m_root + "/home");
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root + "/config");
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_root + "/data");
        env.insert(QStringLiteral("XDG_CACHE_HOME"), m_root + "/cache");
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_root + "/runtime");
        env.insert(QStringLiteral("TMPDIR"), m_root + "/tmp");
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        env.insert(extra);
        m_proc.setProcessEnvironment(env);
        m_proc.setWorkingDirectory(workDir());
        m_proc.setStandardOutputFile(QProcess::nullDevice());
        m_proc.setStandardErrorFile(QProcess::nullDevice());
        m_proc.start(QStringLiteral(QUORBA_BINARY), {});
        return m_proc.waitForStarted(10000);
    }

    QString log() const
    {
        QFile f(workDir() + QStringLiteral("/quorbadialer-debug.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    bool logHas(const QString &text) const { return log().contains(text); }
    // Writes the log to the test output, without the notification stream's
    // per-heartbeat lines and the per-frame audio lines.
    void dumpLog() const
    {
        qWarning().noquote() << "--- program log ---";
        for (const QString &line : log().split(QLatin1Char('\n'))) {
            if (!line.contains(QLatin1String("[grpc] stream data")) && !line.contains(QLatin1String("heartbeat"))
                && !line.contains(QLatin1String("[Audio] rx frame")))
                qWarning().noquote() << line;
        }
    }
    // Waits for the condition with the event loop running; on time-out the
    // log goes to the test output and the result is false.
    template<typename Condition>
    bool waitFor(Condition condition, int timeoutMs) const
    {
        if (QTest::qWaitFor(condition, deadline(timeoutMs)))
            return true;
        dumpLog();
        // A program that went away meanwhile is the likelier story than a
        // condition that never came true.
        if (m_proc.state() == QProcess::NotRunning)
            qWarning().noquote() << (m_proc.exitStatus() == QProcess::CrashExit
                                         ? QStringLiteral("--- the program crashed (%1) ---").arg(m_proc.errorString())
                                         : QStringLiteral("--- the program exited with code %1 ---").arg(m_proc.exitCode()));
        return false;
    }

    // SIGTERM, then waits with the event loop running. Returns the exit code
    // (-1 when it did not exit normally in time) and the time it took, and
    // how the program spent it (quorbatest::QuitTime).
    int terminate(qint64 *elapsedMs = nullptr, int timeoutMs = 15000, quorbatest::QuitTime *spent = nullptr)
    {
        QElapsedTimer t;
        t.start();
        quorbatest::QuitClock clock(m_proc.processId());
        if (m_proc.state() == QProcess::Running)
            ::kill(pid_t(m_proc.processId()), SIGTERM);
        const quorbatest::QuitTime quit
            = clock.follow([this] { return m_proc.state() == QProcess::NotRunning; }, deadline(timeoutMs));
        const bool ended = m_proc.state() == QProcess::NotRunning;
        if (spent)
            *spent = quit;
        if (elapsedMs)
            *elapsedMs = t.elapsed();
        if (!ended || m_proc.exitStatus() != QProcess::NormalExit)
            return -1;
        return m_proc.exitCode();
    }
    bool running() const { return m_proc.state() == QProcess::Running; }

private:
    QString m_root;
    QProcess m_proc;
};

// Environment variables as a QProcessEnvironment, from (name, value) pairs.
inline QProcessEnvironment vars(std::initializer_list<std::pair<const char *, const char *>> list)
{
    QProcessEnvironment env;
    for (const auto &[k, v] : list)
        env.insert(QString::fromLatin1(k), QString::fromLatin1(v));
    return env;
}

} // namespace e2e
