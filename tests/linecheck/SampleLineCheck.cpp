/*
 * Checks a sample line with plain string operations: key() splits it into six fields, tests the
 * form of each and returns the key's number, or 0 for a malformed line. timeStamp() looks only at
 * the text before the first comma, so its result says nothing about the rest.
 */
#include "SampleLineCheck.h"

#include <array>
#include <charconv>
#include <limits>

int SampleLineCheck::key(std::string_view line) {
    std::array<std::string_view, 6> fields;
    std::size_t count = 0;
    for (;;) {
        // A seventh field is refused here, before it could be written past the array.
        if (count == fields.size())
            return 0;
        const std::size_t sep = line.find(", ");
        fields[count++] = line.substr(0, sep);
        if (sep == std::string_view::npos)
            break;
        line.remove_prefix(sep + 2);
    }
    if (count != fields.size() || !isNumber(fields[0], 8))
        return 0;
    for (std::size_t i = 2; i < fields.size(); ++i) {
        if (!isRightAligned(fields[i], 10, 2))
            return 0;
    }
    // Three spaces follow the first comma in the line; the separator takes one, so two remain in
    // the field.
    if (fields[1] == "  Key1")
        return 1;
    if (fields[1] == "  Key2")
        return 2;
    return 0;
}

bool SampleLineCheck::isNumber(std::string_view field, std::size_t decimals) {
    if (!field.empty() && field.front() == '-')
        field.remove_prefix(1);
    const std::size_t dot = field.find('.');
    // For "12.34" the size is 5 and the dot is at 2, which leaves 5 - 2 - 1 = 2 decimals.
    if (dot == std::string_view::npos || dot == 0 || field.size() - dot - 1 != decimals)
        return false;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (i != dot && (field[i] < '0' || field[i] > '9'))
            return false;
    }
    return true;
}

bool SampleLineCheck::isRightAligned(std::string_view field, std::size_t width,
                                     std::size_t decimals) {
    // Padded up to the width exactly; a wider number has no padding at all.
    if (field.size() < width || (field.size() > width && field.front() == ' '))
        return false;
    const std::size_t digits = field.find_first_not_of(' ');
    return digits != std::string_view::npos && isNumber(field.substr(digits), decimals);
}

double SampleLineCheck::timeStamp(std::string_view line) {
    const std::string_view field = line.substr(0, line.find(','));
    double mjd = 0;
    const std::from_chars_result read =
        std::from_chars(field.data(), field.data() + field.size(), mjd);
    // The number must fill the whole field: "60000.5x" stops at the x and gives NaN, which
    // compares unequal even to itself.
    if (field.empty() || read.ec != std::errc() || read.ptr != field.data() + field.size())
        return std::numeric_limits<double>::quiet_NaN();
    return mjd;
}
