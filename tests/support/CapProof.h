#pragma once

#include "core/CapSolver.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QString>

// The challenge service's own check of a proof-of-work solution, written
// independently of the solver's search: for each challenge i (from 1), the
// SHA-256 of salt + nonce, in hex, starts with the target.
inline bool capProofHolds(const QString &token, int s, int d, const QJsonArray &solutions)
{
    for (int i = 0; i < solutions.size(); ++i) {
        const QString base = token + QString::number(i + 1);
        const QByteArray salt = capPrng(base, s).toLatin1();
        const QByteArray target = capPrng(base + QLatin1Char('d'), d).toLatin1();
        const double n = solutions.at(i).toDouble();
        if (!solutions.at(i).isDouble() || n < 0 || n != qint64(n))
            return false;
        const QByteArray hex = QCryptographicHash::hash(salt + QByteArray::number(qint64(n)),
                                                        QCryptographicHash::Sha256).toHex();
        if (!hex.startsWith(target))
            return false;
    }
    return true;
}
