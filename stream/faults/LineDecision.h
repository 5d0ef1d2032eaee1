#pragma once

#include "FaultDraws.h"
#include "LineFault.h"

#include <QByteArray>
#include <QtGlobal>

#include <memory>
#include <optional>
#include <vector>

// What the faults aimed at a connection do to one of its lines: which of them fired on it, and
// what follows from that for the stream (a stall before the line, a delay, the bytes written in
// its place, pieces, the end of the connection). Pure: it holds the faults and their draws for
// the line, and works out the rest from them.
class LineDecision {
public:
    // A fault acting on the line, with its seeded draws for it.
    struct Hit {
        std::shared_ptr<LineFault> fault;
        FaultDraws draws;
    };
    enum class Ending {
        None,
        InOrder, // the connection closes in order (FIN) after what is written for the line
        Reset,   // the connection is reset (RST) in place of the line
    };

    // What goes out for the line, and how.
    struct Outcome {
        QByteArray bytes;
        int sliceBytes = 0; // written in pieces of this many bytes; 0: at once
        int sliceGapUs = 0; // between the pieces
        Ending ending = Ending::None;
    };

    LineDecision() = default;
    explicit LineDecision(quint64 line) : lineNumber(line) {}

    quint64 line() const { return lineNumber; }
    // Nothing acts on the line: it goes out as it is, when it is due.
    bool isEmpty() const { return hits.empty() && !delayInForce; }
    // The faults that fired on this line, in the order they were armed.
    const std::vector<Hit>& fired() const { return hits; }

    // The stall that fired on this line, if any: no line until it is over (its settings' ms
    // after it began, or never while it is armed, for 0).
    std::shared_ptr<LineFault> stall() const;
    // How long after its due time the line leaves, when a delay is in force.
    std::optional<qint64> delayMs() const;
    // The delay in force, if any.
    std::shared_ptr<LineFault> delay() const;

    // All of the below for `line` (a whole line, line feed included).
    Outcome apply(const QByteArray& line) const;
    // What goes out in place of `line`.
    QByteArray shape(const QByteArray& line) const;
    // Written in pieces of this many bytes (0: at once), this many microseconds apart.
    int sliceBytes() const;
    int sliceGapUs() const;
    Ending ending() const;

    // Built by FaultPlan.
    void addHit(Hit hit) { hits.push_back(std::move(hit)); }
    void setDelay(Hit hit) { delayInForce = std::move(hit); }

private:
    const Hit* first(LineFault::Kind kind) const;

    quint64 lineNumber = 0;
    std::vector<Hit> hits;
    std::optional<Hit> delayInForce;
};
