#pragma once

#include <QString>

// Development only: makes TLS connections of this process also trust the
// certificate authorities in the PEM file named by QUORBAVINTH_CA_FILE (a
// staging or local backend with certificates of its own, such as the demo's
// update host). Nothing changes when the variable is unset. Returns the number
// of certificates added.
int trustExtraCertificateAuthorities(const QString &pemFile);
