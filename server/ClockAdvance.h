#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

class SimpleServer;

// One move of the virtual clock, as the control channel's `advance` asks for it. First every
// connected, unpaused stream finishes what is due at the clock's present time (a client that
// has just connected gets its first lines at the time it connected); then the clock moves, and
// the answer comes once every such stream has written every line due up to the new time:
// "ok lines=N", N the lines that fell due in between and were written. A client that does not
// read must not hold the answer for ever: once the streams still behind have made no progress
// for stallMs, it comes anyway and names them ("ok lines=N behind=PORT,PORT").
class ClockAdvance : public QObject {
    Q_OBJECT

public:
    using Answer = std::function<void(const QByteArray&)>;

    // Moves the clock of `streams` (which must be virtual) on by `ms`; `answer` is called once,
    // from the event loop. The object is a child of `parent` and deletes itself once it has
    // answered.
    static void start(SimpleServer& streams, qint64 ms, Answer answer, QObject* parent);

    static constexpr int stallMs = 1000;

private:
    ClockAdvance(SimpleServer& streams, qint64 ms, Answer answer, QObject* parent);
    void look();
    // The ports of the streams that have not yet written all that is due at `target`, and the
    // bytes they have sent so far; empty when none.
    QByteArray laggards(quint64& bytes) const;

    SimpleServer& streams;
    Answer answer;
    qint64 moveMs;           // still to move by, until the present has been settled
    qint64 target;           // the clock's time the streams are to reach
    quint64 linesBefore = 0; // lines sent by all streams before the move
    quint64 progress = 0;    // bytes sent so far by the streams still behind
    QElapsedTimer sinceProgress;
    QTimer timer;
};
