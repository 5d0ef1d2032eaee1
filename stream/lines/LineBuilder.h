#pragma once

#include <QByteArray>
#include <QtGlobal>

// Builds the sample line. Pure: the caller supplies the time stamp, count and walk.
class LineBuilder {
public:
    // Modified Julian Date of a wall-clock reading in whole milliseconds since 1970-01-01 UTC.
    static double mjdFromMs(qint64 ms) { return static_cast<double>(ms) / 86400000.0 + 40587.0; }

    // Appends v in fixed notation with `decimals` digits, right-aligned to `width` (never cut).
    // Correctly rounded from the exact double, ties to even, locale-independent; zero is
    // written without a sign, even when it is negative zero, but a negative value that rounds
    // to zero keeps its minus ("-0.00").
    static void appendFixed(QByteArray& out, double v, int decimals, int width);

    // One whole line, line feed included. An odd samplecount gives "Key2", an even one "Key1".
    static QByteArray line(double mjd, qint64 samplecount, double walk);
    // The same line appended to `out`, in place: where many lines go out together, no line
    // needs an array of its own.
    static void appendLine(QByteArray& out, double mjd, qint64 samplecount, double walk);
    // The same line, stamped at `stampMs` (mjdFromMs(stampMs) as the line's MJD), written at
    // `at`, where [at, end) is room made for many: returns the line's end, or nullptr (with the
    // room's bytes undefined) when the line needs more room. Every line fits in mostLineBytes;
    // one whose values fit their columns (71 bytes) in 128.
    static char* writeLine(char* at, char* end, qint64 stampMs, qint64 samplecount, double walk);
    static constexpr qsizetype mostLineBytes = 5 * (1 + 309 + 1 + 8) + 64;
};
