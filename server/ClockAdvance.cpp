#include "ClockAdvance.h"

#include "ClientSocket.h"
#include "SimpleServer.h"

void ClockAdvance::start(SimpleServer& streams, qint64 ms, Answer answer, QObject* parent) {
    new ClockAdvance(streams, ms, std::move(answer), parent);
}

ClockAdvance::ClockAdvance(SimpleServer& streams, qint64 ms, Answer answer, QObject* parent)
    : QObject(parent), streams(streams), answer(std::move(answer)),
      linesBefore(streams.linesSent()) {
    target = streams.advanceClock(ms);
    sinceProgress.start();
    // The streams work on their own threads; looking every millisecond keeps a short advance
    // short without costing the event loop anything worth measuring.
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, &ClockAdvance::look);
    timer.start(1);
}

void ClockAdvance::look() {
    QByteArray behind;
    quint64 sent = 0;
    for (const auto& client : streams.liveClients()) {
        const bool ended = !client->isSocketOpen() || !client->isRunning();
        if (ended || client->isPaused() || client->settledAt() >= target)
            continue;
        behind += (behind.isEmpty() ? "" : ",") + QByteArray::number(client->peerPort());
        sent += client->bytesSent();
    }
    if (!behind.isEmpty()) {
        if (sent != progress) {
            progress = sent;
            sinceProgress.restart();
        }
        if (sinceProgress.elapsed() < stallMs)
            return;
    }
    timer.stop();
    QByteArray text = "ok lines=" + QByteArray::number(streams.linesSent() - linesBefore);
    if (!behind.isEmpty())
        text += " behind=" + behind;
    answer(text);
    deleteLater();
}
