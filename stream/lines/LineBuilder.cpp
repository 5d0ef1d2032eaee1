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

// The most a line's field can take: sign, the 309 integer digits of the largest double, point
// and 8 decimals.
constexpr int lineFieldCapacity = 1 + 309 + 1 + 8;
// Five fields and what lies between them.
constexpr int lineCapacity = 5 * lineFieldCapacity + 64;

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

// Writes v right-aligned to `width` at dst and returns the end; nullptr if dst is nullptr or
// [dst, last) is too small for it (never for a line's fields in lineFieldCapacity). The line
// gives its decimals as the template's argument, and the function is inlined into each caller:
// with the count known when compiling, the divisions by powers of ten become multiplications.
template <int Decimals = runTimeDecimals>
[[gnu::always_inline]] inline char* putFixed(char* dst, char* last, double v, int width,
                                             int runTimeCount = Decimals) {
    const int decimals = Decimals == runTimeDecimals ? runTimeCount : Decimals;
    if (dst == nullptr)
        return nullptr;
    std::uint64_t n = 0;
    if (quickScaled(v, decimals, n)) {
        const bool minus = v < 0.0; // not negative zero
        const int point = decimals > 0 ? 1 : 0;
        // Digits the column has room for beside the sign and the point.
        const int columnDigits = width - int(minus) - point;
        if (width <= 16 && last - dst >= 16 && columnDigits > decimals &&
            n < powersOfTen[columnDigits]) {
            // It fits its column: its end is the column's whatever its digits. Sixteen spaces
            // are one store; the digits overwrite those the number takes.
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

// The whole line at dst, or nullptr if [dst, last) is too small for it (never with lineCapacity).
char* putLine(char* dst, char* last, double mjd, qint64 samplecount, double walk) {
    char* p = putFixed<8>(dst, last, mjd, 0);
    p = putText(p, last, samplecount % 2 != 0 ? ",   Key2, " : ",   Key1, ", 10);
    p = putFixed<2>(p, last, walk * 10000.0, 10);
    p = putText(p, last, ", ", 2);
    p = putFixed<2>(p, last, (-walk) * 10000.0, 10);
    p = putText(p, last, ", ", 2);
    p = putFixed<2>(p, last, walk * 10.0 + 100.0, 10);
    p = putText(p, last, ", ", 2);
    p = putFixed<2>(p, last, 10000.0 - walk * 1000.0, 10);
    return putText(p, last, "\n", 1);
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
