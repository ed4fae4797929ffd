#pragma once

#include <QString>

// The dialable form of a typed or pasted number: digits (and a leading "+")
// kept, "00" read as "+", a national number given "+91". Empty when nothing
// dialable is left.
QString normalizePhoneNumber(const QString &raw);
