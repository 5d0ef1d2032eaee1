#include "DescriptorLimit.h"

void DescriptorLimit::raise() {
    // Windows sockets are handles, not descriptors: there is no per-process limit to lift.
}
