/*
 * Hashes a wide text unit by unit, taking four bytes from each by shifting, lowest first, so the
 * machine's byte order does not matter.
 */
#include "platform/framework/HashProc.h"

ULONG HashProc(const wchar_t* text)
{
    constexpr ULONG kOffsetBasis = 2166136261u;
    constexpr ULONG kPrime = 16777619u;
    ULONG hash = kOffsetBasis;
    for (const wchar_t* c = text ? text : L""; *c; ++c) {
        auto unit = static_cast<ULONG>(*c);
        for (int byte = 0; byte < 4; ++byte) {
            hash ^= (unit >> (8 * byte)) & 0xFFu;
            hash *= kPrime;
        }
    }
    return hash;
}
