#include "WalkLineSource.h"

#include "LineBuilder.h"
#include "SampleGenerator.h"
#include "StreamClock.h"

WalkLineSource::WalkLineSource(SampleGenerator& shared) : generator(shared) {}

WalkLineSource::WalkLineSource(std::unique_ptr<SampleGenerator> own)
    : ownGenerator(std::move(own)), generator(*ownGenerator) {}

WalkLineSource::~WalkLineSource() = default;

inline void WalkLineSource::append(QByteArray& out, quint64 number, qint64 stampMs) {
    // A generator of its own is drawn from by this stream's thread alone.
    walk += SampleGenerator::step(ownGenerator ? generator.drawAlone() : generator.draw());
    LineBuilder::appendLine(out, LineBuilder::mjdFromMs(stampMs), qint64(number), walk);
}

bool WalkLineSource::appendLine(QByteArray& out, quint64 number, qint64 stampMs) {
    append(out, number, stampMs);
    return true;
}

qint64 WalkLineSource::nextDueUs(quint64 number, qint64 dueUs, qint64 anchorUs, int intervalMs) {
    return intervalDueUs(number, dueUs, anchorUs, intervalMs);
}

bool WalkLineSource::appendDueLines(QByteArray& out, quint64& number, qint64& dueUs,
                                    StreamClock& clock, int intervalMs, qsizetype maxBytes) {
    // As one at a time, without the calls between the lines: the walks never run out.
    do {
        append(out, number, clock.wallMs());
        dueUs = intervalDueUs(number, dueUs, clock.wallUs(), intervalMs);
        ++number;
    } while (out.size() < maxBytes && clock.reachUs(dueUs));
    return true;
}
