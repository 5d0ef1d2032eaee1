#include "LineIdentity.h"

#include "LineBuilder.h"
#include "ReferenceLine.h"

#include <bit>
#include <cmath>
#include <random>

namespace {

// The virtual clock's range in whole milliseconds since 1970: MJD 0 up to MJD 100000.
constexpr qint64 firstMs = -40587LL * 86400000;
constexpr qint64 endMs = (100000LL - 40587) * 86400000;

class Draws {
public:
    explicit Draws(quint64 seed) : engine(seed) {}

    // Uniform in [0, n).
    quint64 below(quint64 n) { return engine() % n; }
    bool coin() { return (engine() & 1) != 0; }
    // A whole number of a random bit length up to `bits`: small ones as often as large ones.
    quint64 anySize(int bits) {
        const int length = static_cast<int>(below(static_cast<quint64>(bits) + 1));
        return length == 0 ? 0 : engine() >> (64 - length);
    }
    qint64 ms() { return firstMs + static_cast<qint64>(below(quint64(endMs - firstMs))); }
    // A walk as a stream makes it, k/16384, with |k| up to 2^52.
    double walk() {
        const double k = static_cast<double>(anySize(52));
        return (coin() ? -k : k) / 16384.0;
    }
    // Every exponent from 2^-40 to 2^60 with a full mantissa; now and then any bit pattern at
    // all (subnormals, infinities, NaN and the extremes).
    double anyDouble() {
        if (below(16) == 0)
            return std::bit_cast<double>(engine());
        const double mantissa = static_cast<double>(engine() >> 11) * 0x1p-53 + 0.5;
        const double v = std::ldexp(mantissa, static_cast<int>(below(101)) - 40);
        return coin() ? -v : v;
    }
    // A value within four steps of a tie m.5 / 10^decimals, the cases a scaled product can
    // round the wrong way.
    double nearTie(int decimals) {
        const double scaled = static_cast<double>(anySize(50)) + 0.5;
        double v = scaled / std::pow(10.0, decimals);
        for (int steps = static_cast<int>(below(9)) - 4; steps != 0; steps += steps < 0 ? 1 : -1)
            v = std::nextafter(v, steps < 0 ? -INFINITY : INFINITY);
        return coin() ? -v : v;
    }
    int decimals() {
        static constexpr int usual[] = {2, 8};
        return below(3) == 0 ? static_cast<int>(below(18)) : usual[below(2)];
    }
    int width() {
        static constexpr int usual[] = {0, 10};
        return below(3) == 0 ? static_cast<int>(below(25)) : usual[below(2)];
    }

private:
    std::mt19937_64 engine;
};

class Tally {
public:
    explicit Tally(LineIdentity::Result& result) : result(result) {}

    void fixed(double v, int decimals, int width) {
        QByteArray expected, written;
        ReferenceLine::appendFixed(expected, v, decimals, width);
        LineBuilder::appendFixed(written, v, decimals, width);
        if (!same(expected, written, 1))
            note("appendFixed(" + number(v) + ", " + QByteArray::number(decimals) + ", " +
                     QByteArray::number(width) + ')',
                 expected, written);
    }

    // A line stamped at `ms`, both as the MJD's double and as the millisecond itself.
    void line(qint64 ms, qint64 count, double walk) {
        const double mjd = LineBuilder::mjdFromMs(ms);
        const QByteArray expected = ReferenceLine::line(mjd, count, walk);
        const QByteArray written = LineBuilder::line(mjd, count, walk);
        const QByteArray arguments = QByteArray::number(count) + ", " + number(walk) + ')';
        if (!same(expected, written, 5))
            note("line(" + number(mjd) + ", " + arguments, expected, written);
        char room[LineBuilder::mostLineBytes];
        const char* end = LineBuilder::writeLine(room, room + sizeof room, ms, count, walk);
        const QByteArray inPlace(room, end ? end - room : 0);
        if (!same(expected, inPlace, 5))
            note("writeLine(" + QByteArray::number(ms) + ", " + arguments, expected, inPlace);
    }

private:
    bool same(const QByteArray& expected, const QByteArray& written, int values) {
        result.values += values;
        return written == expected;
    }

    void note(const QByteArray& input, const QByteArray& expected, const QByteArray& written) {
        if (++result.mismatches == 1)
            result.first = input + ": expected \"" + expected + "\", written \"" + written + '"';
    }

    // Enough digits to give the double back exactly.
    static QByteArray number(double v) { return QByteArray::number(v, 'g', 17); }

    LineIdentity::Result& result;
};

} // namespace

LineIdentity::Result LineIdentity::compare(quint64 seed, qint64 values) {
    Result result;
    Tally tally(result);
    Draws draw(seed);
    for (qint64 turn = 0; result.values < values; ++turn) {
        switch (turn % 4) {
        case 0: {
            // Now and then a millisecond whose MJD ties at 8 decimals: 54 ms past a multiple of
            // 108, since a day is one.
            const qint64 ms = draw.coin() ? draw.ms() : draw.ms() / 108 * 108 + 54;
            tally.line(ms, static_cast<qint64>(draw.below(1000)), draw.walk());
            break;
        }
        case 1:
            tally.fixed(LineBuilder::mjdFromMs(draw.ms()), 8, 0);
            break;
        case 2:
            tally.fixed(draw.anyDouble(), draw.decimals(), draw.width());
            break;
        default: {
            const int decimals = draw.coin() ? 2 : 8;
            tally.fixed(draw.nearTie(decimals), decimals, decimals == 2 ? 10 : 0);
            break;
        }
        }
    }
    return result;
}
