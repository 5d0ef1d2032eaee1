#pragma once

// Standard output as the program uses it beyond its readiness line.
class StandardOutput {
public:
    // From now on, bytes written to standard output arrive as they are: no line end becomes
    // CR LF (Windows' text mode). Nothing to do on POSIX systems.
    static void writeBytesAsTheyAre();
};
