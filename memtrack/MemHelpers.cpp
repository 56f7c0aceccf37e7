#include "memtrack/MemHelpers.h"

#include <windows.h>

#include <cstring>

namespace MemHelpers {

const bool CanPrefetch = IsProcessorFeaturePresent(PF_XMMI_INSTRUCTIONS_AVAILABLE);

bool GuardIntact(const void* p)
{
    static_assert(kGuardSize == 4);
    uint32_t guard;
    std::memcpy(&guard, p, sizeof guard);
    return guard == 0x01010101u * kGuardByte;
}

TResourceRecord* CheckGuards(IGVResourceManager* manager, void* user, int32_t size, void* frame)
{
    auto* u = static_cast<uint8_t*>(user);
    const int32_t handle = static_cast<int32_t>(reinterpret_cast<uintptr_t>(user));
    TResourceRecord* last = nullptr;
    if (!GuardIntact(u - kGuardSize))
        last = manager->AddError(handle, 0, kWriteBelowLowerBound, 0, -1, frame);
    // If this record is refused, a lower-guard record is still returned.
    if (!GuardIntact(u + size))
        if (TResourceRecord* r = manager->AddError(handle, 0, kWriteAboveUpperBound, 0, -1, frame))
            last = r;
    return last;
}

void AddCallerToStack(TResourceRecord* record, uint32_t callSite)
{
    int32_t count = record->StackCount;
    if (count <= 0)
        return;
    if (count > kMaxStackEntries)
        count = kMaxStackEntries;
    // The ranges overlap, hence memmove; a count of 3 moves two pairs.
    std::memmove(&record->Stack[1], &record->Stack[0], (count - 1) * sizeof(TStackEntry));
    MEMORY_BASIC_INFORMATION info{};
    int32_t base = 0;
    if (VirtualQuery(reinterpret_cast<void*>(static_cast<uintptr_t>(callSite)), &info, sizeof info))
        base = static_cast<int32_t>(reinterpret_cast<uintptr_t>(info.AllocationBase));
    record->Stack[0] = {static_cast<int32_t>(callSite), base};
}

} // namespace MemHelpers
