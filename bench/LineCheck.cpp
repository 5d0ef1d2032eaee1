/*
 * Splits a line at its separators into a fixed array of views, then checks the form of the fields,
 * so one return value tells both whether the line is valid and which key it has.
 */
#include "LineCheck.h"

#include <array>

int LineCheck::key(std::string_view line) {
    if (line.empty() || line.back() != '\n')
        return 0;
    line.remove_suffix(1);

    std::array<std::string_view, 6> fields;
    std::size_t count = 0;
    for (;;) {
        const std::size_t sep = line.find(", ");
        // Tested before storing, so a seventh field is refused instead of being written past the
        // array.
        if (count == fields.size())
            return 0;
        fields[count++] = line.substr(0, sep);
        if (sep == std::string_view::npos)
            break;
        line.remove_prefix(sep + 2);
    }
    if (count != fields.size())
        return 0;

    if (!isNumber(fields[0], 8))
        return 0;
    for (std::size_t i = 2; i < fields.size(); ++i) {
        // The width is a minimum: "1.25" needs six spaces before it, while a longer number passes
        // without padding.
        if (fields[i].size() < 10)
            return 0;
        std::string_view v = fields[i];
        while (!v.empty() && v.front() == ' ')
            v.remove_prefix(1);
        if (!isNumber(v, 2))
            return 0;
    }
    if (fields[1] == "  Key1")
        return 1;
    if (fields[1] == "  Key2")
        return 2;
    return 0;
}

bool LineCheck::isNumber(std::string_view field, int decimals) {
    if (!field.empty() && field.front() == '-')
        field.remove_prefix(1);
    // Finds the first dot; a second one fails the digit loop below. For "-1.25" the sign is gone,
    // dot is 1, and 4 - 1 - 1 leaves 2 decimals.
    const std::size_t dot = field.find('.');
    if (dot == std::string_view::npos || dot == 0 ||
        field.size() - dot - 1 != static_cast<std::size_t>(decimals))
        return false;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (i != dot && (field[i] < '0' || field[i] > '9'))
            return false;
    }
    return true;
}
