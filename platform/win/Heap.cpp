// The process heap, task memory and local memory, all on malloc. Heap blocks carry their size
// in a header so that HeapSize and a zeroing HeapReAlloc can answer.
#include "platform/win/winbase.h"

#include <cstdlib>
#include <cstring>

namespace {
// Keeps the block that follows the header aligned for any type.
struct alignas(std::max_align_t) HeapHeader {
    SIZE_T bytes;
};

char s_processHeap;  // its address is the process heap's handle

HeapHeader* HeaderOf(LPCVOID memory)
{
    return reinterpret_cast<HeapHeader*>(const_cast<char*>(static_cast<const char*>(memory))) - 1;
}

bool IsProcessHeap(HANDLE heap) { return heap == &s_processHeap; }

bool BlockBytes(SIZE_T bytes, SIZE_T* total) { return !__builtin_add_overflow(bytes, sizeof(HeapHeader), total); }
}  // namespace

HANDLE GetProcessHeap() { return &s_processHeap; }

LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes)
{
    SIZE_T total;
    if (!IsProcessHeap(heap) || !BlockBytes(bytes, &total))
        return nullptr;
    void* block = (flags & HEAP_ZERO_MEMORY) ? std::calloc(1, total) : std::malloc(total);
    if (!block)
        return nullptr;
    auto* header = static_cast<HeapHeader*>(block);
    header->bytes = bytes;
    return header + 1;
}

LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID memory, SIZE_T bytes)
{
    SIZE_T total;
    if (!IsProcessHeap(heap) || !memory || !BlockBytes(bytes, &total))
        return nullptr;
    SIZE_T oldBytes = HeaderOf(memory)->bytes;
    auto* header = static_cast<HeapHeader*>(std::realloc(HeaderOf(memory), total));
    if (!header)
        return nullptr;
    if ((flags & HEAP_ZERO_MEMORY) && bytes > oldBytes)
        std::memset(reinterpret_cast<char*>(header + 1) + oldBytes, 0, bytes - oldBytes);
    header->bytes = bytes;
    return header + 1;
}

BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID memory)
{
    if (!IsProcessHeap(heap))
        return FALSE;
    if (memory)
        std::free(HeaderOf(memory));
    return TRUE;
}

SIZE_T HeapSize(HANDLE heap, DWORD flags, LPCVOID memory)
{
    if (!IsProcessHeap(heap) || !memory)
        return static_cast<SIZE_T>(-1);
    return HeaderOf(memory)->bytes;
}

LPVOID CoTaskMemAlloc(SIZE_T bytes) { return std::malloc(bytes ? bytes : 1); }

LPVOID CoTaskMemRealloc(LPVOID memory, SIZE_T bytes)
{
    if (memory && bytes == 0) {
        std::free(memory);
        return nullptr;
    }
    return std::realloc(memory, bytes ? bytes : 1);
}

void CoTaskMemFree(LPVOID memory) { std::free(memory); }

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes)
{
    return HeapAlloc(GetProcessHeap(), (flags & LMEM_ZEROINIT) ? HEAP_ZERO_MEMORY : 0, bytes);
}

// NULL on success, as on Windows.
HLOCAL LocalFree(HLOCAL memory)
{
    HeapFree(GetProcessHeap(), 0, memory);
    return nullptr;
}
