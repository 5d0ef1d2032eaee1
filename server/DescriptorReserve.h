#pragma once

#include <vector>

// A few descriptors held back from the clients. Where the process has a limit on open
// descriptors, the toolkit and the system libraries under it end the process when they cannot
// get one (a thread's wake-up descriptor, for example). The listener stops accepting while
// fewer than these are free beyond the reserve, and hands the reserve over to them while it
// waits for clients to leave.
class DescriptorReserve {
public:
    DescriptorReserve();
    ~DescriptorReserve();
    DescriptorReserve(const DescriptorReserve&) = delete;
    DescriptorReserve& operator=(const DescriptorReserve&) = delete;

    // Takes the whole reserve, keeping what it already holds. False when not all of it could be
    // had; what was had is kept.
    bool take();
    // Gives the reserve back to the process.
    void release();
    // True when a descriptor is free beyond those held.
    bool spareBeyondReserve() const;

    // Enough for the toolkit's worker threads, which take one each.
    static constexpr int size = 16;

private:
    std::vector<int> held;
};
