#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <optional>

// A TCP endpoint as typed: HOST:PORT, HOST a name or an IPv4 address, or an IPv6 address in
// brackets ([::1]:4242). Pure: nothing is looked up.
class HostPort {
public:
    // The endpoint `text` spells, or nothing. PORT 1 to 65535 (a source is never on port 0).
    static std::optional<HostPort> parse(QByteArrayView text);
    // What parse() accepts, for error messages.
    static const char* forms();
    // HOST:PORT for `host`, a name or an address, with brackets around an IPv6 address.
    static QByteArray text(const QString& host, quint16 port);

    // The host without brackets, ready for a lookup or a connect.
    const QString& host() const { return hostName; }
    quint16 port() const { return portNumber; }
    // HOST:PORT again, with brackets around an IPv6 address; no blank in it.
    QByteArray text() const;

private:
    HostPort(QString host, quint16 port, bool ipv6);

    QString hostName;
    quint16 portNumber;
    bool bracketed;
};
