#pragma once

#include <QQmlNetworkAccessManagerFactory>

// The engine's network access in the QML tests and the screenshot scenes:
// nothing ever reaches a real network. A GET of "https://avatar.test/<name>.png"
// answers at once with a small PNG picture; every other request stays
// pending until it is cancelled, as a slow server would, so an interface
// that fetches something shows its loading state and no error.
class FakeImageHost : public QQmlNetworkAccessManagerFactory
{
public:
    static const char *host() { return "avatar.test"; }
    QNetworkAccessManager *create(QObject *parent) override;
};
