/*
 * Flushes what was buffered in the old mode, then switches standard output to binary.
 */
#include "StandardOutput.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>

void StandardOutput::writeBytesAsTheyAre() {
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}
