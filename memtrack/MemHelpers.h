// Helpers every memory hook shares: the guard bytes around blocks of the VCL and C++Builder memory
// managers, the header arithmetic of the debug C runtime's heap, the guard check made when a guarded
// block is released or resized, and the step that puts the calling instruction first in a record's
// call stack.
//
// Guarded block of a user area of N bytes, as the runtime hands it out at B (N + 8 bytes):
//   B: four bytes 0xFD    B + 4: the user area (the address callers and records see)    B + 4 + N: four 0xFD
#pragma once

#include "runtime/HookType.h"
#include "runtime/WiretapSharedVars.h"
#include "runtime/uGeneralAPIHook.h"

#include <cstdint>
#include <cstring>

inline constexpr uint8_t kGuardByte = 0xFD;
inline constexpr int32_t kGuardSize = 4;
// Bytes a guarded allocation asks the runtime for beyond the user area.
inline constexpr int32_t kGuardOverhead = 2 * kGuardSize;

// Hook bit of TResourceRecord::Flags: the block was handed out with guard bytes. The guard switch can
// change while the target runs, and blocks made before the library loaded have no record at all, so
// only this bit tells whether a block is to be handed back to its runtime 4 bytes lower.
inline constexpr int32_t kRecordGuarded = 2;

// Debug C runtime heap: a 32-byte header lies directly before the user data.
inline constexpr int32_t kCrtHeaderSize = 32;

inline constexpr const char* kWriteBelowLowerBound = "Write below the lower bound.";
inline constexpr const char* kWriteAboveUpperBound = "Write above the upper bound.";

// The hook manager's resource manager for one hook call, counted while the holder lives; nil when Hooks
// is nil or has none.
class TResourceManagerRef {
public:
    explicit TResourceManagerRef(IHookManager* hooks)
        : manager_(hooks ? hooks->GetResourceManager() : nullptr)
    {
    }
    TResourceManagerRef(const TResourceManagerRef&) = delete;
    TResourceManagerRef& operator=(const TResourceManagerRef&) = delete;
    ~TResourceManagerRef()
    {
        if (manager_)
            manager_->Release();
    }
    IGVResourceManager* Get() const { return manager_; }

private:
    IGVResourceManager* manager_;
};

namespace MemHelpers {

// The guard switch of the global block, read afresh at every call; off while there is no global block.
inline bool GuardsOn()
{
    return GlobalVars && GlobalVars->GetCheckBounds();
}

// The hook manager's resource manager, fetched at each use and counted while the holder lives. Nil
// before start-up has handed the hook manager to the hook data (the resource manager keeps no record
// until then) and again once unload has released it: the memory hooks then pass every call through.
class TResourceManagerHold : public TResourceManagerRef {
public:
    TResourceManagerHold()
        : TResourceManagerRef(HookData().Manager)
    {
    }
    IGVResourceManager* operator->() const { return Get(); }
    explicit operator bool() const { return Get() != nullptr; }
};

// The block type carried in the low 16 bits of the debug runtime's block-use value.
inline int32_t BlockType(int32_t blockUse)
{
    return blockUse & 0xFFFF;
}
inline void* HeaderToData(void* header)
{
    return static_cast<uint8_t*>(header) + kCrtHeaderSize;
}
inline void* DataToHeader(void* data)
{
    return static_cast<uint8_t*>(data) - kCrtHeaderSize;
}

// Software prefetches came with SSE: on an older processor the hint is left out (and until the
// library's start-up has set this).
extern const bool CanPrefetch;

// Asks for the cache line at P ahead of its use, so that its fetch overlaps other work; never faults,
// whatever P is.
inline __attribute__((always_inline)) void Prefetch(const void* p)
{
    if (CanPrefetch)
        asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
}

// True when the 4 bytes at P are all 0xFD.
bool GuardIntact(const void* p);

// Writes the lower guard at P and the upper guard after a user area of Size bytes, and moves P to the
// user area. In line: every guarded allocation takes it.
inline void SetGuards(void*& p, int32_t size)
{
    auto* b = static_cast<uint8_t*>(p);
    std::memset(b, kGuardByte, kGuardSize);
    std::memset(b + kGuardSize + size, kGuardByte, kGuardSize);
    p = b + kGuardSize;
}

// Checks both guards of the guarded block at user address User with a user area of Size bytes, before
// it goes back to its runtime; damage becomes an error record (handle User, size 0, owner 0, function
// id -1) with the stack walked from Frame. Returns the last error record written, nil when both guards
// are intact. A damaged guard never stops the release.
TResourceRecord* CheckGuards(IGVResourceManager* manager, void* user, int32_t size, void* frame);

// Makes (CallSite, allocation base of its memory region) the first pair of the record's call stack;
// the others move one place on and the last counted one drops out. The count stays as it was.
void AddCallerToStack(TResourceRecord* record, uint32_t callSite);

} // namespace MemHelpers
