#include "WalkLineSource.h"

#include "LineBuilder.h"
#include "SampleGenerator.h"

WalkLineSource::WalkLineSource(SampleGenerator& shared) : generator(shared) {}

WalkLineSource::WalkLineSource(std::unique_ptr<SampleGenerator> own)
    : owngenerator(std::move(own)), generator(*owngenerator) {}

WalkLineSource::~WalkLineSource() = default;

bool WalkLineSource::appendLine(QByteArray& out, quint64 number, qint64 stampMs) {
    // A generator of its own is drawn from by this stream's thread alone.
    walk += SampleGenerator::step(owngenerator ? generator.drawAlone() : generator.draw());
    LineBuilder::appendLine(out, LineBuilder::mjdFromMs(stampMs), qint64(number), walk);
    return true;
}

qint64 WalkLineSource::nextDueUs(quint64 number, qint64 dueUs, qint64 anchorUs, int intervalMs) {
    // Due times are whole milliseconds: after the first line the next one is due at once (the
    // millisecond just after it), then one period on from the previous due time, never from
    // "now", so that none is skipped and the stream does not drift.
    constexpr qint64 usPerMs = 1000;
    if (number == 1)
        return (anchorUs >= 0 ? anchorUs : anchorUs - (usPerMs - 1)) / usPerMs * usPerMs;
    return dueUs + qint64(intervalMs) * usPerMs;
}
