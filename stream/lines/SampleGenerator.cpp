/*
 * Hands out the process-wide generator and serialises draws on it with its mutex.
 */
#include "SampleGenerator.h"

SampleGenerator& SampleGenerator::shared() {
    static SampleGenerator* const generator = new SampleGenerator;
    return *generator;
}

int SampleGenerator::draw() {
    std::lock_guard<std::mutex> lock(mutex);
    return drawAlone();
}
