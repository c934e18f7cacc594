/*
 * Replaces the global new and delete forms so that an AllocationCounter can count one thread's
 * allocations. The count and its switch are thread_local, so other threads never add to it.
 */
#include "tests/support/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool counting = false;
thread_local std::size_t allocations = 0;

void* Allocate(std::size_t size)
{
    if (counting)
        ++allocations;
    // Asking for one byte instead of zero keeps a null result from malloc(0) from reading as a
    // failure.
    if (size == 0)
        size = 1;
    if (void* p = std::malloc(size))
        return p;
    throw std::bad_alloc();
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment)
{
    if (counting)
        ++allocations;
    const auto align = static_cast<std::size_t>(alignment);
    // aligned_alloc wants a size that is a multiple of the alignment. Size 10 at alignment 64
    // rounds to (10 + 63) / 64 × 64 = 64.
    const std::size_t rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;
    if (void* p = std::aligned_alloc(align, rounded))
        return p;
    throw std::bad_alloc();
}
} // namespace

namespace testsupport
{
AllocationCounter::AllocationCounter()
{
    // The count belongs to the thread, not the counter. A second counter on the same thread resets
    // it, and Stop on either ends counting.
    allocations = 0;
    counting = true;
}

AllocationCounter::~AllocationCounter()
{
    Stop();
}

std::size_t AllocationCounter::Stop()
{
    if (running)
    {
        counting = false;
        running = false;
    }
    return allocations;
}
} // namespace testsupport

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return AllocateAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return AllocateAligned(size, a); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try { return Allocate(size); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try { return Allocate(size); } catch (...) { return nullptr; }
}
// Every form releases with free, since memory from both malloc and aligned_alloc is freed that
// way.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
