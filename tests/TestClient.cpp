#include "TestClient.h"

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

TestClient::TestClient(quint16 port) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

TestClient::~TestClient() {
    close();
}

quint16 TestClient::port() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

QByteArray TestClient::read(int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return {};
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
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
    pollfd p{fd, POLLIN, 0};
    char c;
    return ::poll(&p, 1, timeoutMs) == 1 && ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

void TestClient::reset() {
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close();
}

void TestClient::close() {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}
