#pragma once

#include <QJsonValue>

#include <climits>
#include <cmath>
#include <optional>

// Reading JSON numbers (doubles) into integers. Converting a double outside
// the target's range is undefined, so the range is checked on the double,
// before any cast.
namespace jsonnum {

// The value as an int when it is a whole JSON number within int's range.
inline std::optional<int> wholeInt(const QJsonValue &v)
{
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (!(d >= double(INT_MIN) && d <= double(INT_MAX)) || std::trunc(d) != d)
        return std::nullopt;
    return int(d);
}

// A double truncated toward zero to an int, saturating at int's bounds
// (NaN gives 0).
inline int truncatedInt(double d)
{
    if (std::isnan(d))
        return 0;
    if (d <= double(INT_MIN))
        return INT_MIN;
    if (d >= double(INT_MAX))
        return INT_MAX;
    return int(d);
}

} // namespace jsonnum
