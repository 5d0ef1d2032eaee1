#pragma once

#include "RawSocket.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

// A client that exchanges data of its own while it reads its stream: it sends 64 kB at a time,
// each chunk whole before it reads again (as with a blocking send), and reads through a 4 kB
// receive buffer. The server never reads, so once its buffers are full such a client reads only
// when the server drops what it sent. Driven turn by turn, so that one thread can run many; it
// records how its stream ended.
class BusyClient {
public:
    // Connects to 127.0.0.1:`port`.
    explicit BusyClient(quint16 port);

    bool connected() const { return socket.isValid(); }
    // One turn: sends what the connection takes of the current chunk; once the chunk has gone
    // (or sending has failed for good, the server having closed), reads up to 4 kB. At the end of
    // the stream it closes its side and does nothing more.
    void turn();

    enum class End { Streaming, InOrder, Reset };
    End end() const { return ended; }
    const QByteArray& received() const { return got; }
    // What is wrong with what it received (not whole lines, or a malformed one); empty if nothing.
    QString wholeLinesFault() const;

    using Group = std::vector<std::unique_ptr<BusyClient>>;
    // Gives every client of `clients` turns for `ms`.
    static void run(const Group& clients, int ms);
    // Gives them turns until every stream has ended, up to `timeoutMs`.
    static void runUntilEnded(const Group& clients, int timeoutMs);
    // How many of `clients` got nothing, got more than whole lines, were reset or are still
    // streaming, with the first such fault; empty when none.
    static QString faultsOf(const Group& clients);

private:
    RawSocket socket;
    QByteArray got;
    qint64 unsent = 0; // of the current chunk
    bool sending = true;
    End ended = End::Streaming;
};
