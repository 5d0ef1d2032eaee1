/*
 * Holds the admitted connections in one list ordered by activity: admit() appends, a received
 * command moves its connection to the back, and makeRoom() ends the first one from the front that
 * is not answering, or the very first when all are.
 */
#include "ControlConnectionLimit.h"

#include "ControlConnection.h"

#include <algorithm>

ControlConnectionLimit::ControlConnectionLimit(int max, QObject* parent)
    : QObject(parent), max(max) {
    Q_ASSERT(max > 0);
}

QByteArray ControlConnectionLimit::evictionAnswer(int max, bool wasBusy) {
    return "error: closed to make room for a new control connection (" + QByteArray::number(max) +
           " at most); " +
           (wasBusy ? "every one was busy and this one's command came first"
                    : "this one was idle longest");
}

void ControlConnectionLimit::admit(ControlConnection* connection) {
    while (byActivity.size() >= max)
        makeRoom();
    byActivity.append(connection);
    connect(connection, &ControlConnection::commandReceived, this, [this, connection] {
        byActivity.removeOne(connection);
        byActivity.append(connection);
    });
    connect(connection, &QObject::destroyed, this,
            [this, connection] { byActivity.removeOne(connection); });
}

void ControlConnectionLimit::makeRoom() {
    const auto idle = std::find_if(byActivity.begin(), byActivity.end(),
                                   [](const ControlConnection* c) { return !c->isAnswering(); });
    ControlConnection* leaving = idle != byActivity.end() ? *idle : byActivity.first();
    byActivity.removeOne(leaving);
    // Cut before endWith(): a commandReceived from the leaving connection would otherwise append
    // it again and count it against the limit.
    disconnect(leaving, nullptr, this, nullptr);
    leaving->endWith(evictionAnswer(max, leaving->isAnswering()));
}
