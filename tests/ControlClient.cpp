/*
 * Sends command lines over a socket and collects the answers, handling the thread's events while
 * it waits. Bytes read gather in `received`, which outlives each call: lines beyond those asked
 * for stay there for the next answers(). So ask() gets its own reply only if earlier answers have
 * been taken.
 */
#include "ControlClient.h"

#include <algorithm>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTest>

ControlClient::ControlClient(quint16 port) {
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.waitForConnected(5000);
}

void ControlClient::send(const QByteArray& bytes) {
    socket.write(bytes);
    socket.flush();
}

QList<QByteArray> ControlClient::answers(int count, int timeoutMs) {
    (void)busyWaitFor(
        [&] {
            received += socket.readAll();
            return received.count('\n') >= count;
        },
        timeoutMs);
    QList<QByteArray> lines;
    qsizetype end;
    // After a timeout this returns fewer lines than asked for, and an unfinished line stays in
    // `received` until its rest arrives.
    while (lines.size() < count && (end = received.indexOf('\n')) >= 0) {
        lines << received.left(end);
        received.remove(0, end + 1);
    }
    return lines;
}

QByteArray ControlClient::ask(const QByteArray& line, int timeoutMs) {
    send(line + '\n');
    return answers(1, timeoutMs).value(0);
}

qint64 ControlClient::status(const char* key) {
    // With the '=' in the tag, key "a" does not match the pair "ab=3".
    const QByteArray tag = QByteArray(key) + '=';
    for (const QByteArray& pair : ask("status").split(' '))
        if (pair.startsWith(tag))
            return pair.mid(tag.size()).toLongLong();
    return -1;
}

bool ControlClient::statusHas(const QByteArray& status, const QByteArrayList& expected) {
    const QByteArrayList pairs = status.split(' ');
    return std::all_of(expected.begin(), expected.end(),
                       [&](const QByteArray& pair) { return pairs.contains(pair); });
}

bool ControlClient::closedByServer(int timeoutMs) {
    return QTest::qWaitFor(
        [&] {
            // Reading on while waiting keeps what comes before the close available to answers().
            received += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs);
}

bool ControlClient::busyWaitFor(const std::function<bool()>& pred, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        // processEvents() does not carry out deleteLater() by itself here, so pending deletions
        // are delivered explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}
