#pragma once

#include <sys/resource.h>

#include <vector>

// While it lives, this process can open only `headroom` more descriptors, numbered from the
// highest open one upwards (lower free numbers are taken up first). Restores the limit.
class DescriptorSqueeze
{
public:
    explicit DescriptorSqueeze(int headroom);
    ~DescriptorSqueeze();
    DescriptorSqueeze(const DescriptorSqueeze &) = delete;
    DescriptorSqueeze &operator=(const DescriptorSqueeze &) = delete;

    bool active() const { return applied; }
    // The first descriptor number left free.
    int firstFree() const { return first; }

private:
    rlimit saved{};
    bool applied = false;
    int first = -1;
    std::vector<int> fillers;
};
