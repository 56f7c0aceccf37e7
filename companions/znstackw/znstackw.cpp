// znstackw.dll: call-stack walks along the EBP chain of the calling thread. Each walk writes
// (return address, allocation base of the return address's region) pairs and their count, never more
// than the depth set and never more than 80. Frames are only read inside the thread's own stack and
// return addresses only inside committed memory, so a broken chain ends the walk instead of faulting.
#include <windows.h>

#include <atomic>
#include <cstdint>

namespace {

constexpr int32_t kHardLimit = 80;

std::atomic<int32_t> g_maxDepth{kHardLimit};
std::atomic<int32_t> g_smartWalking{0};

struct TEntry {
    int32_t ReturnAddress;
    int32_t AllocationBase;
};

bool CommittedCode(uintptr_t address, uintptr_t& allocationBase)
{
    MEMORY_BASIC_INFORMATION mbi;
    if (!VirtualQuery(reinterpret_cast<void*>(address), &mbi, sizeof mbi) || mbi.State != MEM_COMMIT
        || (mbi.Protect & (PAGE_GUARD | PAGE_NOACCESS)))
        return false;
    allocationBase = reinterpret_cast<uintptr_t>(mbi.AllocationBase);
    return true;
}

// The frame's two words are read only when they lie inside this thread's stack (below StackBase and
// at or above StackLimit, which is committed).
void __attribute__((noinline)) Walk(void* frame, int32_t* count, TEntry* entries)
{
    if (!count)
        return;
    *count = 0;
    if (!entries)
        return;
    int32_t limit = g_maxDepth.load();
    if (limit > kHardLimit)
        limit = kHardLimit;
    uintptr_t teb;
    asm("movl %%fs:0x18, %0" : "=r"(teb));
    auto* tib = reinterpret_cast<const NT_TIB*>(teb);
    const uintptr_t low = reinterpret_cast<uintptr_t>(tib->StackLimit);
    const uintptr_t high = reinterpret_cast<uintptr_t>(tib->StackBase);
    auto fp = reinterpret_cast<uintptr_t>(frame);
    int32_t n = 0;
    while (n < limit && fp >= low && fp + 8 <= high && (fp & 3) == 0) {
        const auto* words = reinterpret_cast<const uintptr_t*>(fp);
        uintptr_t next = words[0];
        uintptr_t ret = words[1];
        uintptr_t base = 0;
        if (!ret || !CommittedCode(ret, base))
            break;
        entries[n].ReturnAddress = static_cast<int32_t>(ret);
        entries[n].AllocationBase = static_cast<int32_t>(base);
        ++n;
        if (next <= fp)
            break;
        fp = next;
    }
    *count = n;
}

// Walks of another process's stack: this library walks only its own threads.
void WalkNothing(int32_t* count)
{
    if (count)
        *count = 0;
}

} // namespace

#define WALKER(name, body)                                                                                   \
    extern "C" void __stdcall name(void* frame, int32_t* count, TEntry* entries)                             \
    {                                                                                                        \
        body;                                                                                                \
    }

extern "C" void __stdcall SetMaxStackTrace(int32_t depth)
{
    g_maxDepth = depth < 0 ? 0 : depth;
}
extern "C" int32_t __stdcall GetMaxStackTrace()
{
    return g_maxDepth;
}
extern "C" int32_t __stdcall GetSmartStackWalking()
{
    return g_smartWalking;
}
extern "C" void __stdcall SetSmartStackWalking(int32_t value)
{
    g_smartWalking = value;
}

// Frame nil: the walk starts at the caller of the export.
#define IN_PROCESS_WALK Walk(frame ? frame : __builtin_frame_address(0), count, entries)
WALKER(InProcessWalkStackNoFrames, IN_PROCESS_WALK)
WALKER(InProcessWalkStackWithStackFrames, IN_PROCESS_WALK)
WALKER(InProcessWalkStackNoFramesUseSharedMem, IN_PROCESS_WALK)
WALKER(InProcessWalkStackWithStackFramesUseSharedMem, IN_PROCESS_WALK)
WALKER(WalkStackNoFrames, WalkNothing(count))
WALKER(WalkStackWithStackFrames, WalkNothing(count))
WALKER(WalkStackNoFramesUseSharedMem, WalkNothing(count))
WALKER(WalkStackWithStackFramesUseSharedMem, WalkNothing(count))

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(instance);
    return TRUE;
}
