#pragma once

#include <QObject>
#include <QString>

class CallController;
class GraphQLClient;
class QAudioSink;
class QBuffer;
class QNetworkAccessManager;
class Store;

// Inbound calls: the notification stream, the queue and the answer policy.
class IncomingCallService : public QObject
{
    Q_OBJECT
public:
    // Length parameter of the ringtone clip, in seconds.
    static constexpr int kRingtoneSeconds = 70;

    IncomingCallService(QNetworkAccessManager *nam, GraphQLClient *gql, Store *store, CallController *call,
                        QObject *parent = nullptr);

    void start();
    void stop();
    void registerForClient(const QString &clientId);
    void updateStreamToken();
    void onPresenceChanged();

signals:
    void ringStarted(const QString &number, const QString &name);
    void missedLogged();

private:
    friend class TestRingtone;

    // Plays the ringtone once; nothing while one exists or a call is active.
    void startRingtone();
    void stopRingtone();

    QNetworkAccessManager *m_nam;
    GraphQLClient *m_gql;
    Store *m_store;
    CallController *m_call;
    QAudioSink *ringtoneSink = nullptr;
    QBuffer *ringtoneBuffer = nullptr;
};
