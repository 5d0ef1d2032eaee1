#include "StandardOutput.h"

void StandardOutput::writeBytesAsTheyAre() {
    // POSIX streams never translate line ends.
}
