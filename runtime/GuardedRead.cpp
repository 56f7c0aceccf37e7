/*
 * Copies text from memory that may be unreadable, asking VirtualQuery about each region before
 * touching its bytes.
 */
#include "runtime/GuardedRead.h"

#include <windows.h>

#include <cstdint>

namespace {

// Plain PAGE_EXECUTE and PAGE_NOACCESS are left out, so both count as not readable.
constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                            PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

// End of the readable region that holds address, or address itself when it is not readable.
uintptr_t ReadableEnd(uintptr_t address)
{
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(reinterpret_cast<const void*>(address), &info, sizeof(info)) != sizeof(info))
        return address;
    // Touching a PAGE_GUARD page would raise an exception and use up the guard.
    if (info.State != MEM_COMMIT || (info.Protect & kReadable) == 0 || (info.Protect & PAGE_GUARD) != 0)
        return address;
    return reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
}

} // namespace

size_t GuardedReadText(const char* src, char* dst, size_t maxLength)
{
    uintptr_t p = reinterpret_cast<uintptr_t>(src);
    if (p == 0)
        return 0;
    size_t n = 0;
    while (n < maxLength) {
        uintptr_t regionEnd = ReadableEnd(p + n);
        if (regionEnd <= p + n)
            break;
        // Reads up to the region's end without asking again; text that runs on gets a new query
        // there.
        while (n < maxLength && p + n < regionEnd) {
            char c = src[n];
            if (c == '\0')
                return n;
            dst[n++] = c;
        }
    }
    return n;
}
