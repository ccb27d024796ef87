#pragma once

#include <cstddef>

// Counts heap allocations made by the current thread while a guard is alive.
// The test program replaces the global operator new/delete and malloc family
// to feed it, so audio-thread code can be checked for allocations.
namespace tq::test
{
struct AllocationCounter
{
    AllocationCounter();
    ~AllocationCounter();
    std::size_t count() const;
};
} // namespace tq::test
