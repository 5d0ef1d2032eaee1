#pragma once

#include <cstddef>
#include <cstdint>

// The yardstick's sample line: the same fields and widths as the program's (71 bytes with a
// five-digit day number), formatted with snprintf in the C locale. Adding 0.0 turns a
// negative zero positive, which the program writes without a sign.
class YardstickLine {
public:
    static constexpr std::size_t capacity = 256;

    // Writes the line, '\n' included, into `out` (at least `capacity` bytes); returns its length.
    static std::size_t format(char* out, double mjd, std::int64_t samplecount, double walk);
};
