#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the load client saw on one connection.
struct ClientRecord {
    int fd = -1;
    bool connected = false; // the first line has arrived
    bool closedByPeer = false;
    std::string partial;                // bytes of a line whose '\n' has not arrived yet
    std::vector<std::int64_t> arrivals; // monotonic ns, one per '\n', in order
    int malformed = 0;                  // lines that are not well formed (cut lines included)
    int keyBreaks = 0;                  // well-formed lines whose key does not alternate
    int lastKey = 0;
};
