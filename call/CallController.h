#pragma once

#include <QObject>
#include <QString>

class DialerService;
class Store;

// Runs one call at a time: state machine, media connection, audio, call data.
class CallController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
public:
    CallController(DialerService *dialer, Store *store, QObject *parent = nullptr);

    QString state() const { return m_state; }

    Q_INVOKABLE void hangup();
    // Drops whatever call there is and returns to "idle" without a record.
    void resetToIdle();

signals:
    void stateChanged();

protected:
    void setState(const QString &state);

private:
    DialerService *m_dialer;
    Store *m_store;
    QString m_state = QStringLiteral("idle");
};
