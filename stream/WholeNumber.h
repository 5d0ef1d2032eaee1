#pragma once

#include <QByteArrayView>

#include <optional>

// A whole number as a person or a script types it: decimal digits only (no sign, no blanks, no
// fraction), leading zeros allowed.
class WholeNumber {
public:
    // The number `text` spells, if it spells one from `min` to `max`; nothing otherwise, however
    // many digits it has.
    static std::optional<int> parse(QByteArrayView text, int min, int max);
    // The same for wider ranges (`max` below a tenth of the largest qint64).
    static std::optional<qint64> parse(QByteArrayView text, qint64 min, qint64 max);
};
