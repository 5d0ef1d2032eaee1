#pragma once

#include "FaultEventQueue.h"
#include "SimpleServer.h"

#include <QByteArray>
#include <QtGlobal>

// The text of every event line, as the control channel's watchers receive it and the event
// record writes it: '>', the event's name, then its values as key=value. Pure.
class EventLine {
public:
    // ">open port=40112 n=1": a connection was accepted.
    static QByteArray opened(quint16 port, quint64 number);
    // ">fault id=1 port=40112 n=1 kind=cut line=10".
    static QByteArray fault(const FaultEvent& event);
    // ">close port=40112 n=1 reason=peer".
    static QByteArray closed(quint16 port, quint64 number, SimpleServer::EndReason reason);
    // ">listen on" or ">listen off".
    static QByteArray listening(bool on);
    // ">rate ms=100".
    static QByteArray rate(int ms);
    // ">pause" or ">resume".
    static QByteArray paused(bool paused);
    // ">reset": the server is as a fresh one with the same options.
    static QByteArray reset();
    // ">skipped events=N": events a watcher did not get for want of room.
    static QByteArray skipped(quint64 count);
};
