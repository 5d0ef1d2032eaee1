#pragma once

#include <string_view>

// Tells whether a received sample line has the expected shape: six fields separated by ", ",
// a time stamp with 8 decimals, a right-aligned key and four right-aligned numbers with 2
// decimals, ended by one line feed. A line whose tail was lost and which was glued to the next
// one fails the test.
class LineCheck {
public:
    // 1 for "Key1", 2 for "Key2", 0 when the line is malformed. `line` includes its '\n'.
    static int key(std::string_view line);

private:
    static bool isNumber(std::string_view field, int decimals);
};
