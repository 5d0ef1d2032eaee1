#pragma once

#include "ControlConnection.h"

#include <QByteArray>
#include <QTcpServer>

class SimpleServer;

// The control channel: line commands from scripts on 127.0.0.1, one answer line each. It changes
// nothing itself; it asks through its signals, which the window turns into the operator's own
// actions, and reads the state back from the server. Runs on the GUI thread, never waits for a
// client, and bounds what each client can make it hold.
class ControlServer : public QObject {
    Q_OBJECT

public:
    // Connections served at once; one more is told so and closed.
    static constexpr int maxConnections = 64;

    explicit ControlServer(SimpleServer& streams, QObject* parent = nullptr);

    // Listens on 127.0.0.1 only. False if the port cannot be bound.
    bool listen(quint16 port);
    quint16 serverPort() const { return listener.serverPort(); }
    static QString bindFailureMessage(quint16 port);

    // Carries out one command line (without its line end) and answers through `reply`, at once
    // or, for `advance`, once the streams have caught up with the clock.
    void serve(const QByteArray& line, const ControlConnection::Reply& reply);
    // Carries out one command that is answered at once and returns the answer (without its
    // line end): "ok", the status, or a text beginning with "error:".
    QByteArray execute(const QByteArray& line);

signals:
    void pauseRequested(bool paused);
    void rateRequested(int ms);
    // Emitted from the event loop after the answer "ok" has been written.
    void quitRequested();

private:
    void acceptConnections();
    QByteArray status() const;
    // The status's part on how the streams draw and tell the time.
    QByteArray streamSettings() const;
    // `advance MS`; false when the line is another command.
    bool advance(const QList<QByteArray>& words, const ControlConnection::Reply& reply);

    QTcpServer listener;
    SimpleServer& streams;
    int connections = 0;
};
