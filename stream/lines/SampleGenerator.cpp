#include "SampleGenerator.h"

SampleGenerator& SampleGenerator::shared() {
    static SampleGenerator* const generator = new SampleGenerator;
    return *generator;
}

int SampleGenerator::mapOutput(quint32 x) {
    constexpr quint32 limit = 131076u * 32767u; // 4294967292
    if (x >= limit)
        return 0;
    return static_cast<int>(x % 32767u) + 1;
}

int SampleGenerator::draw() {
    std::lock_guard<std::mutex> lock(mutex);
    return drawAlone();
}

int SampleGenerator::drawAlone() {
    for (;;) {
        if (const int r = mapOutput(static_cast<quint32>(engine())))
            return r;
    }
}
