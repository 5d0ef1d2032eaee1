#pragma once

#include <QByteArray>
#include <QtGlobal>

// The sample line written with std::to_chars alone, as the program first wrote it: exact and
// correctly rounded by construction, and slow. LineBuilder must write the same bytes.
class ReferenceLine {
public:
    // As LineBuilder::appendFixed.
    static void appendFixed(QByteArray& out, double v, int decimals, int width);
    // As LineBuilder::line.
    static QByteArray line(double mjd, qint64 samplecount, double walk);
};
