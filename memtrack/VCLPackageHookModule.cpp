#include "memtrack/VCLPackageHookModule.h"

#include "memtrack/MemHelpers.h"
#include "memtrack/VCLMemoryIds.h"
#include "runtime/ShortString.h"
#include "runtime/WiretapSharedVars.h"
#include "runtime/uLastError.h"

#include <atomic>
#include <climits>
#include <cstring>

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

// The real routines, filled by the host; one per replacement, shared by every library and by both export
// names of a routine.
void*(DELPHI_REGISTER* RealGetMem)(int32_t size) = nullptr;
int32_t(DELPHI_REGISTER* RealFreeMem)(void* p) = nullptr;
void*(DELPHI_REGISTER* RealReallocMem)(void** p, int32_t size) = nullptr;
void*(__cdecl* RealGetMemory)(int32_t size) = nullptr;
int32_t(__cdecl* RealFreeMemory)(void* p) = nullptr;
void*(__cdecl* RealReallocMemory)(void* p, int32_t size) = nullptr;
void*(DELPHI_REGISTER* RealSysGetMem)(int32_t size) = nullptr;
int32_t(DELPHI_REGISTER* RealSysFreeMem)(void* p) = nullptr;
void*(DELPHI_REGISTER* RealSysReallocMem)(void* p, int32_t size) = nullptr;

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

// A resize: the old block's record as it was, the address the runtime knows the block by, and the new
// size and layout. A new block keeps the old one's layout (the runtime copies the old bytes, lower guard
// included); a block made from nil follows the switch.
struct TResize {
    void* RuntimeBlock;
    bool Guarded;
    int32_t Request;
    // The runtime releases the block for a size of 0 or less; nil is then no failure.
    bool Releases;
    bool Known; // the old block had a record: these are its values
    bool OldGuarded;
    int32_t OldSize;
    int32_t OldFunctionId;
    char OldName[ShortString<128>::Width + 1];
};

// Checks the old block's guards and removes its record before the runtime call: the runtime may release
// the old block, and another thread be handed its address, before the call returns.
TResize PrepareResize(IGVResourceManager* manager, void* p, int32_t size, void* frame)
{
    TResize r{};
    r.RuntimeBlock = p;
    if (p) {
        try {
            if (const TResourceRecord* record = manager->FindResource(Handle(p), VclMemoryGroupId)) {
                r.Known = true;
                r.OldGuarded = record->Flags & kRecordGuarded;
                r.OldSize = record->Size;
                r.OldFunctionId = record->FuncId;
                const uint8_t length = record->Text[0];
                std::memcpy(r.OldName, record->Text + 1, length);
                r.OldName[length] = 0;
            }
            if (r.OldGuarded) {
                r.RuntimeBlock = Lower(p);
                MemHelpers::CheckGuards(manager, p, r.OldSize, frame);
            }
        } catch (...) {
        }
        Remove(manager, p);
    }
    r.Guarded = (p ? r.OldGuarded : GuardSwitch()) && Enlargeable(size);
    r.Request = r.Guarded ? size + kGuardOverhead : size;
    r.Releases = r.Request <= 0;
    return r;
}

// The runtime could not resize the block and kept it: its record comes back.
void KeepOldBlock(IGVResourceManager* manager, const TResize& r, void* p, void* frame)
{
    if (!r.Known)
        return;
    try {
        if (TResourceRecord* record = manager->AddResource(r.OldName, Handle(p), r.OldSize, VclMemoryGroupId,
                VclMemoryItemId, r.OldFunctionId, 0, frame)) {
            if (r.OldGuarded)
                record->Flags |= kRecordGuarded;
            else
                record->Flags &= ~kRecordGuarded;
        }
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
        KeepOldBlock(manager, r, p, frame);
        Failed(manager, routine, frame);
        return nullptr;
    }
    return q ? Record(manager, routine, q, size, r.Guarded, frame) : nullptr;
}

// ---- Replacements ---------------------------------------------------------------------------------

void* DELPHI_REGISTER GetMemHook(int32_t size)
{
    TLastErrorKeeper keep;
    return Allocate(kGetMem, size, __builtin_frame_address(0),
        keep.Around([](int32_t n) { return RealGetMem ? RealGetMem(n) : nullptr; }));
}

int32_t DELPHI_REGISTER FreeMemHook(void* p)
{
    TLastErrorKeeper keep;
    return Release(
        p, __builtin_frame_address(0), keep.Around([](void* a) { return RealFreeMem ? RealFreeMem(a) : 0; }));
}

// The VCL's ReallocMem(var P; Size): the runtime leaves the new block in the caller's variable and
// answers it in EAX (nil when the block could not be resized; the variable then still holds the old one).
void* DELPHI_REGISTER ReallocMemHook(void** variable, int32_t size)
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
        KeepOldBlock(manager, r, old, frame);
        Failed(manager, kReallocMem, frame);
        return nullptr;
    }
    if (*variable)
        *variable = Record(manager, kReallocMem, *variable, size, r.Guarded, frame);
    return *variable;
}

void* __cdecl GetMemoryHook(int32_t size)
{
    TLastErrorKeeper keep;
    return Allocate(kGetMemory, size, __builtin_frame_address(0),
        keep.Around([](int32_t n) { return RealGetMemory ? RealGetMemory(n) : nullptr; }));
}

int32_t __cdecl FreeMemoryHook(void* p)
{
    TLastErrorKeeper keep;
    return Release(p, __builtin_frame_address(0),
        keep.Around([](void* a) { return RealFreeMemory ? RealFreeMemory(a) : 0; }));
}

void* __cdecl ReallocMemoryHook(void* p, int32_t size)
{
    TLastErrorKeeper keep;
    return Reallocate(kReallocMemory, p, size, __builtin_frame_address(0),
        keep.Around(
            [](void* a, int32_t n) { return RealReallocMemory ? RealReallocMemory(a, n) : nullptr; }));
}

void* DELPHI_REGISTER SysGetMemHook(int32_t size)
{
    TLastErrorKeeper keep;
    return Allocate(kSysGetMem, size, __builtin_frame_address(0),
        keep.Around([](int32_t n) { return RealSysGetMem ? RealSysGetMem(n) : nullptr; }));
}

int32_t DELPHI_REGISTER SysFreeMemHook(void* p)
{
    TLastErrorKeeper keep;
    return Release(p, __builtin_frame_address(0),
        keep.Around([](void* a) { return RealSysFreeMem ? RealSysFreeMem(a) : 0; }));
}

void* DELPHI_REGISTER SysReallocMemHook(void* p, int32_t size)
{
    TLastErrorKeeper keep;
    return Reallocate(kSysReallocMem, p, size, __builtin_frame_address(0),
        keep.Around(
            [](void* a, int32_t n) { return RealSysReallocMem ? RealSysReallocMem(a, n) : nullptr; }));
}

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

const TRow kPackageRows[] = {
    {"@System@GetMemory$qi", "GetMemory", Address(&GetMemoryHook), &RealGetMemory, &GetMemoryId},
    {"@System@FreeMemory$qpv", "FreeMemory", Address(&FreeMemoryHook), &RealFreeMemory, nullptr},
    {"@System@ReallocMemory$qpvi", "ReallocMemory", Address(&ReallocMemoryHook), &RealReallocMemory,
        &ReallocMemoryId},
    {"@System@@GetMem$qqrv", "GetMem", Address(&GetMemHook), &RealGetMem, &GetMemId},
    {"@System@@GetMem$qqri", "GetMem", Address(&GetMemHook), &RealGetMem, nullptr},
    {"@System@@FreeMem$qqrv", "FreeMem", Address(&FreeMemHook), &RealFreeMem, nullptr},
    {"@System@@FreeMem$qqrpv", "FreeMem", Address(&FreeMemHook), &RealFreeMem, nullptr},
    {"@System@@ReallocMem$qqrv", "ReallocMem", Address(&ReallocMemHook), &RealReallocMem, &ReallocMemId},
    {"@System@@ReallocMem$qqrrpvi", "ReallocMem", Address(&ReallocMemHook), &RealReallocMem, nullptr},
    {"@System@SysGetMem$qqri", "SysGetMem", Address(&SysGetMemHook), &RealSysGetMem, &SysGetMemId},
    {"@System@SysFreeMem$qqrpv", "SysFreeMem", Address(&SysFreeMemHook), &RealSysFreeMem, nullptr},
    {"@System@SysReallocMem$qqrpvi", "SysReallocMem", Address(&SysReallocMemHook), &RealSysReallocMem,
        &SysReallocMemId},
};
// The Sys routines: the last three package rows, which "bcbmm.dll" exports under the same names.
constexpr size_t kSysRows = 9;

const TRow kBorlndmmRows[] = {
    {"@Borlndmm@SysGetMem$qqri", "SysGetMem", Address(&SysGetMemHook), &RealSysGetMem, &SysGetMemId},
    {"@Borlndmm@SysFreeMem$qqrpv", "SysFreeMem", Address(&SysFreeMemHook), &RealSysFreeMem, nullptr},
    {"@Borlndmm@SysReallocMem$qqrpvi", "SysReallocMem", Address(&SysReallocMemHook), &RealSysReallocMem,
        &SysReallocMemId},
};

const char* const kPackages[]
    = {"VCL35.bpl", "VCL40.bpl", "VCL50.bpl", "VCL60.bpl", "RTL70.bpl", "RTL80.bpl", "VCL80.bpl"};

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
    for (const char* package : kPackages)
        for (const TRow& row : kPackageRows)
            Register(manager, package, row);
    for (const TRow& row : kBorlndmmRows)
        Register(manager, "borlndmm.dll", row);
    for (size_t i = kSysRows; i < std::size(kPackageRows); ++i)
        Register(manager, "bcbmm.dll", kPackageRows[i]);
}
