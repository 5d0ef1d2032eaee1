/*
 * Tries to read one byte after waiting; a reset gives false, and waiting data loses that byte.
 */
#include "TestClient.h"

bool TestClient::atEnd(int timeoutMs) {
    char c;
    return socket.waitReadable(timeoutMs) && socket.receive(&c, 1) == 0;
}
