#pragma once

#include "SimpleServer.h"

#include <QWidget>

class ConnectionLog;

// The main window: header, connection log, rate control, Pause and Quit. Owns the server.
class ServerGui : public QWidget {
    Q_OBJECT

public:
    // `port` other than the default is for tests only. The server may not be listening: start-up
    // checks server()->isListening() before it shows the window.
    explicit ServerGui(quint16 port = SimpleServer::defaultPort);
    ~ServerGui() override;

    SimpleServer* server() const { return simpleserver; }

private slots:
    void newConnect(quint16 port);
    void connectionClosed(quint16 port);

private:
    QColor logBackground() const;

    ConnectionLog* logview = nullptr;
    int datarate = 100;
    SimpleServer* simpleserver = nullptr;
};
