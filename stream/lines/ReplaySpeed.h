#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <optional>

// How fast a capture is replayed: a decimal factor such as 0.5 or 2.5, kept as the fraction it
// spells (25/10), so that every due time is computed exactly from its recorded offset and a
// long replay never drifts. Pure.
class ReplaySpeed {
public:
    static constexpr qint64 maxSpeed = 1000;
    static constexpr int maxDecimals = 6;

    // As recorded: 1.
    ReplaySpeed() = default;

    // The speed `text` spells: digits, optionally a point and up to maxDecimals digits, more
    // than 0 and at most maxSpeed; nothing otherwise.
    static std::optional<ReplaySpeed> parse(QByteArrayView text);

    // The real time a stretch of `recordedUs` of the recording takes: recordedUs / speed,
    // rounded down; a time beyond the largest qint64 is that.
    qint64 realUs(qint64 recordedUs) const {
        // As recorded, the usual case: no division per line.
        return numerator == denominator ? recordedUs : scaledUs(recordedUs);
    }
    // The least stretch of the recording whose real time is `realUs` or more: the inverse of
    // realUs(), for a client that joins a replay late.
    qint64 recordedUsReaching(qint64 realUs) const;

    // As a person writes it: "1", "0.5", "2.5" (no trailing zeros).
    QByteArray text() const;
    bool operator==(const ReplaySpeed& other) const {
        return numerator == other.numerator && denominator == other.denominator;
    }

private:
    ReplaySpeed(qint64 numerator, qint64 denominator);
    qint64 scaledUs(qint64 recordedUs) const;

    // speed = numerator / denominator, in lowest terms.
    qint64 numerator = 1;
    qint64 denominator = 1;
};
