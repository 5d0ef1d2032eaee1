#pragma once

#include <QByteArray>
#include <QObject>

#include <memory>

class QSocketNotifier;

// The connection of one control client, on the platform's socket calls. The toolkit's own
// socket closes a connection as soon as the peer ends its sending side; a script that sends its
// commands and then ends its side (nc -N, a pipe into a socket) must still get every answer, so
// this one goes on writing until its owner ends the connection. Reads ahead at most
// readBufferSize bytes; what it is given to write it keeps until the system takes it (its owner
// bounds that).
class ControlSocket : public QObject {
    Q_OBJECT

public:
    // Input read from the system ahead of the owner; the rest waits in the system's buffers.
    static constexpr qsizetype readBufferSize = 1024;
    // What is read and dropped at the end at most, so that the system ends the stream in order.
    static constexpr qint64 discardAtCloseBytes = 64 * 1024;
    // The system's own buffers each way: commands and answers are short lines.
    static constexpr int systemBufferSize = 16384;

    // Takes over `descriptor`, an accepted TCP connection, and closes it at the latest when
    // destroyed.
    ControlSocket(qintptr descriptor, QObject* parent);
    ~ControlSocket() override;

    // Takes one byte of input; false when none is there now.
    bool getChar(char* c);
    qsizetype bytesAvailable() const { return input.size() - taken; }
    // The peer has ended its sending side (or the connection has failed) and every byte it sent
    // has been taken.
    bool atEnd() const { return inputEnded && bytesAvailable() == 0; }

    // Hands the system what it takes now and keeps the rest until it takes it.
    void write(const QByteArray& bytes);
    qint64 bytesToWrite() const { return output.size(); }

    // Ends the connection in order once everything written has gone to the system.
    void disconnectFromHost();
    // Ends the connection in order now; what the system has not taken yet is dropped.
    void abort();

signals:
    // More input is there, or its end.
    void readyRead();
    // The system has taken some of what was written.
    void bytesWritten();
    // The connection is over: ended here, or the peer has gone. Emitted once.
    void disconnected();

private:
    void receive();
    void send();
    void close();
    void release();

    qintptr descriptor;
    std::unique_ptr<QSocketNotifier> readable;
    std::unique_ptr<QSocketNotifier> writable;
    QByteArray input;
    qsizetype taken = 0; // bytes of `input` already taken
    bool inputEnded = false;
    QByteArray output;
    bool closing = false; // end once `output` has gone
};
