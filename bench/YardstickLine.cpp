/*
 * Formats one sample line with a single snprintf call and turns its result into the number of
 * bytes really in the buffer.
 */
#include "YardstickLine.h"

#include <cstdio>

std::size_t YardstickLine::format(char* out, double mjd, std::int64_t samplecount, double walk) {
    const int n =
        std::snprintf(out, capacity, "%.8f, %6s, %10.2f, %10.2f, %10.2f, %10.2f\n", mjd,
                      samplecount % 2 != 0 ? "Key2" : "Key1", walk * 10000.0 + 0.0,
                      -walk * 10000.0 + 0.0, walk * 10.0 + 100.0, 10000.0 - walk * 1000.0);
    // snprintf returns the untruncated length: 300 becomes 255, the characters that fit before the
    // terminating NUL.
    return n < 0                                    ? 0
           : static_cast<std::size_t>(n) < capacity ? static_cast<std::size_t>(n)
                                                    : capacity - 1;
}
