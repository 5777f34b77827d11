#pragma once
// A replacement of the global operator new for the test binary that links
// tests/support/failing_new.cc: every allocation is plain malloc, except those a
// test has armed to fail, which throw std::bad_alloc as memory running out does.
//
//   FailingAllocations failing(4096);   // the next allocation of 4096 bytes or more fails
//   ...                                 // (disarmed when `failing` goes, or after one failure)

#include <cstddef>

namespace kestin {

class FailingAllocations {
public:
    /// Arms the failure of allocations of at least `minBytes` bytes: the next
    /// one only, or with `every` each of them until this object goes.
    explicit FailingAllocations(std::size_t minBytes, bool every = false);
    ~FailingAllocations();
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;

    /// How many allocations failed since this object was made.
    int failures() const;
};

}  // namespace kestin
