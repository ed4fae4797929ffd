#pragma once

#include <QObject>

class GraphQLClient;
class Store;

// The dialler's backend data service: caller lines, AI agents and their
// schemas, dispositions, call operations, prospects, contacts, inbound numbers.
class DialerService : public QObject
{
    Q_OBJECT
public:
    DialerService(GraphQLClient *gql, Store *store, QObject *parent = nullptr);

    // Loads caller lines, agents and dispositions; the role-based caller-line
    // list is used when useRolePath is true.
    Q_INVOKABLE void load(bool useRolePath);
    // Forgets everything loaded for the previous user.
    Q_INVOKABLE void reset();

private:
    GraphQLClient *m_gql;
    Store *m_store;
};
