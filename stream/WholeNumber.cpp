#include "WholeNumber.h"

#include <limits>

std::optional<qint64> WholeNumber::parse(QByteArrayView text, qint64 min, qint64 max) {
    if (text.isEmpty() || max >= std::numeric_limits<qint64>::max() / 10)
        return std::nullopt;
    qint64 n = 0;
    // Up to 18 digits cannot overflow; past that, the value stops growing past `max`, so that
    // no length of digits does.
    constexpr qsizetype safeDigits = 18;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + (c - '0');
        if (text.size() > safeDigits)
            n = qMin<qint64>(n, max + 1);
    }
    if (n < min || n > max)
        return std::nullopt;
    return n;
}

std::optional<int> WholeNumber::parse(QByteArrayView text, int min, int max) {
    if (const std::optional<qint64> n = parse(text, qint64(min), qint64(max)))
        return int(*n);
    return std::nullopt;
}
