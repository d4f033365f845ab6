// The test program's own HeapAlloc and non-throwing array new take precedence over the
// platform's and the runtime library's; both forward to the originals unless a failure is armed.
#include "tests/runtime/AllocationFailure.h"

#include "platform/win/winbase.h"

#include <dlfcn.h>

#include <cstdlib>
#include <new>

namespace {
thread_local int t_heapFailures = 0;
thread_local int t_nothrowArrayFailures = 0;

using HeapAllocFunction = LPVOID (*)(HANDLE, DWORD, SIZE_T);

HeapAllocFunction PlatformHeapAlloc()
{
    // The mangled name of HeapAlloc(HANDLE, DWORD, SIZE_T) in the platform library.
    static auto function = reinterpret_cast<HeapAllocFunction>(dlsym(RTLD_NEXT, "_Z9HeapAllocPvjm"));
    if (!function)
        std::abort();
    return function;
}
}  // namespace

ScopedHeapFailure::ScopedHeapFailure() { ++t_heapFailures; }
ScopedHeapFailure::~ScopedHeapFailure() { --t_heapFailures; }
ScopedNothrowArrayFailure::ScopedNothrowArrayFailure() { ++t_nothrowArrayFailures; }
ScopedNothrowArrayFailure::~ScopedNothrowArrayFailure() { --t_nothrowArrayFailures; }

LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes)
{
    return t_heapFailures > 0 ? nullptr : PlatformHeapAlloc()(heap, flags, bytes);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    if (t_nothrowArrayFailures > 0)
        return nullptr;
    try {
        return ::operator new[](size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
