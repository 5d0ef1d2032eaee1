#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>

class ControlConnection;

// Keeps the control connections served at once to a limit in such a way that a new one always
// gets in: at the limit, the connection idle longest makes room, told why in a last line. Idle
// is the time since its last command, or since it connected if it sent none; a connection whose
// command is still being answered is busy, and goes only when every one is (then the one whose
// command came first, told so in place of its answer). A harness that leaks its connections, or
// one local process that opens many, cannot lock the operator out for good.
class ControlConnectionLimit : public QObject {
public:
    explicit ControlConnectionLimit(int max, QObject* parent = nullptr);

    // Serves `connection` from now on, closing another first if the limit is reached.
    void admit(ControlConnection* connection);
    qsizetype size() const { return byActivity.size(); }

    // The last line of a connection closed to make room: an error, as an answer would be,
    // since what its client reads next is most likely the answer to its next command.
    static QByteArray evictionAnswer(int max, bool wasBusy);

private:
    void makeRoom();

    int max;
    QList<ControlConnection*> byActivity; // the one idle longest first
};
