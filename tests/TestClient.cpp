#include "TestClient.h"

#include <QElapsedTimer>

QByteArray TestClient::read(int timeoutMs) {
    if (!socket.waitReadable(timeoutMs))
        return {};
    char buf[4096];
    const qint64 n = socket.receive(buf, sizeof buf);
    return n > 0 ? QByteArray(buf, n) : QByteArray();
}

QByteArray TestClient::readLines(int lines, int timeoutMs) {
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (got.count('\n') < lines && t.elapsed() < timeoutMs)
        got += read(50);
    return got;
}

bool TestClient::atEnd(int timeoutMs) {
    char c;
    return socket.waitReadable(timeoutMs) && socket.receive(&c, 1) == 0;
}
