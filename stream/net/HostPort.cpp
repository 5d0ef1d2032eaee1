#include "HostPort.h"

#include "WholeNumber.h"

#include <utility>

namespace {

// Longer than any name the system resolves (253 characters), so that nothing valid is refused.
constexpr qsizetype maxHostLength = 255;

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

bool isIpv6Char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
           c == '.';
}

// Letters, digits and a few marks only: the host goes into a capture's header, where a blank
// would end the field, and into messages.
bool isName(QByteArrayView host) {
    if (host.isEmpty() || host.size() > maxHostLength)
        return false;
    for (const char c : host)
        if (!isNameChar(c))
            return false;
    return true;
}

// An IPv6 address, optionally with a zone (fe80::1%eth0); the connect says whether it exists.
bool isIpv6(QByteArrayView address) {
    const qsizetype percent = address.indexOf('%');
    const QByteArrayView bare = percent < 0 ? address : address.first(percent);
    if (bare.size() < 2 || bare.size() > 45 || !bare.contains(':'))
        return false;
    for (const char c : bare)
        if (!isIpv6Char(c))
            return false;
    return percent < 0 || isName(address.sliced(percent + 1));
}

} // namespace

HostPort::HostPort(QString host, quint16 port, bool ipv6)
    : hostName(std::move(host)), portNumber(port), bracketed(ipv6) {}

std::optional<HostPort> HostPort::parse(QByteArrayView text) {
    const qsizetype colon = text.lastIndexOf(':');
    if (colon < 0)
        return std::nullopt;
    const std::optional<int> port = WholeNumber::parse(text.sliced(colon + 1), 1, 65535);
    if (!port)
        return std::nullopt;
    const QByteArrayView host = text.first(colon);
    if (host.startsWith('[') && host.endsWith(']')) {
        const QByteArrayView address = host.sliced(1, host.size() - 2);
        if (!isIpv6(address))
            return std::nullopt;
        return HostPort(QString::fromLatin1(address), quint16(*port), true);
    }
    if (!isName(host))
        return std::nullopt;
    return HostPort(QString::fromLatin1(host), quint16(*port), false);
}

const char* HostPort::forms() {
    return "HOST:PORT (HOST a name, an IPv4 address or an IPv6 address in brackets such as "
           "[::1]; PORT 1 to 65535)";
}

QByteArray HostPort::text() const {
    const QByteArray host = hostName.toLatin1();
    return (bracketed ? '[' + host + ']' : host) + ':' + QByteArray::number(portNumber);
}

QByteArray HostPort::text(const QString& host, quint16 port) {
    // A name has no colon; an IPv6 address always has one.
    return HostPort(host, port, host.contains(u':')).text();
}
