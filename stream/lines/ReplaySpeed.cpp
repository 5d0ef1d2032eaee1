#include "ReplaySpeed.h"

#include <limits>
#include <numeric>

namespace {

constexpr qint64 largest = std::numeric_limits<qint64>::max();

// a * b / c rounded down (up with `up`), for a >= 0 and 0 < b, c <= 10^9: in two parts, so
// that the product does not overflow where the result fits; saturates where it may not.
qint64 mulDiv(qint64 a, qint64 b, qint64 c, bool up) {
    const qint64 whole = a / c;
    const qint64 rest = a % c; // below c, so rest * b fits
    if (whole > (largest - b) / b)
        return largest;
    const qint64 part = rest * b;
    return whole * b + part / c + (up && part % c != 0 ? 1 : 0);
}

} // namespace

ReplaySpeed::ReplaySpeed(qint64 n, qint64 d) {
    const qint64 common = std::gcd(n, d);
    numerator = n / common;
    denominator = d / common;
}

std::optional<ReplaySpeed> ReplaySpeed::parse(QByteArrayView text) {
    const qsizetype point = text.indexOf('.');
    const QByteArrayView whole = point < 0 ? text : text.first(point);
    const QByteArrayView fraction = point < 0 ? QByteArrayView() : text.sliced(point + 1);
    if (whole.isEmpty() || (point >= 0 && fraction.isEmpty()) || fraction.size() > maxDecimals)
        return std::nullopt;
    qint64 n = 0;
    qint64 d = 1;
    for (const char c : whole) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + (c - '0');
        if (n > maxSpeed)
            return std::nullopt; // leading zeros never get here; larger numbers stop at once
    }
    for (const char c : fraction) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + (c - '0');
        d *= 10;
    }
    if (n == 0 || n > maxSpeed * d)
        return std::nullopt;
    return ReplaySpeed(n, d);
}

qint64 ReplaySpeed::scaledUs(qint64 recordedUs) const {
    return mulDiv(recordedUs, denominator, numerator, false);
}

qint64 ReplaySpeed::recordedUsReaching(qint64 realUs) const {
    return mulDiv(realUs, numerator, denominator, true);
}

QByteArray ReplaySpeed::text() const {
    QByteArray out = QByteArray::number(numerator / denominator);
    qint64 rest = numerator % denominator;
    if (rest == 0)
        return out;
    // The denominator divides a power of ten up to maxDecimals: the fraction ends.
    out += '.';
    for (int i = 0; i < maxDecimals && rest != 0; ++i) {
        rest *= 10;
        out += char('0' + rest / denominator);
        rest %= denominator;
    }
    return out;
}
