#pragma once

#include "SampleGenerator.h"
#include "StreamSchedule.h"

#include <QByteArray>
#include <QtGlobal>

// The lines a lone first client receives when the clock is virtual, computed without a socket:
// what a test compares its client's input with. The first line comes at the start time, the
// second at once after it, then one every interval.
class StreamPreview {
public:
    StreamPreview(quint32 seed, int intervalMs, qint64 startMs);

    // The next line, line feed included.
    QByteArray nextLine();

private:
    SampleGenerator generator;
    StreamSchedule schedule;
    const int interval;
    const qint64 start;
    qint64 samplecount = 0;
    double walk = 0.0;
};
