/*
 * Fails initTestCase() when the port is held, which makes Qt Test skip the class's test functions.
 */
#include "Port4242Test.h"

#include "ServerProcess.h"

#include <QTest>

void Port4242Test::initTestCase() {
    if (!ServerProcess::port4242Free())
        QFAIL(ServerProcess::port4242InUse);
}
