#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <functional>

class ControlSocket;

// One client of the control channel: splits what it sends into lines, hands each to the command
// executor and writes the answers, one line per command and in the order of the commands. Holds
// at most one line of input and about maxUnsentBytes of output: while the client leaves its
// answers unread, or a command waits for its answer, its further input stays in the system's
// buffers. When the client ends its sending side, what it sent last counts as a line even
// without a line end, and the connection ends once every command is answered. Deletes itself
// once the connection is over.
class ControlConnection : public QObject {
    Q_OBJECT

public:
    // The longest command line, without its line end.
    static constexpr int maxLineBytes = 256;
    // Answers a client has not read yet beyond which its further commands wait.
    static constexpr qint64 maxUnsentBytes = 4096;
    // The answer to a line longer than maxLineBytes.
    static QByteArray lineTooLongAnswer();

    // How the executor answers one command: at once or later, once. The next command is served
    // only after this one is answered. Answering after the client has gone does nothing.
    class Reply {
    public:
        // The answer without its line end: "ok ...", or a text beginning with "error:".
        void send(const QByteArray& answer) const;
        // The connection the command came from; null once it has gone.
        ControlConnection* origin() const { return connection; }

    private:
        friend class ControlConnection;
        Reply(ControlConnection* connection, quint64 command)
            : connection(connection), command(command) {}
        QPointer<ControlConnection> connection;
        quint64 command; // the connection's count of commands when this one came
    };
    // Carries out one command line (without its line end) and answers it through the reply.
    using Executor = std::function<void(const QByteArray& line, Reply reply)>;

    // Takes over `descriptor`, an accepted TCP connection.
    ControlConnection(qintptr descriptor, Executor execute, QObject* parent);

    // Writes a line the client did not ask for (one beginning with '>', without its line end),
    // between answers, at once.
    void writeUnsolicited(const QByteArray& line);
    // Bytes written that the client has not taken yet.
    qint64 unsentBytes() const;

    // True while a command of the client's waits for its answer.
    bool isAnswering() const { return awaitingAnswer; }
    // Ends the connection now, with `line` (without its line end) as the last thing the client
    // reads; an answer still owed is dropped.
    void endWith(const QByteArray& line);

signals:
    // A command line has come and goes to the executor now.
    void commandReceived();
    // The client has taken some of what was written to it.
    void drained();

private:
    void serve();
    void endOfLine();
    void answer(quint64 command, const QByteArray& text);
    void writeLine(const QByteArray& text);
    void flushUnsolicited();

    ControlSocket* socket; // a child of this object
    Executor execute;
    QByteArray line;             // the line read so far
    bool discarding = false;     // in a line that was too long, up to its end
    bool serving = false;        // in serve(), which answering at once must not enter again
    quint64 commands = 0;        // commands handed to the executor so far
    bool awaitingAnswer = false; // the last of them has not been answered yet
    QByteArray unsolicited;      // event lines of this turn of the event loop, not written yet
};
