#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <vector>

// The platform's calls on TCP sockets, given the descriptor as the toolkit hands it over: a
// POSIX descriptor or a Winsock SOCKET, carried in a qintptr. The platform files turn that
// number into the platform's handle in one place each; nothing else calls the socket API.
class NativeSocket {
public:
    static constexpr qintptr invalid = -1;

    // How an attempt to accept a connection went.
    enum class Accept {
        Accepted,    // `accepted` holds the new connection, in non-blocking mode
        NoneWaiting, // nothing to accept now
        Dropped,     // that connection was gone before it was accepted; others may wait
        Exhausted,   // the process or system is out of descriptors or memory, or the listener
                     // failed: retrying at once would fail the same way
    };
    // One accept on a listening socket, never waiting. GUI thread only (on Windows it undoes the
    // listener's event registration that the new connection inherits).
    static Accept accept(qintptr listener, qintptr& accepted);

    // Readies an accepted connection for a stream of small lines: each goes out as it is
    // written (no batching), and writes never wait.
    static void prepareForStream(qintptr socket);

    // One send attempt that never waits and never raises a signal. Returns the bytes taken, or
    // -1 when none were; `peerGone` then tells whether the peer reset or aborted the connection.
    static qint64 send(qintptr socket, const char* data, qint64 len, bool& peerGone);

    // The peer's TCP port, 0 if the system cannot tell.
    static quint16 peerPort(qintptr socket);
    // The peer's address as text ("127.0.0.1", "::1"; an IPv4 peer of an IPv6 socket in its
    // IPv4 form), empty if the system cannot tell.
    static QByteArray peerAddress(qintptr socket);

    // Reads and drops what the peer sent, at most `maxBytes`, without waiting; returns the bytes
    // dropped. Closing a socket with unread bytes makes the system reset the connection instead
    // of ending it in order. `peerEnded` turns true once the peer has closed its sending side
    // (or the connection has failed): nothing more will come.
    static qint64 discardReceived(qintptr socket, qint64 maxBytes, bool& peerEnded);

    // Ends the sending side: the peer reads the end of the stream once it has read the rest.
    static void shutdownSending(qintptr socket);
    // The bytes written that the peer has not acknowledged yet, unsent ones included; -1 where
    // the system cannot tell.
    static qint64 unacknowledged(qintptr socket);
    // Waits up to `timeoutMs` until the socket has something to read (data, the peer's end or an
    // error) if `readable`, or room to write if `writable`.
    static void waitReady(qintptr socket, bool readable, bool writable, int timeoutMs);

    // One receive attempt that never waits: the bytes read; 0 when none are there now, with
    // `peerEnded` true once the peer has ended its sending side; -1 when the connection has
    // failed (the peer reset it, say).
    static qint64 receive(qintptr socket, char* data, qint64 len, bool& peerEnded);

    // Keeps the system's buffers for the connection at about `bytes` each way.
    static void limitBuffers(qintptr socket, int bytes);
    // Keeps the system's send buffer for the connection at about `bytes`, rather than letting it
    // grow with what the connection is given.
    static void limitSendBuffer(qintptr socket, int bytes);

    // Waits up to `timeoutMs` until one of `sockets` has something to read (data, the peer's end
    // or an error); `ready[i]` tells which.
    static void pollReadable(const std::vector<qintptr>& sockets, std::vector<char>& ready,
                             int timeoutMs);

    static void close(qintptr socket);
    // Closes with a reset (RST) instead of an orderly end: what is not sent yet is thrown away.
    static void abort(qintptr socket);
};
