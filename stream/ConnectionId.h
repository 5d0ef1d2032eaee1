#pragma once

#include <QByteArray>
#include <QtGlobal>

// Who a connection is, from the moment it is accepted: its number in the order of acceptance
// (from 1; what tells two connections apart) and the client's address and port.
struct ConnectionId {
    quint64 number = 0;
    quint16 port = 0;
    QByteArray address;
};
