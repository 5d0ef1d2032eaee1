#pragma once

#include <QByteArray>
#include <QtGlobal>

// The seeded choices a fault makes on one line of one connection: whether it fires, which byte
// a corruption changes and to what, the bytes of garbage, the jitter of a delay. Each comes from
// the seed, the fault's id, the connection's number (its order of acceptance) and the line's
// number alone, never from the data generator and never from timing, so that the same options
// and commands fire the same faults on the same lines in every run. Pure.
class FaultDraws {
public:
    FaultDraws(quint32 seed, int faultId, quint64 connection, quint64 line);

    // True with chance `p` (0 < p <= 1).
    bool fires(double p) const;
    // The place of the byte a corruption changes in a line of `length` bytes: never its last
    // byte, the line feed.
    int corruptPlace(int length) const;
    // The byte that replaces `original`: any other byte but a line feed.
    char corruptByte(char original) const;
    // `n` bytes with no line feed among them.
    QByteArray garbage(int n) const;
    // A whole number of ms from -j to +j.
    int jitterMs(int j) const;

private:
    enum class Purpose : quint64 { Fires = 1, CorruptPlace, CorruptByte, Garbage, Jitter };
    quint64 draw(Purpose purpose, quint64 index = 0) const;
    quint64 below(quint64 bound, Purpose purpose, quint64 index = 0) const;

    quint64 base;
};
