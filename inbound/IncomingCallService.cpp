#include "inbound/IncomingCallService.h"

IncomingCallService::IncomingCallService(QNetworkAccessManager *nam, GraphQLClient *gql, Store *store,
                                         CallController *call, QObject *parent)
    : QObject(parent)
    , m_nam(nam)
    , m_gql(gql)
    , m_store(store)
    , m_call(call)
{
}

void IncomingCallService::start() {}
void IncomingCallService::stop() {}
void IncomingCallService::registerForClient(const QString &) {}
void IncomingCallService::updateStreamToken() {}
void IncomingCallService::onPresenceChanged() {}
