#pragma once

#include "LineFault.h"

#include <QByteArray>
#include <QtGlobal>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

class ClientSocket;

// The server's connections: the live ones in the order of acceptance, which it owns, and a
// summary of the most recent ones that ended. Finds a connection by its number or by its
// client's port. GUI thread only.
class ConnectionTable {
public:
    // Ended connections remembered, most recent first.
    static constexpr int endedRemembered = 1000;

    // What the server can tell about one connection, live or ended.
    struct Summary {
        quint64 number = 0;  // in the order of acceptance, from 1
        quint16 port = 0;    // the client's port
        QByteArray address;  // the client's address
        quint64 drawn = 0;   // lines taken from its source
        quint64 lines = 0;   // taken whole by the connection
        quint64 bytes = 0;   // written to it
        quint64 dropped = 0; // lines dropped whole for want of room
        quint64 fired = 0;   // faults that fired on it
        LineFault::Kind lastKind = LineFault::Kind::Drop;
        quint64 lastLine = 0; // of the last fault that fired; 0 while none has
        enum class State { Streaming, Stalled, Closed } state = State::Streaming;
    };

    // A connection as a command names it: by the client's port or by its number.
    struct Name {
        enum class By { Port, Number } by = By::Port;
        quint64 value = 0;
        QByteArray text() const; // "PORT" or "n=K"
    };

    ConnectionTable();
    ~ConnectionTable();
    ConnectionTable(const ConnectionTable&) = delete;
    ConnectionTable& operator=(const ConnectionTable&) = delete;

    void add(std::unique_ptr<ClientSocket> client);
    // Every connection not yet removed, in the order of acceptance.
    const std::vector<std::unique_ptr<ClientSocket>>& live() const { return clients; }
    // Takes out `client`, remembering its summary; returns the summary.
    Summary remove(const ClientSocket& client);

    static Summary summarize(const ClientSocket& client);

    // The live connection `name` means; null, with `error` saying why, when there is none or a
    // port names more than one (`error` then names them by number). A connection that has ended
    // is not found here.
    // `several` (when given) tells the latter case.
    ClientSocket* findLive(const Name& name, QByteArray& error, bool* several = nullptr) const;
    // The summary of the connection `name` means, live or (when no live one is) the last one
    // remembered to have ended; nothing, with `error`, as findLive().
    std::optional<Summary> find(const Name& name, QByteArray& error) const;
    // Whether a connection that ended is remembered under `name`.
    bool endedThere(const Name& name) const;

    // Forgets the connections that ended and their lines, as if none had been.
    void forgetEnded();

    // Lines taken whole by the connections removed so far.
    quint64 removedLines() const { return removedLineCount; }

private:
    std::vector<std::unique_ptr<ClientSocket>> clients;
    std::deque<Summary> ended; // the most recent first, at most endedRemembered
    quint64 removedLineCount = 0;
};
