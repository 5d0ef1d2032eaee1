#include "WholeNumber.h"

std::optional<int> WholeNumber::parse(QByteArrayView text, int min, int max) {
    if (text.isEmpty())
        return std::nullopt;
    // Past `max` the value stops growing, so that no length of digits overflows.
    qint64 n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = qMin<qint64>(n * 10 + (c - '0'), qint64(max) + 1);
    }
    if (n < min || n > max)
        return std::nullopt;
    return int(n);
}
