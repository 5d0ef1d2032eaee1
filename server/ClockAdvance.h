#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

class SimpleServer;

// One move of the virtual clock, as the control channel's `advance` asks for it: moves the clock,
// then answers once every connected, unpaused stream has written every line due up to the new
// time ("ok lines=N", the lines written meanwhile). A client that does not read must not hold
// the answer for ever: once the streams still behind have made no progress for stallMs, the
// answer comes anyway and names them ("ok lines=N behind=PORT,PORT").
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

    SimpleServer& streams;
    Answer answer;
    qint64 target;        // the clock's time after the move
    quint64 linesBefore;  // lines sent by all streams before it
    quint64 progress = 0; // bytes sent so far by the streams still behind
    QElapsedTimer sinceProgress;
    QTimer timer;
};
