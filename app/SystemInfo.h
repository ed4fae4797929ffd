#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>

#include "core/Session.h"
#include "core/platform/SystemFacts.h"

class AudioDevices;
class QTimer;

// Whether this computer is fit for calls: six rows (operating system, memory,
// processor, microphone, speakers, internet), each a map with "label",
// "value", "status" ("pass", "warn", "fail") and "detail", and an overall
// verdict ("pass", "warn", "fail", or "checking" while nothing fails and the
// service has not been heard yet) with a one-line summary.
//
// The internet row says whether the service is reached, as the session
// judges it (setServiceReach) and nothing else: "Checking…" until the session
// has said, "Connected" while reached, "Reconnecting…" (failing) while it
// cannot be reached. This object's own probe of the API host never sets the
// row: when it fails, it asks the session for a check (internetProbeFailed).
class SystemInfo : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList checks READ checks NOTIFY changed)
    Q_PROPERTY(QString overall READ overall NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
public:
    static constexpr int kProbeTimeoutMs = 4000;
    // The API host is probed again this often, so that the session hears
    // of a lost connection within that (and a probe's time).
    static constexpr int kRecheckMs = 15000;
    using FactsSource = std::function<SystemFacts()>;

    // The running system's facts; the internet probe goes to the API host
    // (QUORBAVINTH_API_HOST).
    explicit SystemInfo(AudioDevices *devices, QObject *parent = nullptr);
    // Facts from `facts`, the probe to `host`:`port` (tests).
    SystemInfo(AudioDevices *devices, FactsSource facts, const QString &host, quint16 port, QObject *parent = nullptr,
               int probeTimeoutMs = kProbeTimeoutMs, int recheckMs = kRecheckMs);

    QVariantList checks() const { return m_checks; }
    QString overall() const { return m_overall; }
    QString summary() const { return m_summary; }
    bool internetResult() const { return m_reach == Session::Reach::Reached; }

    // The session's judgement of whether the service is reached.
    void setServiceReach(Session::Reach reach);

    Q_INVOKABLE void refresh();

    // Builds the rows from the facts of this moment and the session's last
    // judgement of reach.
    void rebuildChecks();
    void probeInternet();
    int recheckInterval() const;

signals:
    void changed();
    // A probe of the API host failed (the session checks the service).
    void internetProbeFailed();

private:
    AudioDevices *m_devices;
    FactsSource m_facts;
    QString m_host;
    quint16 m_port;
    int m_probeTimeoutMs;
    QTimer *m_recheck;
    QVariantList m_checks;
    QString m_overall = QStringLiteral("warn");
    QString m_summary;
    Session::Reach m_reach = Session::Reach::Unknown;
};
