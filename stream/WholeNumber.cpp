/*
 * Reads decimal digits into a number within a range, the int form going through the qint64 one.
 */
#include "WholeNumber.h"

#include <limits>

std::optional<qint64> WholeNumber::parse(QByteArrayView text, qint64 min, qint64 max) {
    if (text.isEmpty() || max >= std::numeric_limits<qint64>::max() / 10)
        return std::nullopt;
    // Past `max` the value stops growing, so that no length of digits overflows.
    qint64 n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // With a max of 99, "1234" goes 1, 12, 100, 100, and the range check then refuses it.
        n = qMin<qint64>(n * 10 + (c - '0'), max + 1);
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
