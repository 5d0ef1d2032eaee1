/*
 * Runs one clock move as two waits through the same check, look(). The first wait settles streams
 * at the present time, then move() records their line counts and advances the clock; the second
 * ends in the answer. Server progress signals and the stall timer both drive look(), and moveMs
 * tells it which wait it is in.
 */
#include "ClockAdvance.h"

#include "ClientSocket.h"
#include "SimpleServer.h"
#include "VirtualClock.h"

#include <utility>

ClockAdvance::ClockAdvance(SimpleServer& server, qint64 ms, Answer answer, QObject* parent)
    : QObject(parent), server(server), answer(std::move(answer)), moveMs(ms), target(0) {
    stallTimer.setSingleShot(true);
    connect(&stallTimer, &QTimer::timeout, this, &ClockAdvance::look);
}

void ClockAdvance::start() {
    target = server.virtualClock()->nowMs();
    server.acceptPending();
    connect(&server, &SimpleServer::streamsProgressed, this, &ClockAdvance::look);
    sinceProgress.start();
    stallTimer.start(stallMs);
    look();
}

QByteArray ClockAdvance::laggards(quint64& bytes) const {
    QByteArray ports;
    bytes = 0;
    for (const auto& client : server.liveClients()) {
        // A stream that is ending has written all it will; a paused one is not waited for.
        if (!client->isSocketOpen() || client->isPaused() || client->settledAt() >= target)
            continue;
        ports += (ports.isEmpty() ? "" : ",") + QByteArray::number(client->identity().port);
        bytes += client->bytesSent();
    }
    return ports;
}

void ClockAdvance::look() {
    // Progress signals can still arrive after the answer, which must go out once.
    if (done)
        return;
    quint64 sent = 0;
    const QByteArray behind = laggards(sent);
    if (!behind.isEmpty()) {
        // Any change counts, even a drop: a stream that catches up takes its bytes out of the sum.
        if (sent != progress) {
            progress = sent;
            sinceProgress.restart();
        }
        // The timer isn't restarted on progress: if bytes came at 400 ms, it fires at 1000 with
        // 600 elapsed and is set for the remaining 400.
        if (sinceProgress.elapsed() < stallMs) {
            if (!stallTimer.isActive())
                stallTimer.start(int(stallMs - sinceProgress.elapsed()));
            return;
        }
    }
    if (moveMs > 0) {
        move();
        return;
    }
    done = true;
    stallTimer.stop();
    QByteArray text = "ok lines=" + QByteArray::number(linesDue());
    if (!behind.isEmpty())
        text += " behind=" + behind;
    answer(text);
    emit finished();
}

void ClockAdvance::move() {
    // The present is settled: the streams waited for are those connected and not paused now.
    for (const auto& client : server.liveClients())
        if (client->isSocketOpen() && !client->isPaused())
            waited.push_back({client->identity().number, client->linesDrawn()});
    // Zeroing moveMs makes later looks end in the answer instead of a second move.
    target = server.advanceClock(std::exchange(moveMs, 0));
    sinceProgress.restart();
    stallTimer.start(stallMs);
    look(); // with no stream to wait for, the answer comes at once
}

quint64 ClockAdvance::linesDue() const {
    quint64 lines = 0;
    for (const Waited& w : waited) {
        QByteArray unused;
        const ConnectionTable::Name name{ConnectionTable::Name::By::Number, w.number};
        // Looked up by number in the connection table; a stream not found there adds nothing.
        if (const std::optional<ConnectionTable::Summary> now =
                server.connections().find(name, unused))
            lines += now->drawn - w.drawnBefore;
    }
    return lines;
}
