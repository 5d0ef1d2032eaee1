#include "LineDecision.h"

#include "FaultKinds.h"

using Kind = LineFault::Kind;

const LineDecision::Hit* LineDecision::first(Kind kind) const {
    for (const Hit& hit : hits)
        if (hit.fault->settings().kind == kind)
            return &hit;
    return nullptr;
}

std::shared_ptr<LineFault> LineDecision::stall() const {
    const Hit* hit = first(Kind::Stall);
    return hit ? hit->fault : nullptr;
}

std::shared_ptr<LineFault> LineDecision::delay() const {
    return delayInForce ? delayInForce->fault : nullptr;
}

std::optional<qint64> LineDecision::delayMs() const {
    if (!delayInForce)
        return std::nullopt;
    const LineFault::Settings& s = delayInForce->fault->settings();
    return s.ms + delayInForce->draws.jitterMs(s.jitterMs);
}

LineDecision::Outcome LineDecision::apply(const QByteArray& line) const {
    if (hits.empty())
        return {line};
    return {shape(line), sliceBytes(), sliceGapUs(), ending()};
}

QByteArray LineDecision::shape(const QByteArray& line) const {
    // A reset leaves no room for the line, garbage takes its place, a drop loses it.
    if (first(Kind::Reset) || first(Kind::Drop))
        return {};
    if (const Hit* garbage = first(Kind::Garbage))
        return garbage->draws.garbage(garbage->fault->settings().bytes);
    QByteArray out = line;
    // A line that is nothing but its line feed (an empty recorded line) has no byte to change.
    if (const Hit* corrupt = first(Kind::Corrupt); corrupt && out.size() > 1) {
        const int place = corrupt->draws.corruptPlace(int(out.size()));
        out[place] = corrupt->draws.corruptByte(out.at(place));
    }
    if (const Hit* cut = first(Kind::Cut)) {
        // The connection ends after it, so a repeat would never be seen whole either.
        const int bytes = cut->fault->settings().bytes;
        return out.left(bytes > 0 ? bytes : out.size() / 2);
    }
    if (first(Kind::Dup))
        out += out;
    return out;
}

int LineDecision::sliceBytes() const {
    const Hit* slice = first(Kind::Slice);
    return slice ? slice->fault->settings().bytes : 0;
}

int LineDecision::sliceGapUs() const {
    const Hit* slice = first(Kind::Slice);
    return slice ? slice->fault->settings().gapUs : 0;
}

LineDecision::Ending LineDecision::ending() const {
    // A reset wins: it leaves no room for anything else.
    Ending ending = Ending::None;
    for (const Hit& hit : hits) {
        const FaultKind::Ends ends = FaultKind::of(hit.fault->settings().kind).ends;
        if (ends == FaultKind::Ends::WithReset)
            return Ending::Reset;
        if (ends == FaultKind::Ends::InOrder)
            ending = Ending::InOrder;
    }
    return ending;
}
