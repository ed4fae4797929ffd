#include "services/DialerService.h"

DialerService::DialerService(GraphQLClient *gql, Store *store, QObject *parent)
    : QObject(parent)
    , m_gql(gql)
    , m_store(store)
{
}

void DialerService::load(bool) {}

void DialerService::reset() {}
