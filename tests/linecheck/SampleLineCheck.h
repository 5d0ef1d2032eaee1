#pragma once

#include <cstddef>
#include <string_view>

// What a received sample line looks like: six fields separated by ", ", a time stamp with 8
// decimals, the key right-aligned in 6 and four numbers with 2 decimals right-aligned in 10
// (a wider number is written whole, without padding). A line whose tail was lost and which was
// glued to the next one fails the check. Plain C++, so that the load client can use it too.
class SampleLineCheck {
public:
    // The time stamp is a Modified Julian Date: days, with milliseconds as fractions of a day.
    static constexpr double msPerDay = 86400000.0;

    // 1 for "Key1", 2 for "Key2", 0 when the line is malformed. `line` is without its '\n'.
    static int key(std::string_view line);
    static bool wellFormed(std::string_view line) { return key(line) != 0; }
    // The time stamp, the first field, whatever the locale; NaN if it is not a number.
    static double timeStamp(std::string_view line);

private:
    static bool isNumber(std::string_view field, std::size_t decimals);
    static bool isRightAligned(std::string_view field, std::size_t width, std::size_t decimals);
};
