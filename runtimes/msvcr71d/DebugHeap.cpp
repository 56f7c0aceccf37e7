// A debug C runtime heap in the shape of the Microsoft debug heap: every block carries a 32-byte header
// (requested size at 16, block use at 20, request number at 24, a 4-byte gap at 28) and a 4-byte gap
// after the user data, both gaps filled with 0xFD. The allocation hook set by _CrtSetAllocHook is called
// before every allocation, reallocation and release, and the base allocator is then called from the same
// routine with the instruction sequences the debug heap uses: push ecx; call; add esp,4 for an allocation,
// and push edx; push ecx; call; add esp,8 (reallocation) then push edx; push eax; call; add esp,8
// (expansion) for a resize. Like the real debug heap, every allocation, resize and release holds the
// heap lock from before the hook call until the base allocator has answered. Built as MSVCR71D.DLL and,
// linked into a module of its own, as the static runtime of crtstatic.dll.
#include <windows.h>

#include <cstdint>
#include <cstring>

namespace {

using TAllocHook = int(__cdecl*)(int, void*, size_t, int, long, const unsigned char*, int);

constexpr size_t kHeaderSize = 32;
constexpr size_t kGapSize = 4;
constexpr int kHookAlloc = 1;
constexpr int kHookRealloc = 2;
constexpr int kHookFree = 3;
constexpr int kNormalBlock = 1;

TAllocHook g_hook = nullptr;
volatile LONG g_request = 0;
volatile LONG g_badReleases = 0;
volatile LONG g_lastBaseRequest = 0;

// The heap lock: a critical section, so a hook that allocates again on the same thread goes on.
class THeapLock {
public:
    THeapLock() { EnterCriticalSection(Section()); }
    ~THeapLock() { LeaveCriticalSection(Section()); }
    THeapLock(const THeapLock&) = delete;
    THeapLock& operator=(const THeapLock&) = delete;

private:
    static CRITICAL_SECTION* Section()
    {
        static CRITICAL_SECTION section;
        static const bool ready = (InitializeCriticalSection(&section), true);
        (void)ready;
        return &section;
    }
};

HANDLE Heap()
{
    static HANDLE heap = HeapCreate(0, 0, 0);
    return heap;
}

// Base allocator: the routines the debug heap calls once its hook has agreed. A pointer that is no block
// of this heap is counted instead of being handed to the heap.
extern "C" __attribute__((noinline, cdecl, used)) void* HeapAllocBase(size_t size)
{
    InterlockedExchange(&g_lastBaseRequest, static_cast<LONG>(size));
    return HeapAlloc(Heap(), 0, size);
}

bool IsBlock(void* head)
{
    if (head && HeapValidate(Heap(), 0, head))
        return true;
    InterlockedIncrement(&g_badReleases);
    return false;
}

extern "C" __attribute__((noinline, cdecl, used)) void* HeapReallocBase(void* head, size_t size)
{
    InterlockedExchange(&g_lastBaseRequest, static_cast<LONG>(size));
    return IsBlock(head) ? HeapReAlloc(Heap(), 0, head, size) : nullptr;
}

extern "C" __attribute__((noinline, cdecl, used)) void* HeapExpandBase(void* head, size_t size)
{
    InterlockedExchange(&g_lastBaseRequest, static_cast<LONG>(size));
    return IsBlock(head) ? HeapReAlloc(Heap(), HEAP_REALLOC_IN_PLACE_ONLY, head, size) : nullptr;
}

extern "C" __attribute__((noinline, cdecl, used)) void HeapFreeBase(void* head)
{
    if (IsBlock(head))
        HeapFree(Heap(), 0, head);
}

void* FinishBlock(void* head, size_t size, int blockUse, long request)
{
    auto* h = static_cast<uint8_t*>(head);
    std::memset(h, 0, kHeaderSize);
    const int32_t fields[3] = {static_cast<int32_t>(size), blockUse, static_cast<int32_t>(request)};
    std::memcpy(h + 16, fields, sizeof fields);
    std::memset(h + 28, 0xFD, kGapSize);
    std::memset(h + kHeaderSize + size, 0xFD, kGapSize);
    return h + kHeaderSize;
}

__attribute__((noinline)) void* HeapAllocDbg(size_t size, int blockUse)
{
    const long request = InterlockedIncrement(&g_request);
    if (TAllocHook hook = g_hook)
        if (!hook(kHookAlloc, nullptr, size, blockUse, request, nullptr, 0))
            return nullptr;
    size_t blockSize = kHeaderSize + size + kGapSize;
    void* head;
    __asm__ volatile("push %%ecx\n\t"
                     "call %P[base]\n\t"
                     "add $4, %%esp"
                     : "=a"(head), "+c"(blockSize)
                     : [base] "i"(HeapAllocBase)
                     : "edx", "memory", "cc");
    return head ? FinishBlock(head, size, blockUse, request) : nullptr;
}

__attribute__((noinline)) void* ReallocHelp(void* user, size_t size, int blockUse, int realloc)
{
    if (!user)
        return realloc ? HeapAllocDbg(size, blockUse) : nullptr;
    const long request = InterlockedIncrement(&g_request);
    if (TAllocHook hook = g_hook)
        if (!hook(kHookRealloc, user, size, blockUse, request, nullptr, 0))
            return nullptr;
    void* head = static_cast<uint8_t*>(user) - kHeaderSize;
    size_t blockSize = kHeaderSize + size + kGapSize;
    void* result;
    __asm__ volatile("test %[realloc], %[realloc]\n\t"
                     "jz 1f\n\t"
                     "push %%edx\n\t"
                     "push %%ecx\n\t"
                     "call %P[rb]\n\t"
                     "add $8, %%esp\n\t"
                     "jmp 2f\n"
                     "1:\n\t"
                     "mov %%ecx, %%eax\n\t"
                     "push %%edx\n\t"
                     "push %%eax\n\t"
                     "call %P[eb]\n\t"
                     "add $8, %%esp\n"
                     "2:"
                     : "=a"(result), "+c"(head), "+d"(blockSize)
                     : [realloc] "S"(realloc), [rb] "i"(HeapReallocBase), [eb] "i"(HeapExpandBase)
                     : "memory", "cc");
    return result ? FinishBlock(result, size, blockUse, request) : nullptr;
}

__attribute__((noinline)) void FreeDbg(void* user, int blockUse)
{
    if (TAllocHook hook = g_hook)
        if (!hook(kHookFree, user, 0, blockUse, 0, nullptr, 0))
            return;
    if (user)
        HeapFreeBase(static_cast<uint8_t*>(user) - kHeaderSize);
}

// For tests: bytes in the module's data that would run as a routine (mov [g_dataRoutineRan], eax; ret),
// so a test can tell whether anything called into the module's data.
volatile LONG g_dataRoutineRan = 0;

} // namespace

struct __attribute__((packed)) TDataRoutine {
    uint8_t Store;
    volatile LONG* Target;
    uint8_t Return;
};

extern "C" {

__attribute__((used)) TDataRoutine StandinDataRoutine = {0xA3, &g_dataRoutineRan, 0xC3};
__cdecl LONG StandinDataRoutineRan()
{
    return g_dataRoutineRan;
}

__cdecl void* CrtMalloc(size_t size)
{
    THeapLock lock;
    return HeapAllocDbg(size, kNormalBlock);
}
__cdecl void* CrtMallocDbg(size_t size, int blockUse, const char*, int)
{
    THeapLock lock;
    return HeapAllocDbg(size, blockUse);
}
__cdecl void CrtFree(void* p)
{
    THeapLock lock;
    FreeDbg(p, kNormalBlock);
}
__cdecl void CrtFreeDbg(void* p, int blockUse)
{
    THeapLock lock;
    FreeDbg(p, blockUse);
}
// realloc(p, 0) keeps the debug heap's answer: a block of 0 bytes.
__cdecl void* CrtRealloc(void* p, size_t size)
{
    THeapLock lock;
    return ReallocHelp(p, size, kNormalBlock, 1);
}
__cdecl void* CrtReallocDbg(void* p, size_t size, int blockUse, const char*, int)
{
    THeapLock lock;
    return ReallocHelp(p, size, blockUse, 1);
}
__cdecl void* CrtExpand(void* p, size_t size)
{
    THeapLock lock;
    return ReallocHelp(p, size, kNormalBlock, 0);
}
__cdecl void* CrtExpandDbg(void* p, size_t size, int blockUse, const char*, int)
{
    THeapLock lock;
    return ReallocHelp(p, size, blockUse, 0);
}
__cdecl TAllocHook CrtSetAllocHook(TAllocHook hook)
{
    return reinterpret_cast<TAllocHook>(InterlockedExchangePointer(
        reinterpret_cast<void* volatile*>(&g_hook), reinterpret_cast<void*>(hook)));
}
__cdecl TAllocHook CrtGetAllocHook()
{
    return g_hook;
}

// For tests: releases and resizes that were handed a pointer that is no block of this heap, and the
// size of the latest base-allocator request.
__cdecl LONG StandinBadReleases()
{
    return g_badReleases;
}
__cdecl LONG StandinLastBaseRequest()
{
    return g_lastBaseRequest;
}

} // extern "C"
