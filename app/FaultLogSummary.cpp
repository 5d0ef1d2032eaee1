/*
 * Counts repeated faults by connection and kind, and writes them as summary lines. fired() writes
 * the first of a key at once and only counts the later ones; flush(), on the timer or called
 * directly, writes the counts and empties the map.
 */
#include "FaultLogSummary.h"

#include "FaultKinds.h"

FaultLogSummary::FaultLogSummary(std::function<void(const QString&)> write, QObject* parent)
    : QObject(parent), write(std::move(write)) {
    period.setSingleShot(true);
    connect(&period, &QTimer::timeout, this, &FaultLogSummary::flush);
}

void FaultLogSummary::fired(const FaultEvent& event, const std::function<QString()>& colour) {
    const Key key{event.connection, int(event.kind)};
    // A new key starts with `times` at 0, so 1000 faults in one period give the first line and
    // then one for 999 more.
    const auto [it, first] = counted.try_emplace(key);
    if (!first) {
        ++it->second.times;
        it->second.lastLine = event.line;
        return;
    }
    it->second.port = event.port;
    it->second.colour = colour();
    write(tr("Client port %1: <span style=\"color:%2\">%3</span> at line %4\n")
              .arg(QString::number(event.port), it->second.colour,
                   QString::fromLatin1(FaultKind::of(event.kind).name),
                   QString::number(event.line)));
    // Not restarted while active, or steady faults would keep postponing the summary.
    if (!period.isActive())
        period.start(periodMs);
}

void FaultLogSummary::flush() {
    for (const auto& [key, c] : counted) {
        if (c.times == 0)
            continue;
        write(tr("Client port %1: <span style=\"color:%2\">%3</span> at %4 more lines, the last "
                 "%5\n")
                  .arg(QString::number(c.port), c.colour,
                       QString::fromLatin1(FaultKind::of(LineFault::Kind(std::get<1>(key))).name),
                       QString::number(c.times), QString::number(c.lastLine)));
    }
    // The next fault of a kind is thereby a first one again, written at once.
    counted.clear();
}
