#pragma once

#include <QWidget>

class ConnectionLog;
class SimpleServer;

// The main window: header, connection log, rate control, Pause and Quit. Owns the server.
class ServerGui : public QWidget {
    Q_OBJECT

public:
    // `port` other than the default is for tests only.
    explicit ServerGui(quint16 port = 4242);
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
