#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <vector>

class SimpleServer;

// One move of the virtual clock, as the control channel's `advance` asks for it. First every
// connected, unpaused stream finishes what is due at the clock's present time (a client that
// has just connected gets its first lines at the time it connected); then the clock moves, and
// the answer comes as soon as every such stream has written every line due up to the new time
// (the streams say so as they get there): "ok lines=N", N the lines that fell due in between on
// the streams it waited for. A client that does not read must not hold the answer for ever:
// once the streams still behind have made no progress for stallMs, it comes anyway and names
// them ("ok lines=N behind=PORT,PORT").
class ClockAdvance : public QObject {
    Q_OBJECT

public:
    using Answer = std::function<void(const QByteArray&)>;

    // Will move the clock of `server` (which must be virtual) on by `ms`; `answer` is called
    // once, from the event loop.
    ClockAdvance(SimpleServer& server, qint64 ms, Answer answer, QObject* parent = nullptr);

    void start();

    static constexpr int stallMs = 1000;

signals:
    // The answer has gone.
    void finished();

private:
    // A stream the move waits for, and its lines when the clock moved.
    struct Waited {
        quint64 number;
        quint64 drawnBefore;
    };

    void look();
    // The ports of the streams that have not yet written all that is due at `target`, and the
    // bytes they have sent so far; empty when none.
    QByteArray laggards(quint64& bytes) const;
    void move();
    quint64 linesDue() const;

    SimpleServer& server;
    Answer answer;
    qint64 moveMs; // still to move by, until the present has been settled
    qint64 target; // the clock's time the streams are to reach
    std::vector<Waited> waited;
    quint64 progress = 0; // bytes sent so far by the streams still behind
    QElapsedTimer sinceProgress;
    QTimer stallTimer;
    bool done = false;
};
