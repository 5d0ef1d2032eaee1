#include "StreamSocketDevice.h"

#include "NativeSocket.h"

StreamSocketDevice::StreamSocketDevice(qintptr descriptor)
    : fd(descriptor), open(descriptor != invalidDescriptor) {
    if (open)
        NativeSocket::prepareForStream(fd);
}

StreamSocketDevice::~StreamSocketDevice() {
    close();
}

quint16 StreamSocketDevice::peerPort() const {
    if (peerport == 0 && isValid())
        peerport = NativeSocket::peerPort(fd);
    return peerport;
}

qint64 StreamSocketDevice::writeBlock(const char* data, qint64 len) {
    if (!open)
        return 0;
    bool peerGone = false;
    const qint64 sent = NativeSocket::send(fd, data, len, peerGone);
    if (sent >= 0)
        return sent;
    if (peerGone)
        close();
    return 0;
}

void StreamSocketDevice::close() {
    if (fd == invalidDescriptor)
        return;
    // What the client sent is never read; left unread, it would turn the close into a reset,
    // which may also destroy lines the client has not read yet.
    NativeSocket::discardReceived(fd);
    NativeSocket::close(fd);
    fd = invalidDescriptor;
    open = false;
}
