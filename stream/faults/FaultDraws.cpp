#include "FaultDraws.h"

#include <algorithm>

namespace {

// SplitMix64's finaliser: every input bit moves every output bit.
quint64 mix(quint64 z) {
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

} // namespace

FaultDraws::FaultDraws(quint32 seed, int faultId, quint64 connection, quint64 line)
    : base(mix(mix(mix(mix(seed) ^ quint64(faultId)) ^ connection) ^ line)) {}

quint64 FaultDraws::draw(Purpose purpose, quint64 index) const {
    return mix(mix(base ^ quint64(purpose)) ^ index);
}

quint64 FaultDraws::below(quint64 bound, Purpose purpose, quint64 index) const {
    // The bias of a modulo of 64 random bits by a bound this small is far below what a test
    // could see.
    return draw(purpose, index) % bound;
}

bool FaultDraws::fires(double p) const {
    // 53 random bits as a double in [0, 1).
    const double u = double(draw(Purpose::Fires) >> 11) * (1.0 / 9007199254740992.0);
    return u < p;
}

int FaultDraws::corruptPlace(int length) const {
    return length > 1 ? int(below(quint64(length - 1), Purpose::CorruptPlace)) : 0;
}

char FaultDraws::corruptByte(char original) const {
    // Every byte value but the original and the line feed, in order, skipping those two.
    int value = int(below(254, Purpose::CorruptByte));
    const int lo = std::min(int(uchar(original)), int('\n'));
    const int hi = std::max(int(uchar(original)), int('\n'));
    if (value >= lo)
        ++value;
    if (lo != hi && value >= hi)
        ++value;
    return char(value);
}

QByteArray FaultDraws::garbage(int n) const {
    QByteArray out(n, '\0');
    for (int i = 0; i < n; ++i) {
        int value = int(below(255, Purpose::Garbage, quint64(i)));
        if (value >= '\n')
            ++value;
        out[i] = char(value);
    }
    return out;
}

int FaultDraws::jitterMs(int j) const {
    return j > 0 ? int(below(quint64(2 * j + 1), Purpose::Jitter)) - j : 0;
}
