#include "runtime/MemoryProbe.h"

#include <windows.h>

#include <cstring>

namespace {

constexpr DWORD ReadableProtections = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ
    | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
constexpr DWORD WritableProtections
    = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
constexpr DWORD RunnableProtections
    = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

// Whether the page at Address allows one of the given protections; if so, Last is the last byte of the
// region of pages around it that share its state. A guard page counts as inaccessible: touching it
// would raise.
bool Accessible(uintptr_t Address, DWORD protections, uintptr_t& Last)
{
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(reinterpret_cast<const void*>(Address), &info, sizeof(info)) != sizeof(info))
        return false;
    if (info.State != MEM_COMMIT || (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0
        || (info.Protect & protections) == 0)
        return false;
    Last = reinterpret_cast<uintptr_t>(info.BaseAddress) + (info.RegionSize - 1);
    return true;
}

bool IsBadRange(uintptr_t Address, size_t Size, DWORD protections)
{
    if (Size == 0)
        return false;
    uintptr_t last = Address + (Size - 1);
    if (last < Address)
        return true; // wraps past the end of the address space
    for (uintptr_t at = Address;;) {
        uintptr_t regionLast;
        if (!Accessible(at, protections, regionLast))
            return true;
        if (regionLast >= last)
            return false;
        at = regionLast + 1;
    }
}

// The image this code belongs to: every page of a loaded image is committed and readable, and it stays
// mapped while its code runs. Names the library's own hooks pass are literals in it, and asking the
// system about each would cost more than the rest of recording a block.
struct TOwnImage {
    uintptr_t Begin = 0, End = 0;
    TOwnImage()
    {
        HMODULE module = nullptr;
        if (!GetModuleHandleExA(
                GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                reinterpret_cast<LPCSTR>(&Accessible), &module))
            return;
        const auto base = reinterpret_cast<uintptr_t>(module);
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
        Begin = base;
        End = base + nt->OptionalHeader.SizeOfImage;
    }
};

const TOwnImage ownImage;

} // namespace

bool IsBadReadRange(uintptr_t Address, size_t Size)
{
    return IsBadRange(Address, Size, ReadableProtections);
}

bool IsBadWriteRange(uintptr_t Address, size_t Size)
{
    return IsBadRange(Address, Size, WritableProtections);
}

bool IsBadCodeAddress(uintptr_t Address)
{
    return IsBadRange(Address, 1, ReadableProtections | RunnableProtections);
}

bool IsBadStringRange(uintptr_t Address, size_t MaxChars)
{
    for (uintptr_t at = Address; MaxChars > 0;) {
        uintptr_t regionLast;
        if (!Accessible(at, ReadableProtections, regionLast))
            return true;
        size_t available = regionLast - at + 1;
        size_t scan = available < MaxChars ? available : MaxChars;
        if (std::memchr(reinterpret_cast<const void*>(at), 0, scan))
            return false;
        MaxChars -= scan;
        if (MaxChars > 0 && regionLast == UINTPTR_MAX)
            return true; // the string runs into the end of the address space
        at += scan;
    }
    return false;
}

bool ReadGuarded(uintptr_t Address, void* Buffer, size_t Size)
{
    if (IsBadReadRange(Address, Size))
        return false;
    std::memcpy(Buffer, reinterpret_cast<const void*>(Address), Size);
    return true;
}

size_t GuardedReadText(const char* src, char* dst, size_t maxLength)
{
    uintptr_t at = reinterpret_cast<uintptr_t>(src);
    if (at == 0)
        return 0;
    size_t n = 0;
    if (at >= ownImage.Begin && at < ownImage.End) {
        const size_t inImage = ownImage.End - at;
        for (const size_t end = inImage < maxLength ? inImage : maxLength; n < end; ++n) {
            char c = src[n];
            if (c == '\0')
                return n;
            dst[n] = c;
        }
    }
    while (n < maxLength) {
        uintptr_t regionLast;
        if (!Accessible(at + n, ReadableProtections, regionLast))
            break;
        size_t available = regionLast - (at + n) + 1;
        size_t scan = available < maxLength - n ? available : maxLength - n;
        for (size_t end = n + scan; n < end; ++n) {
            char c = src[n];
            if (c == '\0')
                return n;
            dst[n] = c;
        }
        if (regionLast == UINTPTR_MAX)
            break; // the text runs into the end of the address space
    }
    return n;
}
