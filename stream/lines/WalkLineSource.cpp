#include "WalkLineSource.h"

#include "LineBuilder.h"
#include "SampleGenerator.h"
#include "StreamClock.h"

#include <algorithm>
#include <utility>

WalkLineSource::WalkLineSource(SampleGenerator& shared) : generator(shared) {}

WalkLineSource::WalkLineSource(std::unique_ptr<SampleGenerator> own)
    : ownGenerator(std::move(own)), generator(*ownGenerator) {}

WalkLineSource::~WalkLineSource() = default;

inline double WalkLineSource::drawStep() {
    // A generator of its own is drawn from by this stream's thread alone.
    return SampleGenerator::step(ownGenerator ? generator.drawAlone() : generator.draw());
}

inline void WalkLineSource::takeStep() {
    walk += nextStep ? *std::exchange(nextStep, std::nullopt) : drawStep();
}

bool WalkLineSource::appendLine(QByteArray& out, quint64 number, qint64 stampMs) {
    takeStep();
    LineBuilder::appendLine(out, LineBuilder::mjdFromMs(stampMs), qint64(number), walk);
    return true;
}

qint64 WalkLineSource::nextDueUs(quint64 number, qint64 dueUs, qint64 anchorUs, int intervalMs) {
    return intervalDueUs(number, dueUs, anchorUs, intervalMs);
}

bool WalkLineSource::appendDueLines(QByteArray& out, quint64& number, qint64& dueUs,
                                    StreamClock& clock, int intervalMs, qsizetype maxBytes) {
    // As one at a time, without the calls between the lines (the walks never run out), each
    // line written in place in room made once for them all.
    constexpr qsizetype usualLineRoom = 128;
    qsizetype used = out.size();
    out.resize(std::max(used, maxBytes) + usualLineRoom);
    char* base = out.data();
    do {
        takeStep();
        // With a generator of its own, the next line's step is drawn before this line is built:
        // the draw then takes no time of its own, hidden behind the building. The draws keep
        // their order. A shared generator is drawn from as each line is taken, since other
        // streams' draws come between.
        if (ownGenerator)
            nextStep = drawStep();
        const qint64 stampMs = clock.wallMs();
        char* end = nullptr;
        while (!(end = LineBuilder::writeLine(base + used, base + out.size(), stampMs,
                                              qint64(number), walk))) {
            out.resize(out.size() + LineBuilder::mostLineBytes); // a line wider than usual
            base = out.data();
        }
        used = end - base;
        // The time just after a line places only the second line.
        dueUs = intervalDueUs(number, dueUs, number == 1 ? clock.wallUs() : dueUs, intervalMs);
        ++number;
    } while (used < maxBytes && clock.reachUs(dueUs));
    out.truncate(used);
    return true;
}
