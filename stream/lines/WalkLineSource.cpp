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
    return intervalDueUs(number, dueUs, anchorUs, intervalMs);
}
