/*
 * Exercises the Win32 base services that winbase.h provides: heap blocks, critical sections,
 * thread ids with last-error values, and debug output. Each test stands alone and undoes what it
 * took, so blocks are freed, the section is deleted and the debug hook is put back. The threaded
 * tests join their workers before reading the results, so plain captured variables are enough.
 */
#include "platform/win/winbase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {
TEST(Heap, ZeroingReallocationClearsOnlyTheGrownPart)
{
    HANDLE heap = GetProcessHeap();
    auto* block = static_cast<unsigned char*>(HeapAlloc(heap, 0, 4));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xAB, 4);
    EXPECT_EQ(HeapSize(heap, 0, block), 4u);
    // The block grows from 4 to 64 bytes, so bytes 4 to 63 must read as zero while byte 3 keeps
    // its 0xAB.
    block = static_cast<unsigned char*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, block, 64));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(HeapSize(heap, 0, block), 64u);
    EXPECT_EQ(block[3], 0xAB);
    EXPECT_EQ(std::vector<unsigned char>(block + 4, block + 64), std::vector<unsigned char>(60, 0));
    EXPECT_TRUE(HeapFree(heap, 0, block));

    EXPECT_EQ(HeapAlloc(nullptr, 0, 4), nullptr);
    EXPECT_EQ(HeapAlloc(heap, 0, SIZE_MAX), nullptr);  // the header would overflow the size
    auto* zeroed = static_cast<char*>(LocalAlloc(LMEM_ZEROINIT, 16));
    EXPECT_EQ(std::string(zeroed, 16), std::string(16, '\0'));
    EXPECT_EQ(LocalFree(zeroed), nullptr);
}

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads)
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    EnterCriticalSection(&section);
    // Two enters need two leaves; with one missing, the workers below would block forever.
    LeaveCriticalSection(&section);
    LeaveCriticalSection(&section);

    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                EnterCriticalSection(&section);
                ++counter;
                LeaveCriticalSection(&section);
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 40000);
    DeleteCriticalSection(&section);
}

TEST(Threads, IdsAndLastErrorArePerThread)
{
    SetLastError(5);
    DWORD otherId = 0, otherError = 1;
    // A new thread starts with last error 0, whatever the creating thread has set.
    std::thread([&] {
        otherId = GetCurrentThreadId();
        otherError = GetLastError();
    }).join();
    EXPECT_NE(otherId, GetCurrentThreadId());
    EXPECT_EQ(otherError, 0u);
    EXPECT_EQ(GetLastError(), 5u);
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    EXPECT_GE(info.dwNumberOfProcessors, 1u);
    EXPECT_GE(info.dwPageSize, 4096u);
}

TEST(DebugOutput, TheHookReceivesEveryLineUntilRemoved)
{
    std::vector<std::wstring> lines;
    DebugOutputHook previous = TOVISetDebugOutputHook([&](const std::wstring& line) { lines.push_back(line); });
    OutputDebugStringW(L"CreateInstance of Thing failed: 80004005\n");
    // The bytes C3 A9 are UTF-8 for U+00E9, so the hook gets one wide character for them.
    OutputDebugStringA("narrow \xC3\xA9\n");
    OutputDebugStringW(nullptr);
    // The lambda refers to the local vector, so it must be unhooked before the test returns.
    TOVISetDebugOutputHook(previous);
    OutputDebugStringW(L"not captured\n");
    EXPECT_EQ(lines, (std::vector<std::wstring>{L"CreateInstance of Thing failed: 80004005\n", L"narrow \u00E9\n"}));
}
}  // namespace
