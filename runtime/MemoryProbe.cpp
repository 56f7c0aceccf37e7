#include "runtime/MemoryProbe.h"

#include <windows.h>

#include <cstddef>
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
const DWORD snapshotSlot = TlsAlloc();

TProbeSnapshot* CurrentSnapshot()
{
    return snapshotSlot == TLS_OUT_OF_INDEXES ? nullptr
                                              : static_cast<TProbeSnapshot*>(TlsGetValue(snapshotSlot));
}

// The region of pages around Address that share its state, from the thread's snapshot when it has one.
bool QueryRegion(uintptr_t Address, TProbeSnapshot::TRegion& region)
{
    TProbeSnapshot* snapshot = CurrentSnapshot();
    if (snapshot)
        for (int i = 0; i < snapshot->Count; ++i) {
            const TProbeSnapshot::TRegion& r = snapshot->Regions[i];
            if (Address >= r.Base && Address <= r.Last) {
                region = r;
                return true;
            }
        }
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(reinterpret_cast<const void*>(Address), &info, sizeof(info)) != sizeof(info))
        return false;
    region.Base = reinterpret_cast<uintptr_t>(info.BaseAddress);
    region.Last = region.Base + (info.RegionSize - 1);
    region.State = info.State;
    region.Protect = info.Protect;
    if (snapshot) {
        snapshot->Regions[snapshot->Next] = region;
        snapshot->Next = (snapshot->Next + 1) % TProbeSnapshot::Capacity;
        if (snapshot->Count < TProbeSnapshot::Capacity)
            ++snapshot->Count;
    }
    return true;
}

bool Accessible(uintptr_t Address, DWORD protections, uintptr_t& Last)
{
    TProbeSnapshot::TRegion info;
    if (!QueryRegion(Address, info))
        return false;
    if (info.State != MEM_COMMIT || (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0
        || (info.Protect & protections) == 0)
        return false;
    Last = info.Last;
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

TProbeSnapshot::TProbeSnapshot()
    : outer_(CurrentSnapshot())
{
    if (snapshotSlot != TLS_OUT_OF_INDEXES)
        TlsSetValue(snapshotSlot, this);
}

TProbeSnapshot::~TProbeSnapshot()
{
    if (snapshotSlot != TLS_OUT_OF_INDEXES)
        TlsSetValue(snapshotSlot, outer_);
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

bool IsBadExecuteAddress(uintptr_t Address)
{
    return IsBadRange(Address, 1, RunnableProtections);
}

size_t ReadableSpan(uintptr_t Address, size_t Limit)
{
    size_t span = 0;
    for (uintptr_t at = Address; span < Limit;) {
        uintptr_t regionLast;
        if (!Accessible(at, ReadableProtections, regionLast))
            break;
        span += regionLast - at + 1;
        if (regionLast == UINTPTR_MAX)
            break;
        at = regionLast + 1;
    }
    return span < Limit ? span : Limit;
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

// --- guarded calls -------------------------------------------------------------------------------------
//
// mingw has no __try. A guarded call saves the registers it needs to return and the head of the thread's
// structured-exception chain; a vectored handler that finds the thread inside a guarded call puts them
// back and resumes at the call's recovery point, so the call answers False. Nothing between the fault
// and the recovery point is unwound: the guarded bodies are plain copies that hold nothing.
namespace {

struct TGuardFrame {
    uint32_t Esp = 0, Ebp = 0, Ebx = 0, Esi = 0, Edi = 0;
    uint32_t Resume = 0;
    void* ExceptionList = nullptr;
    TGuardFrame* Outer = nullptr;
};

static_assert(offsetof(TGuardFrame, Resume) == 20 && offsetof(TGuardFrame, ExceptionList) == 24,
    "WiretapGuardedInvoke writes these offsets");

// The thread's innermost guarded call. A TLS slot, not a thread_local: the handler runs inside the
// fault and must not allocate.
const DWORD guardSlot = TlsAlloc();

bool IsRecoverable(DWORD code)
{
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_GUARD_PAGE: // the guard is gone with the fault, as it would be unguarded
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
        return true;
    default:
        return false;
    }
}

LONG CALLBACK GuardHandler(EXCEPTION_POINTERS* info)
{
    if (guardSlot == TLS_OUT_OF_INDEXES)
        return EXCEPTION_CONTINUE_SEARCH;
    auto* frame = static_cast<TGuardFrame*>(TlsGetValue(guardSlot));
    if (!frame || !frame->Resume || !IsRecoverable(info->ExceptionRecord->ExceptionCode))
        return EXCEPTION_CONTINUE_SEARCH;
    CONTEXT& c = *info->ContextRecord;
    c.Esp = frame->Esp;
    c.Ebp = frame->Ebp;
    c.Ebx = frame->Ebx;
    c.Esi = frame->Esi;
    c.Edi = frame->Edi;
    c.Eax = 0;
    c.Eip = frame->Resume;
    // The handler runs on the faulting thread: its chain head is the one to put back.
    asm volatile("movl %0, %%fs:0" : : "r"(frame->ExceptionList) : "memory");
    return EXCEPTION_CONTINUE_EXECUTION;
}

} // namespace

// int WiretapGuardedInvoke(void (*body)(void*), void* argument, TGuardFrame* frame): 1 when the body
// returned, 0 when the handler resumed at the recovery point.
extern "C" int __cdecl WiretapGuardedInvoke(void (*body)(void*), void* argument, TGuardFrame* frame);
asm(R"(
    .text
    .p2align 4
    .globl _WiretapGuardedInvoke
_WiretapGuardedInvoke:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 16(%ebp), %eax
    movl %esp, 0(%eax)
    movl %ebp, 4(%eax)
    movl %ebx, 8(%eax)
    movl %esi, 12(%eax)
    movl %edi, 16(%eax)
    movl $_WiretapGuardedResume, 20(%eax)
    movl %fs:0, %ecx
    movl %ecx, 24(%eax)
    pushl 12(%ebp)
    call *8(%ebp)
    addl $4, %esp
    movl $1, %eax
    jmp _WiretapGuardedDone
_WiretapGuardedResume:
    xorl %eax, %eax
_WiretapGuardedDone:
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

bool GuardedCall(void (*Body)(void*), void* Argument)
{
    if (guardSlot == TLS_OUT_OF_INDEXES || !Body)
        return false;
    TGuardFrame frame;
    frame.Outer = static_cast<TGuardFrame*>(TlsGetValue(guardSlot));
    // Installed for the call only: a handler left behind would outlive the library.
    PVOID handler = AddVectoredExceptionHandler(1, GuardHandler);
    if (!handler)
        return false;
    TlsSetValue(guardSlot, &frame);
    const int returned = WiretapGuardedInvoke(Body, Argument, &frame);
    TlsSetValue(guardSlot, frame.Outer);
    RemoveVectoredExceptionHandler(handler);
    return returned != 0;
}
