#pragma once

// Every client holds a descriptor: lift the soft limit on open descriptors to the hard limit,
// so that the default of 1024 does not cap the number of clients.
class DescriptorLimit {
public:
    static void raise();
};
