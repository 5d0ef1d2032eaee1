#include "DescriptorReserve.h"

// Windows sockets are handles, not descriptors: no limit to keep a reserve under.

DescriptorReserve::DescriptorReserve() = default;
DescriptorReserve::~DescriptorReserve() = default;

bool DescriptorReserve::take() {
    return true;
}

void DescriptorReserve::release() {}

bool DescriptorReserve::spareBeyondReserve() const {
    return true;
}
