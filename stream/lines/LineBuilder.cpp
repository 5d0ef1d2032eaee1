#include "LineBuilder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Decimals written from a scaled whole number; with more, a number takes the exact path.
constexpr int maxQuickDecimals = 15;

// 10^0 to 10^19, every power of ten below 2^64.
constexpr auto powersOfTen = [] {
    std::array<std::uint64_t, 20> powers{};
    powers[0] = 1;
    for (std::size_t i = 1; i < powers.size(); ++i)
        powers[i] = powers[i - 1] * 10;
    return powers;
}();

// 10^0 to 10^15 as doubles, which hold them exactly.
constexpr auto scales = [] {
    std::array<double, maxQuickDecimals + 1> powers{};
    for (std::size_t i = 0; i < powers.size(); ++i)
        powers[i] = static_cast<double>(powersOfTen[i]);
    return powers;
}();

constexpr char digitPairs[] = "00010203040506070809"
                              "10111213141516171819"
                              "20212223242526272829"
                              "30313233343536373839"
                              "40414243444546474849"
                              "50515253545556575859"
                              "60616263646566676869"
                              "70717273747576777879"
                              "80818283848586878889"
                              "90919293949596979899";

constexpr char sixteenSpaces[] = "                ";

// Five fields, each as wide as the largest double with its sign, point and 8 decimals, and
// what lies between them.
constexpr int lineCapacity = LineBuilder::mostLineBytes;

// |v| * 10^decimals rounded to a whole number, ties to even, where the double product proves
// it; false where the caller must take the exact path.
//
// p is the exact product rounded once: within half a unit in its last place, at most
// p * 2^-53, of it. Below 2^53 its whole part converts exactly, and f = p - whole is exact too.
// While f stays more than twice that error (p * 2^-52) from one half, the exact product lies on
// the same side of the half as p and rounds to the same whole number. Ties and near-ties go to
// the exact path, which rounds them to even.
inline bool quickScaled(double v, int decimals, std::uint64_t& n) {
    if (decimals < 0 || decimals > maxQuickDecimals)
        return false;
    const double p = std::fabs(v) * scales[decimals];
    if (!(p < 0x1p53)) // also infinities and NaN
        return false;
    const auto whole = static_cast<std::int64_t>(p);
    const double f = p - static_cast<double>(whole);
    if (!(std::fabs(f - 0.5) > p * 0x1p-52))
        return false;
    n = static_cast<std::uint64_t>(whole) + (f > 0.5 ? 1 : 0);
    return true;
}

// Decimal digits of n (0 for 0). bit_width(n) * log10(2), taken as 1233 / 4096, is the count
// or one less.
inline int digitCount(std::uint64_t n) {
    const int below = static_cast<int>((std::bit_width(n) * 1233) >> 12);
    return below + (n >= powersOfTen[below] ? 1 : 0);
}

// Writes the last `count` digits of v (leading zeros included) backwards, ending just before
// `end`.
template <typename Whole> inline void putDigitsBackwards(char* end, Whole v, int count) {
    for (; count >= 2; count -= 2) {
        end -= 2;
        std::memcpy(end, digitPairs + 2 * (v % 100), 2);
        v /= 100;
    }
    if (count == 1)
        end[-1] = static_cast<char>('0' + v % 10);
}

// Writes all digits of v (one for 0) backwards, ending just before `end`; returns the first.
template <typename Whole> inline char* putWholeBackwards(char* end, Whole v) {
    while (v >= 100) {
        end -= 2;
        std::memcpy(end, digitPairs + 2 * (v % 100), 2);
        v /= 100;
    }
    if (v >= 10) {
        end -= 2;
        std::memcpy(end, digitPairs + 2 * v, 2);
    } else {
        *--end = static_cast<char>('0' + v);
    }
    return end;
}

// Writes n with a point before its last `decimals` digits (and a 0 before the point at least)
// backwards, ending just before `end`; returns the first digit. The whole part and the
// decimals are written apart, two short chains of divisions instead of one long one, and in 32
// bits where they fit.
inline char* putScaledBackwards(char* end, std::uint64_t n, int decimals) {
    const std::uint64_t unit = powersOfTen[decimals];
    if (decimals > 0) {
        const std::uint64_t fraction = n % unit;
        if (decimals <= 9)
            putDigitsBackwards(end, static_cast<std::uint32_t>(fraction), decimals);
        else
            putDigitsBackwards(end, fraction, decimals);
        end -= decimals;
        *--end = '.';
    }
    const std::uint64_t whole = n / unit;
    if (whole <= UINT32_MAX)
        return putWholeBackwards(end, static_cast<std::uint32_t>(whole));
    return putWholeBackwards(end, whole);
}

constexpr int runTimeDecimals = -1;

// Writes n with a point before its last `decimals` digits, a minus if asked, right-aligned to
// `width`, at dst and returns the end; nullptr if [dst, last) is too small for it.
template <int Decimals = runTimeDecimals>
[[gnu::always_inline]] inline char* putScaled(char* dst, char* last, std::uint64_t n, bool minus,
                                              int width, int runTimeCount = Decimals) {
    const int decimals = Decimals == runTimeDecimals ? runTimeCount : Decimals;
    const int point = decimals > 0 ? 1 : 0;
    // Digits the column has room for beside the sign and the point.
    const int columnDigits = width - int(minus) - point;
    if (width <= 16 && last - dst >= 16 && columnDigits > decimals &&
        n < powersOfTen[columnDigits]) {
        // It fits its column: its end is the column's whatever its digits. Sixteen spaces are
        // one store; the digits overwrite those the number takes.
        std::memcpy(dst, sixteenSpaces, 16);
        char* const end = dst + width;
        char* const first = putScaledBackwards(end, n, decimals);
        if (minus)
            first[-1] = '-';
        return end;
    }
    // No column, or one too narrow: as long as its digits, padded to a wide column.
    const int len = int(minus) + std::max(digitCount(n), decimals + 1) + point;
    const int pad = std::max(width - len, 0);
    if (last - dst < pad + len)
        return nullptr;
    std::memset(dst, ' ', static_cast<std::size_t>(pad));
    dst += pad;
    if (minus)
        *dst = '-';
    putScaledBackwards(dst + len, n, decimals);
    return dst + len;
}

// Writes v right-aligned to `width` at dst and returns the end; nullptr if dst is nullptr or
// [dst, last) is too small for it (never for a line's fields in lineCapacity). The line
// gives its decimals as the template's argument, and the function is inlined into each caller:
// with the count known when compiling, the divisions by powers of ten become multiplications.
template <int Decimals = runTimeDecimals>
[[gnu::always_inline]] inline char* putFixed(char* dst, char* last, double v, int width,
                                             int runTimeCount = Decimals) {
    const int decimals = Decimals == runTimeDecimals ? runTimeCount : Decimals;
    if (dst == nullptr)
        return nullptr;
    std::uint64_t n = 0;
    if (quickScaled(v, decimals, n))
        return putScaled<Decimals>(dst, last, n, v < 0.0 /* not negative zero */, width, decimals);
    // Exact and correctly rounded, ties to even, whatever the value.
    if (v == 0.0)
        v = 0.0; // drops the sign of negative zero
    const auto res = std::to_chars(dst, last, v, std::chars_format::fixed, decimals);
    if (res.ec != std::errc())
        return nullptr;
    const auto len = static_cast<std::size_t>(res.ptr - dst);
    const auto columns = static_cast<std::size_t>(std::max(width, 0));
    if (len >= columns)
        return res.ptr;
    if (static_cast<std::size_t>(last - dst) < columns)
        return nullptr;
    std::memmove(dst + (columns - len), dst, len);
    std::memset(dst, ' ', columns - len);
    return dst + columns;
}

char* putText(char* dst, char* last, const char* text, std::ptrdiff_t len) {
    if (dst == nullptr || last - dst < len)
        return nullptr;
    std::memcpy(dst, text, static_cast<std::size_t>(len));
    return dst + len;
}

constexpr int walkWidth = 10;

// q / 2^bits rounded to a whole number, ties to even.
template <int Bits> inline std::uint64_t roundedShift(std::uint64_t q) {
    constexpr std::uint64_t half = std::uint64_t{1} << (Bits - 1);
    const std::uint64_t whole = q >> Bits;
    const std::uint64_t rest = q & ((half << 1) - 1);
    // Up past the half, and at it when that makes it even; as one comparison, since which way
    // a value rounds is a coin toss no branch could guess.
    return whole + std::uint64_t{rest + (whole & 1) > half};
}

// |m| / 2^Bits in hundredths: |m| * 100 / 2^Bits rounded, ties to even.
template <int Bits> inline std::uint64_t hundredthsOf(std::int64_t m) {
    const std::uint64_t magnitude = m < 0 ? 0 - static_cast<std::uint64_t>(m) : std::uint64_t(m);
    return roundedShift<Bits>(magnitude * 100);
}

// A value m / 2^Bits with 2 decimals, with the minus of a negative m (zero has none).
template <int Bits>
[[gnu::always_inline]] inline char* putQuotient(char* dst, char* last, std::int64_t m) {
    return putScaled<2>(dst, last, hundredthsOf<Bits>(m), m < 0, walkWidth);
}

// The eight digits of v < 10^8, leading zeros included, as the bytes of a word in the order
// they are written on a little-endian machine. Each step splits every lane of the word at once,
// by a multiplication that is exact over the lane's range: no digit waits for the one before.
inline std::uint64_t eightDigits(std::uint32_t v) {
    // v / 10^4 as (v * ceil(2^40 / 10^4)) >> 40, exact below 10^8; the halves in 32-bit lanes.
    const std::uint64_t high = (std::uint64_t{v} * 109951163) >> 40;
    std::uint64_t lanes = high | ((v - high * 10000) << 32);
    // In each 32-bit lane below 10^4: / 100 as (x * 10486) >> 20; then 16-bit lanes.
    const std::uint64_t hundreds = ((lanes * 10486) >> 20) & 0x0000007F0000007FULL;
    lanes = hundreds | ((lanes - hundreds * 100) << 16);
    // In each 16-bit lane below 100: / 10 as (x * 103) >> 10; then bytes.
    const std::uint64_t tens = ((lanes * 103) >> 10) & 0x000F000F000F000FULL;
    return (tens | ((lanes - tens * 10) << 8)) | 0x3030303030303030ULL;
}

// m / 2^10 and -m / 2^10 with 2 decimals, ", " between them, at p: the end or nullptr as
// putFixed. Both have the same digits and differ only in the minus (neither has one for zero):
// the digits are made once and written into both.
[[gnu::always_inline]] inline char* putOpposites(char* p, char* last, std::int64_t m) {
    const std::uint64_t n = hundredthsOf<10>(m);
    // The digits and the point, one digit before it at least; up to 6 before it (as a walk's
    // mostly are), either fits its column with a minus, and the count need not be known.
    const int len = n < 100000000 ? walkWidth - 1 : std::max(digitCount(n), 3) + 1;
    // Both columns within sixteen spaces, and the whole part within 32 bits.
    if (p == nullptr || last - p < 2 * 16 + 2 || len + 1 > 16 || n / 100 > UINT32_MAX) {
        p = putQuotient<10>(p, last, m);
        p = putText(p, last, ", ", 2);
        return putQuotient<10>(p, last, -m);
    }
    char* const firstEnd = p + std::max(walkWidth, len + int(m < 0));
    char* const second = firstEnd + 2;
    char* const secondEnd = second + std::max(walkWidth, len + int(m > 0));
    std::memcpy(p, sixteenSpaces, 16);
    std::memcpy(firstEnd, ", ", 2);
    std::memcpy(second, sixteenSpaces, 16);
    int at = 0; // back from the ends: where the digits written so far begin
    const auto pair = [&](std::uint32_t twoDigits) {
        at += 2;
        std::memcpy(firstEnd - at, digitPairs + 2 * twoDigits, 2);
        std::memcpy(secondEnd - at, digitPairs + 2 * twoDigits, 2);
    };
    pair(static_cast<std::uint32_t>(n % 100));
    ++at;
    firstEnd[-at] = '.';
    secondEnd[-at] = '.';
    auto v = static_cast<std::uint32_t>(n / 100);
    while (v >= 100) {
        pair(v % 100);
        v /= 100;
    }
    if (v >= 10) {
        pair(v);
    } else {
        ++at;
        firstEnd[-at] = static_cast<char>('0' + v);
        secondEnd[-at] = static_cast<char>('0' + v);
    }
    if (m < 0)
        firstEnd[-at - 1] = '-';
    else if (m > 0)
        secondEnd[-at - 1] = '-';
    return secondEnd;
}

// The walk's four fields at dst (and the separators between them), or nullptr as putFixed.
// The walks' values are sums of steps of k/16384, so a walk is mostly w = k/16384 exactly, with
// k whole. Below 2^37 every product and sum the fields take of it is exact in a double, and each
// field is an integer over a power of two:
//   w * 10000        = k * 625 / 2^10
//   (-w) * 10000     = the same negated
//   w * 10 + 100     = (5k + 819200) / 2^13
//   10000 - w * 1000 = (20480000 - 125k) / 2^11
// rounded here in whole numbers, as the double path rounds the exact value. Any other walk
// takes that path.
[[gnu::always_inline]] inline char* putWalkFields(char* p, char* last, double walk) {
    constexpr double bound = 0x1p37;
    const double k = walk * 16384.0; // exact: a power of two
    if (p != nullptr && k > -bound && k < bound && k == static_cast<double>(std::int64_t(k))) {
        const auto whole = static_cast<std::int64_t>(k);
        // |k| * 625 * 100 < 2^53: far inside 64 bits.
        p = putOpposites(p, last, whole * 625);
        p = putText(p, last, ", ", 2);
        p = putQuotient<13>(p, last, 5 * whole + 819200);
        p = putText(p, last, ", ", 2);
        return putQuotient<11>(p, last, 20480000 - 125 * whole);
    }
    p = putFixed<2>(p, last, walk * 10000.0, walkWidth);
    p = putText(p, last, ", ", 2);
    p = putFixed<2>(p, last, (-walk) * 10000.0, walkWidth);
    p = putText(p, last, ", ", 2);
    p = putFixed<2>(p, last, walk * 10.0 + 100.0, walkWidth);
    p = putText(p, last, ", ", 2);
    return putFixed<2>(p, last, 10000.0 - walk * 1000.0, walkWidth);
}

// Writes the four digits of v < 10^4 at `at`, leading zeros included.
inline void putFourDigits(char* at, std::uint32_t v) {
    std::memcpy(at, digitPairs + 2 * (v / 100), 2);
    std::memcpy(at + 2, digitPairs + 2 * (v % 100), 2);
}

// The time stamp n (an MJD in 10^-8 days, 10^4 days at least and below 10^5) at dst, in its
// fourteen places.
[[gnu::always_inline]] inline char* putFiveDigitDay(char* dst, std::uint64_t n) {
    const auto day = static_cast<std::uint32_t>(n / 100000000);
    const auto fraction = static_cast<std::uint32_t>(n % 100000000);
    dst[0] = static_cast<char>('0' + day / 10000);
    putFourDigits(dst + 1, day % 10000);
    dst[5] = '.';
    if constexpr (std::endian::native == std::endian::little) {
        const std::uint64_t digits = eightDigits(fraction);
        std::memcpy(dst + 6, &digits, 8);
    } else {
        putFourDigits(dst + 6, fraction / 10000);
        putFourDigits(dst + 10, fraction % 10000);
    }
    return dst + 14;
}

constexpr std::uint64_t fiveDigitDays = 1000000000000; // 10^4 days in 10^-8 days

// The time stamp (an MJD with 8 decimals, no column) at dst, or nullptr as putFixed. Every day
// from 1886 to 2132 has five digits before the point; any other goes the general way.
char* putStamp(char* dst, char* last, double mjd) {
    std::uint64_t n = 0;
    if (dst == nullptr || last - dst < 14 || !quickScaled(mjd, 8, n) || mjd < 0.0 ||
        n < fiveDigitDays || n >= 10 * fiveDigitDays)
        return putFixed<8>(dst, last, mjd, 0);
    return putFiveDigitDay(dst, n);
}

// The same for a time in whole milliseconds since 1970, as putStamp(LineBuilder::mjdFromMs(ms))
// writes it, without the division in doubles. Counted from MJD 0 the time is t ms, and the MJD
// in 10^-8 days exactly t * 125 / 108: a whole number and r / 108. The double the MJD is made of
// is within 2^-36 days of it (two roundings, each at most half a unit in the last place of a
// value below 2^17), that is 0.0015 of the last decimal, while a remainder r other than 54 lies
// at least 1/108 (0.009) from the half where rounding changes: both round alike. At r == 54 the
// exact value is a tie, and the double's own side of it decides: the general way.
char* putStampMs(char* dst, char* last, qint64 ms) {
    constexpr qint64 msPerDay = 86400000;
    const qint64 sinceMjd0 = ms + 40587 * msPerDay;
    if (dst != nullptr && last - dst >= 14 && sinceMjd0 >= 10000 * msPerDay &&
        sinceMjd0 < 100000 * msPerDay) {
        const std::uint64_t scaled = static_cast<std::uint64_t>(sinceMjd0) * 125;
        const std::uint64_t whole = scaled / 108;
        const std::uint64_t rest = scaled % 108;
        const std::uint64_t n = whole + std::uint64_t{rest > 54};
        if (rest != 54 && n < 10 * fiveDigitDays)
            return putFiveDigitDay(dst, n);
    }
    return putStamp(dst, last, LineBuilder::mjdFromMs(ms));
}

// What follows the time stamp, to the line feed, at p; the end or nullptr as putLine. Inlined,
// as what it calls is, into both ways of building a line: a line is built without a call
// between its fields.
[[gnu::always_inline]] inline char* putLineAfterStamp(char* p, char* last, qint64 samplecount,
                                                      double walk) {
    p = putText(p, last, samplecount % 2 != 0 ? ",   Key2, " : ",   Key1, ", 10);
    p = putWalkFields(p, last, walk);
    return putText(p, last, "\n", 1);
}

// The whole line at dst, or nullptr if [dst, last) is too small for it (never with lineCapacity).
char* putLine(char* dst, char* last, double mjd, qint64 samplecount, double walk) {
    return putLineAfterStamp(putStamp(dst, last, mjd), last, samplecount, walk);
}

} // namespace

void LineBuilder::appendFixed(QByteArray& out, double v, int decimals, int width) {
    char buf[400];
    if (const char* end = putFixed(buf, buf + sizeof buf, v, width, decimals)) {
        out.append(buf, end - buf);
        return;
    }
    // Many decimals or a wide column: room for the largest double with all of them (to_chars
    // takes a negative count for 6).
    std::string big(static_cast<std::size_t>(std::max(width, 0)) + 320 +
                        static_cast<std::size_t>(std::max(decimals, 6)),
                    '\0');
    if (const char* end = putFixed(big.data(), big.data() + big.size(), v, width, decimals))
        out.append(big.data(), end - big.data());
}

char* LineBuilder::writeLine(char* at, char* end, qint64 stampMs, qint64 samplecount, double walk) {
    return putLineAfterStamp(putStampMs(at, end, stampMs), end, samplecount, walk);
}

void LineBuilder::appendLine(QByteArray& out, double mjd, qint64 samplecount, double walk) {
    constexpr qsizetype usual = 128;
    const qsizetype at = out.size();
    out.resize(at + usual);
    char* begin = out.data() + at;
    if (const char* end = putLine(begin, begin + usual, mjd, samplecount, walk)) {
        out.truncate(end - out.constData());
        return;
    }
    out.truncate(at);
    char buf[lineCapacity];
    const char* end = putLine(buf, buf + lineCapacity, mjd, samplecount, walk);
    out.append(buf, end - buf);
}

QByteArray LineBuilder::line(double mjd, qint64 samplecount, double walk) {
    // Written in place into a buffer that fits every line whose values fit their columns (71
    // bytes) with room to spare; a wider one is built on the stack, where every line fits.
    constexpr qsizetype usual = 128;
    QByteArray out(usual, Qt::Uninitialized);
    if (const char* end = putLine(out.data(), out.data() + usual, mjd, samplecount, walk)) {
        out.truncate(end - out.constData());
        return out;
    }
    char buf[lineCapacity];
    const char* end = putLine(buf, buf + lineCapacity, mjd, samplecount, walk);
    return QByteArray(buf, end - buf);
}
