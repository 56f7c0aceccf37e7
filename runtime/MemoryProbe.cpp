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

// A registration on the thread's chain of structured exception frames (the list that fs:0 heads): the
// chain link and the handler come first, as the system reads them; the rest is this frame's own.
struct TExceptionFrame {
    TExceptionFrame* Next;
    void* Handler;
    void* Resume[5]; // __builtin_setjmp buffer: where the frame's owner goes on after an exception
    DWORD Code;
};

TExceptionFrame* ChainHead()
{
    TExceptionFrame* head;
    __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}

void SetChainHead(TExceptionFrame* head)
{
    __asm__ volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}

// Called by the system's dispatcher, on the raising thread's stack, for every exception that the frames
// inside this one leave unhandled; and again, with an unwinding flag, when a frame further out unwinds.
EXCEPTION_DISPOSITION __cdecl ExceptionFrameHandler(
    EXCEPTION_RECORD* record, void* establisher, CONTEXT*, void*)
{
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
        return ExceptionContinueSearch;
    auto* frame = static_cast<TExceptionFrame*>(establisher);
    frame->Code = record->ExceptionCode;
    // The frames between the raise and this one hear that they are left (their handlers may release
    // what they hold) and go off the chain; then the owner resumes.
    RtlUnwind(frame, nullptr, record, nullptr);
    __builtin_longjmp(frame->Resume, 1);
}

} // namespace

__attribute__((noinline)) bool CallInExceptionFrame(
    void (*Call)(void*), void* Argument, DWORD& ExceptionCode)
{
    volatile TExceptionFrame frame;
    frame.Handler = reinterpret_cast<void*>(&ExceptionFrameHandler);
    frame.Code = 0;
    frame.Next = ChainHead();
    if (__builtin_setjmp(const_cast<void**>(frame.Resume)) == 0) {
        SetChainHead(const_cast<TExceptionFrame*>(&frame));
        try {
            Call(Argument);
        } catch (...) {
            SetChainHead(frame.Next);
            throw;
        }
        // A call that left registrations of its own behind is cut off with them.
        SetChainHead(frame.Next);
        return true;
    }
    SetChainHead(frame.Next);
    ExceptionCode = frame.Code;
    return false;
}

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
