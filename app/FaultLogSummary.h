#pragma once

#include "FaultEventQueue.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <map>
#include <tuple>

// What the window's log says of the faults that fire: the first of a kind on a connection at
// once, and within each second the rest of that kind on that connection as one line with their
// number, so that a fault firing on every line of many fast streams costs the window a few
// lines a second rather than one each, and the window keeps up.
class FaultLogSummary : public QObject {
    Q_OBJECT

public:
    static constexpr int periodMs = 1000;

    // `write` adds one line (rich text) to the log.
    explicit FaultLogSummary(std::function<void(const QString& line)> write,
                             QObject* parent = nullptr);

    // A fault fired; `colour` gives the colour its kind's word is shown in.
    void fired(const FaultEvent& event, const std::function<QString()>& colour);
    // Writes what is counted now, rather than at the end of the period.
    void flush();

private:
    struct Counted {
        quint16 port = 0;
        quint64 times = 0;    // since the line written for the first one
        quint64 lastLine = 0; // of the last of them
        QString colour;
    };
    // Connection number and kind.
    using Key = std::tuple<quint64, int>;

    const std::function<void(const QString&)> write;
    std::map<Key, Counted> counted; // the kinds seen on each connection this period
    QTimer period;
};
