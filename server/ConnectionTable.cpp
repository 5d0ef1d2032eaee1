/*
 * Keeps the live connections and answers questions about live and ended ones. A connection comes
 * in through add() and goes out through remove(), which destroys it but leaves its summary at the
 * front of a bounded list and its lines in a running total. find() asks findLive() first and turns
 * to the ended summaries only when no live connection matches.
 */
#include "ConnectionTable.h"

#include "ClientSocket.h"

#include <algorithm>

namespace {

// The port is widened for the comparison, not the value cut down: 105648 matches no port, although
// its low 16 bits are 40112.
bool names(const ConnectionTable::Name& name, quint64 number, quint16 port) {
    return name.by == ConnectionTable::Name::By::Number ? number == name.value : port == name.value;
}

} // namespace

ConnectionTable::ConnectionTable() = default;
ConnectionTable::~ConnectionTable() = default;

QByteArray ConnectionTable::Name::text() const {
    return (by == By::Number ? "n=" : "") + QByteArray::number(value);
}

void ConnectionTable::add(std::unique_ptr<ClientSocket> client) {
    clients.push_back(std::move(client));
}

ConnectionTable::Summary ConnectionTable::remove(const ClientSocket& client) {
    // Everything is read from `client` before the erase below destroys it. `client` must be in the
    // table, and the caller's reference to it is dead on return.
    Summary summary = summarize(client);
    // Set by hand, as summarize() goes by the socket, which need not be closed yet.
    summary.state = Summary::State::Closed;
    ended.push_front(summary);
    if (int(ended.size()) > endedRemembered)
        ended.pop_back();
    removedLineCount += client.linesSent();
    clients.erase(std::find_if(clients.begin(), clients.end(),
                               [&](const auto& c) { return c.get() == &client; }));
    return summary;
}

void ConnectionTable::forgetEnded() {
    ended.clear();
    // Live connections keep their own counts, so one removed later still adds all its lines here.
    removedLineCount = 0;
}

ConnectionTable::Summary ConnectionTable::summarize(const ClientSocket& client) {
    const ConnectionFaults& faults = client.faults();
    Summary summary;
    summary.number = client.identity().number;
    summary.port = client.identity().port;
    summary.address = client.identity().address;
    summary.drawn = client.linesDrawn();
    summary.lines = client.linesSent();
    summary.bytes = client.bytesSent();
    summary.dropped = client.linesDropped();
    summary.fired = faults.firedCount();
    summary.lastKind = faults.lastKind();
    summary.lastLine = faults.lastLine();
    // A closed socket outranks a stall.
    summary.state = !client.isSocketOpen() ? Summary::State::Closed
                    : faults.isStalled()   ? Summary::State::Stalled
                                           : Summary::State::Streaming;
    return summary;
}

ClientSocket* ConnectionTable::findLive(const Name& name, QByteArray& error, bool* several) const {
    std::vector<ClientSocket*> found;
    for (const auto& client : clients)
        if (names(name, client->identity().number, client->identity().port))
            found.push_back(client.get());
    if (several)
        *several = found.size() > 1;
    if (found.size() == 1)
        return found.front();
    if (found.empty()) {
        error = "no client " + QByteArray(name.by == Name::By::Port ? "on port " : "") +
                name.text() + "; clients lists the connected ones";
        return nullptr;
    }
    // Clients on different addresses may use the same port.
    error = "port " + name.text() + " is the client port of";
    // Two clients on port 40112 give "port 40112 is the client port of n=3 and n=7; name one with
    // n=K".
    for (const ClientSocket* client : found)
        error += (client == found.front() ? " n=" : " and n=") +
                 QByteArray::number(client->identity().number);
    error += "; name one with n=K";
    return nullptr;
}

std::optional<ConnectionTable::Summary> ConnectionTable::find(const Name& name,
                                                              QByteArray& error) const {
    bool several = false;
    // When no live connection matches, `error` is set even if an ended one is then found, so
    // callers must go by the result, not by `error`.
    if (const ClientSocket* client = findLive(name, error, &several))
        return summarize(*client);
    if (several)
        return std::nullopt;
    // The newest comes first, so a port used several times gives the connection that ended last.
    for (const Summary& summary : ended)
        if (names(name, summary.number, summary.port))
            return summary;
    return std::nullopt;
}

bool ConnectionTable::endedThere(const Name& name) const {
    return std::any_of(ended.begin(), ended.end(), [&](const Summary& summary) {
        return names(name, summary.number, summary.port);
    });
}
