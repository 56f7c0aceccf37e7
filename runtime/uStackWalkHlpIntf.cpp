/*
 * Forwards stack-walk calls to znstackw.dll, which is loaded on the first call that needs it.
 * Entry turns an index into a routine address: it reads the atomic table without locking and, on a
 * miss, fills the whole table under g_lock. The public wrappers let its exceptions through, while
 * the walkers put into StackWalkers() go through SafeWalk, which turns them into an empty result.
 */
#include "runtime/uStackWalkHlpIntf.h"

#include "runtime/Errors.h"
#include "runtime/HookSeams.h"
#include "runtime/uProduct.h"

#include <atomic>
#include <mutex>

namespace {

// The values index both g_entries and kEntryNames, so a new entry must go at the same position in
// the enumeration and in the name table.
enum TEntryIndex {
    kSetMaxStackTrace,
    kGetMaxStackTrace,
    kGetSmartStackWalking,
    kSetSmartStackWalking,
    kWalkStackNoFrames,
    kWalkStackWithStackFrames,
    kInProcessWalkStackNoFrames,
    kInProcessWalkStackWithStackFrames,
    kWalkStackNoFramesUseSharedMem,
    kWalkStackWithStackFramesUseSharedMem,
    kInProcessWalkStackNoFramesUseSharedMem,
    kInProcessWalkStackWithStackFramesUseSharedMem,
    kEntryCount
};

const char* const kEntryNames[kEntryCount] = {
    "SetMaxStackTrace",
    "GetMaxStackTrace",
    "GetSmartStackWalking",
    "SetSmartStackWalking",
    "WalkStackNoFrames",
    "WalkStackWithStackFrames",
    "InProcessWalkStackNoFrames",
    "InProcessWalkStackWithStackFrames",
    "WalkStackNoFramesUseSharedMem",
    "WalkStackWithStackFramesUseSharedMem",
    "InProcessWalkStackNoFramesUseSharedMem",
    "InProcessWalkStackWithStackFramesUseSharedMem",
};

using TIntProc = void(__stdcall*)(int32_t);
using TWalkProc = void(__stdcall*)(void*, int32_t*, TStackEntry*);

std::mutex g_lock;
HMODULE g_module = nullptr;
std::atomic<void*> g_entries[kEntryCount];

// The library is loaded once and kept; an entry it lacks is looked up again at each call.
void* Entry(TEntryIndex index)
{
    if (void* p = g_entries[index])
        return p;
    std::lock_guard<std::mutex> l(g_lock);
    // Tested again under the lock, because another thread may have filled the table while this one
    // waited.
    if (!g_entries[index]) {
        for (auto& e : g_entries)
            e = nullptr;
        // If loading raises, g_module stays null and the next call tries again; once loaded, the
        // handle is reused even when an entry is missing.
        if (!g_module)
            g_module = LoadProductLibrary("znstackw.dll");
        for (int i = 0; i < kEntryCount; ++i)
            g_entries[i] = reinterpret_cast<void*>(GetProcAddress(g_module, kEntryNames[i]));
    }
    if (void* p = g_entries[index])
        return p;
    throw Exception(std::string("znstackw.dll does not export ") + kEntryNames[index]);
}

void __stdcall SafeWalk(TEntryIndex index, void* frame, int32_t* count, TStackEntry* entries)
{
    try {
        // Entry runs inside the try block, so a missing library or export also ends as a count of
        // 0.
        reinterpret_cast<TWalkProc>(Entry(index))(frame, count, entries);
    } catch (...) {
        if (count)
            *count = 0;
    }
}

void __stdcall WalkNoFrames(void* frame, int32_t* count, TStackEntry* entries)
{
    SafeWalk(kInProcessWalkStackNoFramesUseSharedMem, frame, count, entries);
}

void __stdcall WalkWithFrames(void* frame, int32_t* count, TStackEntry* entries)
{
    SafeWalk(kInProcessWalkStackWithStackFramesUseSharedMem, frame, count, entries);
}

} // namespace

void SetMaxStackTrace(int32_t depth)
{
    reinterpret_cast<TIntProc>(Entry(kSetMaxStackTrace))(depth);
}

void SetSmartStackWalking(int32_t value)
{
    reinterpret_cast<TIntProc>(Entry(kSetSmartStackWalking))(value);
}

void InProcessWalkStackNoFramesUseSharedMem(void* frame, int32_t* count, TStackEntry* entries)
{
    reinterpret_cast<TWalkProc>(Entry(kInProcessWalkStackNoFramesUseSharedMem))(frame, count, entries);
}

void InProcessWalkStackWithStackFramesUseSharedMem(void* frame, int32_t* count, TStackEntry* entries)
{
    reinterpret_cast<TWalkProc>(Entry(kInProcessWalkStackWithStackFramesUseSharedMem))(frame, count, entries);
}

void InstallStackWalkers()
{
    StackWalkers().NoFrames = &WalkNoFrames;
    StackWalkers().WithFrames = &WalkWithFrames;
}

void FinalizeStackWalkBinding()
{
    // Takes the lock that Entry fills the table under, so the two cannot interleave. The entries
    // are cleared along with the module because they point into its code; a later call through
    // Entry would load the library afresh.
    std::lock_guard<std::mutex> l(g_lock);
    for (auto& e : g_entries)
        e = nullptr;
    if (g_module) {
        FreeLibrary(g_module);
        g_module = nullptr;
    }
}
