#include "ReferenceLine.h"

#include <charconv>

void ReferenceLine::appendFixed(QByteArray& out, double v, int decimals, int width) {
    if (v == 0.0)
        v = 0.0; // drops the sign of negative zero
    // Large enough for any finite double in fixed notation with the decimals the line uses.
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    const qsizetype len = res.ptr - buf;
    if (len < width)
        out.append(width - len, ' ');
    out.append(buf, len);
}

QByteArray ReferenceLine::line(double mjd, qint64 samplecount, double walk) {
    QByteArray out;
    out.reserve(80);
    appendFixed(out, mjd, 8, 0);
    out.append(", ");
    out.append(samplecount % 2 != 0 ? "  Key2" : "  Key1");
    out.append(", ");
    appendFixed(out, walk * 10000.0, 2, 10);
    out.append(", ");
    appendFixed(out, (-walk) * 10000.0, 2, 10);
    out.append(", ");
    appendFixed(out, walk * 10.0 + 100.0, 2, 10);
    out.append(", ");
    appendFixed(out, 10000.0 - walk * 1000.0, 2, 10);
    out.append('\n');
    return out;
}
