#include "memtrack/VCLPackageHookModule.h"

#include "memtrack/MemHelpers.h"
#include "memtrack/VCLMemoryIds.h"
#include "runtime/WiretapSharedVars.h"
#include "runtime/uLastError.h"

#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <utility>

#define DELPHI_REGISTER __attribute__((regparm(3), stdcall))

namespace VclPackageHooks {

int32_t GetMemoryId = -1;
int32_t ReallocMemoryId = -1;
int32_t GetMemId = -1;
int32_t ReallocMemId = -1;
int32_t SysGetMemId = -1;
int32_t SysReallocMemId = -1;

} // namespace VclPackageHooks

namespace {

using namespace VclPackageHooks;

IHookManager* g_manager = nullptr;
// Set with the first guarded record: until then no block can carry guards, and releases need not look
// their blocks up.
std::atomic<bool> g_guardedRecords{false};

struct TRoutine {
    const char* Name; // of the record
    const char* FailureText;
    const int32_t* FunctionId;
};
const TRoutine kGetMem{"GetMem", "GetMem allocation failure", &GetMemId};
const TRoutine kReallocMem{"ReallocMem", "ReallocMem allocation failure", &ReallocMemId};
const TRoutine kGetMemory{"GetMemory", "GetMemory allocation failure", &GetMemoryId};
const TRoutine kReallocMemory{"ReallocMemory", "ReallocMemory allocation failure", &ReallocMemoryId};
const TRoutine kSysGetMem{"SysGetMem", "SysGetMem allocation failure", &SysGetMemId};
const TRoutine kSysReallocMem{"SysReallocMem", "SysReallocMemory allocation failure", &SysReallocMemId};

// The hook manager while the "VCL Memory" item is live, nil before.
IHookManager* LiveHooks()
{
    return __atomic_load_n(&VclMemoryItemId, __ATOMIC_ACQUIRE) > 0 ? g_manager : nullptr;
}

int32_t Handle(const void* p)
{
    return static_cast<int32_t>(reinterpret_cast<uintptr_t>(p));
}

void* Lower(void* p)
{
    return static_cast<uint8_t*>(p) - kGuardSize;
}

bool GuardSwitch()
{
    return GlobalVars && GlobalVars->GetCheckBounds();
}

// The 8 bytes must not wrap the request round, nor turn a negative size (which the runtime refuses)
// into a block.
bool Enlargeable(int32_t size)
{
    return size >= 0 && size <= INT32_MAX - kGuardOverhead;
}

// ---- Resizes in flight ------------------------------------------------------------------------------
// A resize keeps the old block's record until the runtime has let the old block go, so that a resize
// that fails leaves it as it was. Meanwhile the runtime may hand the old address to another thread,
// whose record must not come first: the resize's removal (of the newest record under the address) would
// take it. A resize of a recorded block therefore announces the old address in a slot while it runs. A
// hook about to record a block under an announced address takes the old record out itself first and
// marks the slot, and the resize then leaves the record alone; a resize that is taking it out meanwhile
// is waited for (a few instructions: no runtime call lies in between).
constexpr int kResizeSlots = 64;
constexpr uint32_t kTakenOver = 1; // low bits of a slot's address (records' addresses are 4-aligned)
constexpr uint32_t kRemoving = 2;
std::atomic<uint32_t> g_resizeSlots[kResizeSlots];
std::atomic<int32_t> g_resizesInFlight{0};

// The slot that announces the resize of the block at P; -1 when all are taken.
int AnnounceResize(void* p)
{
    const auto address = static_cast<uint32_t>(Handle(p));
    for (int i = 0; i < kResizeSlots; ++i) {
        uint32_t expected = 0;
        if (g_resizeSlots[i].compare_exchange_strong(expected, address)) {
            g_resizesInFlight.fetch_add(1);
            return i;
        }
    }
    return -1;
}

void EndResize(int slot)
{
    g_resizeSlots[slot].store(0, std::memory_order_release);
    g_resizesInFlight.fetch_sub(1, std::memory_order_release);
}

void Remove(IGVResourceManager* manager, void* p);

// Before a block is recorded under Handle: the old record of a resize that let that address go is
// taken out first.
void TakeOverResize(IGVResourceManager* manager, int32_t handle)
{
    if (g_resizesInFlight.load(std::memory_order_acquire) == 0)
        return;
    const auto address = static_cast<uint32_t>(handle);
    for (std::atomic<uint32_t>& slot : g_resizeSlots) {
        uint32_t seen = slot.load(std::memory_order_acquire);
        if ((seen & ~(kTakenOver | kRemoving)) != address || !address)
            continue;
        if (seen == address && slot.compare_exchange_strong(seen, address | kTakenOver)) {
            Remove(manager, reinterpret_cast<void*>(static_cast<uintptr_t>(address)));
            return;
        }
        while (slot.load(std::memory_order_acquire) == (address | kRemoving))
            YieldProcessor();
        return;
    }
}

// Records a block the runtime handed out and returns what the caller gets. A guarded block that gets no
// record would come back 4 bytes high and be released there: the caller gets the runtime's own address
// instead, and its release passes through.
void* Record(IGVResourceManager* manager, const TRoutine& routine, void* block, int32_t size, bool guarded,
    void* frame)
{
    if (guarded)
        MemHelpers::SetGuards(block, size);
    TResourceRecord* record = nullptr;
    try {
        TakeOverResize(manager, Handle(block));
        record = manager->AddResource(routine.Name, Handle(block), size, VclMemoryGroupId, VclMemoryItemId,
            *routine.FunctionId, 0, frame);
    } catch (...) {
    }
    if (!record)
        return guarded ? Lower(block) : block;
    if (guarded) {
        record->Flags |= kRecordGuarded;
        g_guardedRecords.store(true, std::memory_order_release);
    } else {
        record->Flags &= ~kRecordGuarded;
    }
    return block;
}

void Failed(IGVResourceManager* manager, const TRoutine& routine, void* frame)
{
    try {
        manager->AddError(0, 0, routine.FailureText, 0, -1, frame);
    } catch (...) {
    }
}

void Remove(IGVResourceManager* manager, void* p)
{
    if (!p)
        return;
    try {
        manager->RemoveResource(Handle(p), VclMemoryGroupId);
    } catch (...) {
    }
}

// The address under which the runtime knows a block coming back: 4 bytes below the user address for a
// block recorded with guards, whose guards are checked first. Only the record tells: the guard switch
// may have changed since the block went out.
void* RuntimeAddress(IGVResourceManager* manager, void* p, bool& guarded, void* frame)
{
    guarded = false;
    if (!p || !g_guardedRecords.load(std::memory_order_acquire))
        return p;
    try {
        TResourceRecord* record = manager->FindResource(Handle(p), VclMemoryGroupId);
        if (!record || !(record->Flags & kRecordGuarded))
            return p;
        // Set first: whatever the checks meet, the runtime gets its own address back.
        guarded = true;
        MemHelpers::CheckGuards(manager, p, record->Size, frame);
    } catch (...) {
    }
    return guarded ? Lower(p) : p;
}

template <class Real> void* Allocate(const TRoutine& routine, int32_t size, void* frame, Real real)
{
    TResourceManagerRef ref(LiveHooks());
    IGVResourceManager* manager = ref.Get();
    if (!manager)
        return real(size);
    const bool guarded = GuardSwitch() && Enlargeable(size);
    void* block = real(guarded ? size + kGuardOverhead : size);
    if (block)
        return Record(manager, routine, block, size, guarded, frame);
    // The runtime answers nil for an empty or negative request by design: no failure.
    if (guarded || size > 0)
        Failed(manager, routine, frame);
    return nullptr;
}

template <class Real> int32_t Release(void* p, void* frame, Real real)
{
    TResourceManagerRef ref(LiveHooks());
    IGVResourceManager* manager = ref.Get();
    if (!manager)
        return real(p);
    bool guarded = false;
    void* block = RuntimeAddress(manager, p, guarded, frame);
    // The record goes before the runtime can hand the address to another thread, which would record it
    // anew.
    Remove(manager, p);
    return real(block);
}

// A resize: the address the runtime knows the block by, the new size and layout, and the old block's
// record. A new block keeps the old one's layout (the runtime copies the old bytes, lower guard
// included); a block made from nil follows the switch.
struct TResize {
    void* RuntimeBlock;
    bool Guarded;
    int32_t Request;
    // The runtime releases the block for a size of 0 or less; nil is then no failure.
    bool Releases;
    const TResourceRecord* Old; // the old block's record, nil when it had none
    int Slot; // that announces the resize, -1 none
};

// Checks the old block's guards before the runtime call. Its record stays: a resize that fails keeps the
// old block, and its record as it was.
TResize PrepareResize(IGVResourceManager* manager, void* p, int32_t size, void* frame)
{
    TResize r{};
    r.RuntimeBlock = p;
    r.Slot = -1;
    bool oldGuarded = false;
    if (p) {
        try {
            r.Old = manager->FindResource(Handle(p), VclMemoryGroupId);
            if (r.Old && (r.Old->Flags & kRecordGuarded)) {
                oldGuarded = true;
                r.RuntimeBlock = Lower(p);
                MemHelpers::CheckGuards(manager, p, r.Old->Size, frame);
            }
        } catch (...) {
        }
    }
    r.Guarded = (p ? oldGuarded : GuardSwitch()) && Enlargeable(size);
    r.Request = r.Guarded ? size + kGuardOverhead : size;
    r.Releases = r.Request <= 0;
    if (r.Old)
        r.Slot = AnnounceResize(p);
    return r;
}

// The runtime kept the old block: its record stays as it was.
void KeepOld(const TResize& r)
{
    if (r.Slot >= 0)
        EndResize(r.Slot);
}

// The runtime let the old block go (resized, moved or released): its record goes, unless a hook that
// was handed the address meanwhile has taken it out already.
void RemoveOld(IGVResourceManager* manager, const TResize& r, void* p)
{
    if (!p)
        return;
    if (r.Slot >= 0) {
        std::atomic<uint32_t>& slot = g_resizeSlots[r.Slot];
        uint32_t expected = static_cast<uint32_t>(Handle(p));
        if (slot.compare_exchange_strong(expected, expected | kRemoving))
            Remove(manager, p);
        EndResize(r.Slot);
        return;
    }
    // No slot to announce the resize in: a newer record under the address is another thread's.
    try {
        if (!r.Old || manager->FindResource(Handle(p), VclMemoryGroupId) == r.Old)
            manager->RemoveResource(Handle(p), VclMemoryGroupId);
    } catch (...) {
    }
}

template <class Real> void* Reallocate(const TRoutine& routine, void* p, int32_t size, void* frame, Real real)
{
    TResourceManagerRef ref(LiveHooks());
    IGVResourceManager* manager = ref.Get();
    if (!manager)
        return real(p, size);
    const TResize r = PrepareResize(manager, p, size, frame);
    void* q = real(r.RuntimeBlock, r.Request);
    if (!q && !r.Releases) {
        KeepOld(r);
        Failed(manager, routine, frame);
        return nullptr;
    }
    RemoveOld(manager, r, p);
    return q ? Record(manager, routine, q, size, r.Guarded, frame) : nullptr;
}

// ---- Replacements ---------------------------------------------------------------------------------

// The replacements and real-routine variables of the library with index L: each library has its own, as
// each runtime package has a memory manager of its own. Both export names of a routine share them.
template <int L> struct TLibraryHooks {
    // The real routines, filled by the host.
    static inline void*(DELPHI_REGISTER* RealGetMem)(int32_t size) = nullptr;
    static inline int32_t(DELPHI_REGISTER* RealFreeMem)(void* p) = nullptr;
    static inline void*(DELPHI_REGISTER* RealReallocMem)(void** p, int32_t size) = nullptr;
    static inline void*(__cdecl* RealGetMemory)(int32_t size) = nullptr;
    static inline int32_t(__cdecl* RealFreeMemory)(void* p) = nullptr;
    static inline void*(__cdecl* RealReallocMemory)(void* p, int32_t size) = nullptr;
    static inline void*(DELPHI_REGISTER* RealSysGetMem)(int32_t size) = nullptr;
    static inline int32_t(DELPHI_REGISTER* RealSysFreeMem)(void* p) = nullptr;
    static inline void*(DELPHI_REGISTER* RealSysReallocMem)(void* p, int32_t size) = nullptr;

    static void* DELPHI_REGISTER GetMemHook(int32_t size)
    {
        TLastErrorKeeper keep;
        return Allocate(kGetMem, size, __builtin_frame_address(0),
            keep.Around([](int32_t n) { return RealGetMem ? RealGetMem(n) : nullptr; }));
    }

    static int32_t DELPHI_REGISTER FreeMemHook(void* p)
    {
        TLastErrorKeeper keep;
        return Release(p, __builtin_frame_address(0),
            keep.Around([](void* a) { return RealFreeMem ? RealFreeMem(a) : 0; }));
    }

    // The VCL's ReallocMem(var P; Size): the runtime leaves the new block in the caller's variable and
    // answers it in EAX (nil when the block could not be resized; the variable then still holds the old
    // one).
    static void* DELPHI_REGISTER ReallocMemHook(void** variable, int32_t size)
    {
        TLastErrorKeeper keep;
        TResourceManagerRef ref(LiveHooks());
        IGVResourceManager* manager = ref.Get();
        if (!RealReallocMem)
            return nullptr;
        if (!manager || !variable)
            return keep.CallReal([&] { return RealReallocMem(variable, size); });
        void* frame = __builtin_frame_address(0);
        void* old = *variable;
        const TResize r = PrepareResize(manager, old, size, frame);
        *variable = r.RuntimeBlock;
        void* result = keep.CallReal([&] { return RealReallocMem(variable, r.Request); });
        if (!result && !r.Releases) {
            if (*variable == r.RuntimeBlock)
                *variable = old;
            KeepOld(r);
            Failed(manager, kReallocMem, frame);
            return nullptr;
        }
        RemoveOld(manager, r, old);
        if (*variable)
            *variable = Record(manager, kReallocMem, *variable, size, r.Guarded, frame);
        return *variable;
    }

    static void* __cdecl GetMemoryHook(int32_t size)
    {
        TLastErrorKeeper keep;
        return Allocate(kGetMemory, size, __builtin_frame_address(0),
            keep.Around([](int32_t n) { return RealGetMemory ? RealGetMemory(n) : nullptr; }));
    }

    static int32_t __cdecl FreeMemoryHook(void* p)
    {
        TLastErrorKeeper keep;
        return Release(p, __builtin_frame_address(0),
            keep.Around([](void* a) { return RealFreeMemory ? RealFreeMemory(a) : 0; }));
    }

    static void* __cdecl ReallocMemoryHook(void* p, int32_t size)
    {
        TLastErrorKeeper keep;
        return Reallocate(kReallocMemory, p, size, __builtin_frame_address(0),
            keep.Around(
                [](void* a, int32_t n) { return RealReallocMemory ? RealReallocMemory(a, n) : nullptr; }));
    }

    static void* DELPHI_REGISTER SysGetMemHook(int32_t size)
    {
        TLastErrorKeeper keep;
        return Allocate(kSysGetMem, size, __builtin_frame_address(0),
            keep.Around([](int32_t n) { return RealSysGetMem ? RealSysGetMem(n) : nullptr; }));
    }

    static int32_t DELPHI_REGISTER SysFreeMemHook(void* p)
    {
        TLastErrorKeeper keep;
        return Release(p, __builtin_frame_address(0),
            keep.Around([](void* a) { return RealSysFreeMem ? RealSysFreeMem(a) : 0; }));
    }

    static void* DELPHI_REGISTER SysReallocMemHook(void* p, int32_t size)
    {
        TLastErrorKeeper keep;
        return Reallocate(kSysReallocMem, p, size, __builtin_frame_address(0),
            keep.Around(
                [](void* a, int32_t n) { return RealSysReallocMem ? RealSysReallocMem(a, n) : nullptr; }));
    }
};

// ---- Catalogue rows -------------------------------------------------------------------------------

template <class F> void* Address(F f)
{
    return reinterpret_cast<void*>(f);
}

struct TRow {
    const char* Export;
    const char* DbName;
    void* Hook;
    void* Variable;
    int32_t* Id; // set by the first row of a reporting routine
};

constexpr size_t kPackageRowCount = 12;
// The Sys routines: the last three package rows, which "bcbmm.dll" exports under the same names.
constexpr size_t kSysRows = 9;

template <int L> std::array<TRow, kPackageRowCount> PackageRows()
{
    using H = TLibraryHooks<L>;
    return {{
        {"@System@GetMemory$qi", "GetMemory", Address(&H::GetMemoryHook), &H::RealGetMemory, &GetMemoryId},
        {"@System@FreeMemory$qpv", "FreeMemory", Address(&H::FreeMemoryHook), &H::RealFreeMemory, nullptr},
        {"@System@ReallocMemory$qpvi", "ReallocMemory", Address(&H::ReallocMemoryHook), &H::RealReallocMemory,
            &ReallocMemoryId},
        {"@System@@GetMem$qqrv", "GetMem", Address(&H::GetMemHook), &H::RealGetMem, &GetMemId},
        {"@System@@GetMem$qqri", "GetMem", Address(&H::GetMemHook), &H::RealGetMem, nullptr},
        {"@System@@FreeMem$qqrv", "FreeMem", Address(&H::FreeMemHook), &H::RealFreeMem, nullptr},
        {"@System@@FreeMem$qqrpv", "FreeMem", Address(&H::FreeMemHook), &H::RealFreeMem, nullptr},
        {"@System@@ReallocMem$qqrv", "ReallocMem", Address(&H::ReallocMemHook), &H::RealReallocMem,
            &ReallocMemId},
        {"@System@@ReallocMem$qqrrpvi", "ReallocMem", Address(&H::ReallocMemHook), &H::RealReallocMem, nullptr},
        {"@System@SysGetMem$qqri", "SysGetMem", Address(&H::SysGetMemHook), &H::RealSysGetMem, &SysGetMemId},
        {"@System@SysFreeMem$qqrpv", "SysFreeMem", Address(&H::SysFreeMemHook), &H::RealSysFreeMem, nullptr},
        {"@System@SysReallocMem$qqrpvi", "SysReallocMem", Address(&H::SysReallocMemHook),
            &H::RealSysReallocMem, &SysReallocMemId},
    }};
}

template <int L> std::array<TRow, 3> BorlndmmRows()
{
    using H = TLibraryHooks<L>;
    return {{
        {"@Borlndmm@SysGetMem$qqri", "SysGetMem", Address(&H::SysGetMemHook), &H::RealSysGetMem, &SysGetMemId},
        {"@Borlndmm@SysFreeMem$qqrpv", "SysFreeMem", Address(&H::SysFreeMemHook), &H::RealSysFreeMem, nullptr},
        {"@Borlndmm@SysReallocMem$qqrpvi", "SysReallocMem", Address(&H::SysReallocMemHook),
            &H::RealSysReallocMem, &SysReallocMemId},
    }};
}

const char* const kPackages[]
    = {"VCL35.bpl", "VCL40.bpl", "VCL50.bpl", "VCL60.bpl", "RTL70.bpl", "RTL80.bpl", "VCL80.bpl"};
constexpr int kPackageCount = 7;
// Library indexes: the packages in table order, then "borlndmm.dll", then "bcbmm.dll".
constexpr int kBorlndmm = kPackageCount;
constexpr int kBcbmm = kPackageCount + 1;

template <int... L> std::array<std::array<TRow, kPackageRowCount>, kPackageCount> AllPackageRows(
    std::integer_sequence<int, L...>)
{
    return {PackageRows<L>()...};
}

void Register(IHookManager* manager, const char* library, const TRow& row)
{
    const int32_t id = manager->AddFunction(library, row.DbName, row.Export, row.Hook, row.Variable, "");
    if (row.Id)
        *row.Id = id;
}

} // namespace

void InstallPackageHooks(IHookManager* manager)
{
    g_manager = manager;
    const auto packageRows = AllPackageRows(std::make_integer_sequence<int, kPackageCount>());
    for (int package = 0; package < kPackageCount; ++package)
        for (const TRow& row : packageRows[package])
            Register(manager, kPackages[package], row);
    for (const TRow& row : BorlndmmRows<kBorlndmm>())
        Register(manager, "borlndmm.dll", row);
    const auto bcbmmRows = PackageRows<kBcbmm>();
    for (size_t i = kSysRows; i < bcbmmRows.size(); ++i)
        Register(manager, "bcbmm.dll", bcbmmRows[i]);
}
