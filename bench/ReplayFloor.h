#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The least any replay that reads a capture must do, as a measure for the program's advance
// through one: one thread reads the file (in 64 KB reads, or through a mapping of it), finds
// each record's line feed, reads its offset up to the TAB and checks that it does not go back,
// and copies its line and line feed into 64 KB writes to a loopback connection, flat out. No
// time is kept, no record waits. Meant for the program's own captures (bench_replay make): a
// header, then records, no comments.
class ReplayFloor {
public:
    enum class Reading { Read, Mapped };

    ReplayFloor(std::string path, Reading reading);

    // Sends every record to a connection of its own, whose reader counts line feeds on this
    // thread; the seconds from the first byte read until the reader has them all.
    double run(std::int64_t& records, std::int64_t& bytes);

private:
    // Sends the lines of the whole records in [from, to), in batches; where the first record
    // not whole begins.
    const char* sendLines(const char* from, const char* to);
    void flush();
    void readAndSend(int file);
    void mapAndSend(int file);

    std::string path;
    Reading reading;
    int out = -1;
    std::vector<char> batch;
    std::size_t used = 0;
    bool inHeader = true;
    std::int64_t lastOffset = 0;
    std::int64_t sent = 0;
};
