#pragma once

#include <QObject>

// The base of the test classes that start the program on TCP port 4242. Before their first test
// they check that nothing else holds the port (most likely the user's own server) and, if
// something does, stop at once with one message instead of testing that server's stream.
class Port4242Test : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
};
