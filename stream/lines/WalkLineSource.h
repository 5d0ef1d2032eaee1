#pragma once

#include "LineSource.h"

#include <memory>
#include <optional>

class SampleGenerator;

// The synthetic sample lines: each line takes one step of a random walk drawn from a generator
// (the one all connections share, or one of its own) and is built by LineBuilder, stamped with
// the time it is built at. The first line goes out as soon as the stream starts, the second
// just after it, then one every interval.
class WalkLineSource : public LineSource {
public:
    // Draws from `shared`, which outlives the source.
    explicit WalkLineSource(SampleGenerator& shared);
    explicit WalkLineSource(std::unique_ptr<SampleGenerator> own);
    ~WalkLineSource() override;

    bool appendLine(QByteArray& out, quint64 number, qint64 stampMs) override;
    qint64 nextDueUs(quint64 number, qint64 dueUs, qint64 anchorUs, int intervalMs) override;
    bool appendDueLines(QByteArray& out, quint64& number, qint64& dueUs, StreamClock& clock,
                        int intervalMs, qsizetype maxBytes) override;

private:
    double drawStep();
    // The walk's next step: the one drawn ahead, if any, else drawn now.
    void takeStep();

    std::unique_ptr<SampleGenerator> ownGenerator;
    SampleGenerator& generator;
    double walk = 0.0;
    std::optional<double> nextStep; // drawn ahead, the next line's (a generator of its own only)
};
