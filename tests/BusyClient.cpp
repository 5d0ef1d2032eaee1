/*
 * Moves each client in small steps on the caller's thread and afterwards judges what it received.
 * run() and runUntilEnded() give the clients turns in rotation without sleeping, and turn() adds
 * what it reads to `got` and sets `ended` when the stream is over. wholeLinesFault() and
 * faultsOf() only look at these two, so they belong after the driving.
 */
#include "BusyClient.h"

#include "SampleLineCheck.h"

#include <QElapsedTimer>
#include <QList>

#include <algorithm>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <cerrno>
#endif

namespace {

constexpr int chunkSize = 64 * 1024;
constexpr int receiveBuffer = 4096;

// After a send that took nothing: whether the connection was only full, rather than failed.
bool sendWouldHaveWaited() {
#ifdef Q_OS_WIN
    // The error code is the thread's last one, so no other socket call may come between the failed
    // send and this question.
    return ::WSAGetLastError() == WSAEWOULDBLOCK;
#else
    return errno == EAGAIN || errno == EWOULDBLOCK;
#endif
}

} // namespace

BusyClient::BusyClient(quint16 port) : socket(RawSocket::connectLoopback(port, receiveBuffer)) {}

void BusyClient::turn() {
    // A client that never connected stays at Streaming: runUntilEnded() then lasts its full
    // timeout, and faultsOf() counts it as not ended.
    if (ended != End::Streaming || !socket.isValid())
        return;
    if (sending) {
        static const QByteArray chunk(chunkSize, 'x');
        if (unsent == 0)
            unsent = chunk.size();
        // Sending from the start of the chunk again is right because all its bytes are equal; only
        // the count matters. If 20000 of 65536 bytes are taken, the next turn offers 45536.
        const qint64 n = socket.send(chunk.constData(), unsent);
        if (n > 0)
            unsent -= n;
        else if (!sendWouldHaveWaited())
            sending = false; // the server has closed: what is left can only be read
        if (sending && unsent > 0)
            return;
    }
    if (!socket.waitReadable(0))
        return;
    char buffer[receiveBuffer];
    const qint64 n = socket.receive(buffer, sizeof buffer);
    if (n > 0) {
        got.append(buffer, n);
        return;
    }
    // Readable but nothing read: the end of the stream, or an error such as a reset.
    ended = n == 0 ? End::InOrder : End::Reset;
    socket.close();
}

QString BusyClient::wholeLinesFault() const {
    if (!got.isEmpty() && !got.endsWith('\n'))
        return QStringLiteral("ends in the middle of a line: %1")
            .arg(QString::fromLatin1(got.right(80)));
    const QList<QByteArray> lines = got.split('\n');
    // The piece after the last newline is not a line: "a\nb\n" splits into three pieces, of which
    // two are checked. With nothing received, no piece is checked and no fault is found, which is
    // why faultsOf() counts empty streams itself.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        if (!SampleLineCheck::wellFormed(lines[i].toStdString()))
            return QStringLiteral("line %1 of %2: %3")
                .arg(i + 1)
                .arg(lines.size() - 1)
                .arg(QString::fromLatin1(lines[i]));
    return QString();
}

void BusyClient::run(const Group& clients, int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        for (const auto& client : clients)
            client->turn();
}

void BusyClient::runUntilEnded(const Group& clients, int timeoutMs) {
    const auto streaming = [&] {
        return std::any_of(clients.begin(), clients.end(),
                           [](const auto& client) { return client->end() == End::Streaming; });
    };
    QElapsedTimer t;
    t.start();
    while (streaming() && t.elapsed() < timeoutMs)
        for (const auto& client : clients)
            client->turn();
}

QString BusyClient::faultsOf(const Group& clients) {
    int empty = 0, notWhole = 0, reset = 0, streaming = 0;
    QString first;
    for (const auto& client : clients) {
        const QString fault = client->wholeLinesFault();
        empty += client->received().isEmpty() ? 1 : 0;
        notWhole += fault.isEmpty() ? 0 : 1;
        reset += client->end() == End::Reset ? 1 : 0;
        streaming += client->end() == End::Streaming ? 1 : 0;
        if (first.isEmpty())
            first = fault;
    }
    // One client can add to several counts, for example when a reset cuts it off in the middle of
    // a line.
    if (empty + notWhole + reset + streaming == 0)
        return QString();
    return QStringLiteral("of %1 streams: %2 empty, %3 not whole lines, %4 reset, %5 not ended; %6")
        .arg(clients.size())
        .arg(empty)
        .arg(notWhole)
        .arg(reset)
        .arg(streaming)
        .arg(first);
}
