/*
 * Occupies descriptor slots by opening /dev/null and frees them by closing it again.
 */
#include "DescriptorReserve.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

// A descriptor that costs nothing but its slot.
int openOne() {
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

} // namespace

DescriptorReserve::DescriptorReserve() = default;

DescriptorReserve::~DescriptorReserve() {
    release();
}

bool DescriptorReserve::take() {
    // Tops up what is held: with 10 in hand it opens 6 more.
    while (held.size() < size_t(size)) {
        const int fd = openOne();
        if (fd < 0)
            return false;
        held.push_back(fd);
    }
    return true;
}

void DescriptorReserve::release() {
    for (const int fd : held)
        ::close(fd);
    // Without this a second release(), or the destructor, would close numbers that may since have
    // been reused.
    held.clear();
}

bool DescriptorReserve::spareBeyondReserve() const {
    const int probe = openOne();
    if (probe < 0)
        return false;
    ::close(probe);
    return true;
}
