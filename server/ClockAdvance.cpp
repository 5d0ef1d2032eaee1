#include "ClockAdvance.h"

#include "ClientSocket.h"
#include "SimpleServer.h"
#include "VirtualClock.h"

#include <utility>

void ClockAdvance::start(SimpleServer& streams, qint64 ms, Answer answer, QObject* parent) {
    new ClockAdvance(streams, ms, std::move(answer), parent);
}

ClockAdvance::ClockAdvance(SimpleServer& streams, qint64 ms, Answer answer, QObject* parent)
    : QObject(parent), streams(streams), answer(std::move(answer)), moveMs(ms),
      target(streams.virtualClock()->nowMs()) {
    streams.acceptPending();
    sinceProgress.start();
    // The streams work on their own threads; looking every millisecond keeps a short advance
    // short without costing the event loop anything worth measuring.
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, &ClockAdvance::look);
    timer.start(1);
}

QByteArray ClockAdvance::laggards(quint64& bytes) const {
    QByteArray ports;
    bytes = 0;
    for (const auto& client : streams.liveClients()) {
        const bool ended = !client->isSocketOpen() || !client->isRunning();
        if (ended || client->isPaused() || client->settledAt() >= target)
            continue;
        ports += (ports.isEmpty() ? "" : ",") + QByteArray::number(client->peerPort());
        bytes += client->bytesSent();
    }
    return ports;
}

void ClockAdvance::look() {
    quint64 sent = 0;
    const QByteArray behind = laggards(sent);
    if (!behind.isEmpty()) {
        if (sent != progress) {
            progress = sent;
            sinceProgress.restart();
        }
        if (sinceProgress.elapsed() < stallMs)
            return;
    }
    if (moveMs > 0) {
        // The present is settled: now the clock moves.
        linesBefore = streams.linesSent();
        target = streams.advanceClock(std::exchange(moveMs, 0));
        sinceProgress.restart();
        return;
    }
    timer.stop();
    QByteArray text = "ok lines=" + QByteArray::number(streams.linesSent() - linesBefore);
    if (!behind.isEmpty())
        text += " behind=" + behind;
    answer(text);
    deleteLater();
}
