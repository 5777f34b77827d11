/*
 * Routes the scalar and array forms of operator new through one allocator governed by process-wide
 * atomics. Constructing the object sets a size threshold, a request at or above it throws, and
 * destruction clears it. Two live objects would share, and overwrite, the same settings.
 */
#include "tests/support/failing_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace kestin {
namespace {

// 0: nothing armed.
std::atomic<std::size_t> gMinBytes{0};
std::atomic<bool> gEvery{false};
std::atomic<int> gFailures{0};

void* allocate(std::size_t size) {
    const std::size_t armed = gMinBytes.load(std::memory_order_relaxed);
    if (armed != 0 && size >= armed) {
        // Disarms before the throw, so allocations made while handling the exception can succeed.
        if (!gEvery.load(std::memory_order_relaxed)) gMinBytes.store(0, std::memory_order_relaxed);
        gFailures.fetch_add(1, std::memory_order_relaxed);
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would pass for exhausted memory.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

}  // namespace

FailingAllocations::FailingAllocations(std::size_t minBytes, bool every) {
    gFailures.store(0);
    gEvery.store(every);
    // Zero means disarmed, so a minimum of 0 is raised to 1 and matches any request.
    gMinBytes.store(minBytes == 0 ? 1 : minBytes);
}

FailingAllocations::~FailingAllocations() { gMinBytes.store(0); }

int FailingAllocations::failures() const { return gFailures.load(); }

}  // namespace kestin

// The replaceable allocation functions; the aligned and no-throw forms keep
// the library's own, which build on these or on malloc and free.
void* operator new(std::size_t size) { return kestin::allocate(size); }
void* operator new[](std::size_t size) { return kestin::allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
