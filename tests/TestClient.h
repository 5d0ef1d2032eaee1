#pragma once

#include <QByteArray>
#include <QtGlobal>

// A plain blocking TCP client on 127.0.0.1, for talking to a server under test.
class TestClient {
public:
    explicit TestClient(quint16 port);
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    bool connected() const { return ok; }
    quint16 port() const; // the local port, as the server sees it as the peer port

    // Waits up to `timeoutMs` for data; returns what came, empty at end of stream or timeout.
    QByteArray read(int timeoutMs);
    // Reads until `lines` whole lines have come or `timeoutMs` has passed.
    QByteArray readLines(int lines, int timeoutMs);
    // True once the server has closed the connection (waits up to `timeoutMs`).
    bool atEnd(int timeoutMs);
    void reset(); // closes with a reset instead of an orderly close
    void close();

private:
    int fd;
    bool ok = false;
};
