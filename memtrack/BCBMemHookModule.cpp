#include "memtrack/BCBMemHookModule.h"

#include "memtrack/MemHelpers.h"

#include <array>
#include <atomic>
#include <cstring>
#include <utility>

const char* const BcbMultiThreadLibraries[kBcbLibraryCount]
    = {"cc3270mt.dll", "cc3260mt.dll", "cc3250mt.dll", "cp3245mt.dll", "cp3230mt.dll", "cp3240mt.dll",
        "cw3245mt.dll", "cw3240mt.dll", "cw3230mt.dll", "cw3220mt.dll", "cw3215mt.dll"};
const char* const BcbSingleThreadLibraries[kBcbLibraryCount]
    = {"cc3270.dll", "cc3260.dll", "cc3250.dll", "cp3245.dll", "cp3230.dll", "cp3240.dll", "cw3245.dll",
        "cw3240.dll", "cw3230.dll", "cw3220.dll", "cw3215.dll"};

int32_t BcbFunctionIds[beExportCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

namespace {

struct TExportInfo {
    const char* Export;
    const char* DbName;
    const char* RecordName; // nil: the export makes no block
    const char* FailureText;
};
const TExportInfo kExports[beExportCount] = {
    {"_malloc", "malloc", "malloc", "malloc allocation failure"},
    {"_calloc", "calloc", "calloc", "calloc allocation failure"},
    {"_free", "free", nullptr, nullptr},
    {"_realloc", "realloc", "realloc", "realloc allocation failure"},
    {"__expand", "_expand", "_expand", "_expand allocation failure"},
    {"__msize", "_msize", nullptr, nullptr},
    {"@$bdele$qpv", "operator delete", nullptr, nullptr},
    {"@$bdla$qpv", "operator delete[]", nullptr, nullptr},
    {"@$bnew$qui", "operator new", "operator new", "operator new allocation failure"},
    {"@$bnwa$qui", "operator new[]", "operator new[]", "operator new[] allocation failure"},
    {"@$bnew$quipv", "operator new", "operator new", "operator new allocation failure"},
    {"@$bnwa$quipv", "operator new[]", "operator new[]", "operator new[] allocation failure"},
};

using TAllocProc = void*(__cdecl*)(size_t);
using TCallocProc = void*(__cdecl*)(size_t, size_t);
using TFreeProc = void(__cdecl*)(void*);
using TReallocProc = void*(__cdecl*)(void*, size_t);
using TMsizeProc = size_t(__cdecl*)(void*);
using TNewWhereProc = void*(__cdecl*)(size_t, void*);

enum TBuild { kMultiThread, kSingleThread, kBuildCount };

// The real routines, filled by the host: one set per library. Two runtimes loaded at once each have a
// heap of their own, and a block must go back to the runtime that made it.
void* g_real[kBuildCount][kBcbLibraryCount][beExportCount] = {};

int32_t g_groupId = 0;
int32_t g_itemId = 0;
// Set with the first guarded record: until then no block carries guards, and releases need not look
// their blocks up.
std::atomic<bool> g_anyGuarded{false};

template <class T> T Real(TBuild build, int32_t library, TBcbExport e)
{
    return reinterpret_cast<T>(__atomic_load_n(&g_real[build][library][e], __ATOMIC_ACQUIRE));
}

int32_t Handle(const void* p)
{
    return static_cast<int32_t>(reinterpret_cast<uintptr_t>(p));
}

uint8_t* Bytes(void* p)
{
    return static_cast<uint8_t*>(p);
}

// Sizes whose guarded request still fits (and stays below what a record's size can say).
bool Guardable(size_t size)
{
    return size <= 0x7FFFFFFFu - kGuardOverhead;
}

size_t Request(size_t size, bool guarded)
{
    return guarded ? size + kGuardOverhead : size;
}

// The resource manager, while the item exists and the hook manager offers one.
struct TManager : MemHelpers::TResourceManagerHold {
    explicit operator bool() const { return g_itemId > 0 && Get() != nullptr; }
};

void Failed(IGVResourceManager* manager, TBcbExport e, void* frame)
{
    manager->AddError(0, 0, kExports[e].FailureText, 0, -1, frame);
}

// Records the block the runtime made at P (nil: the failure is recorded). A guarded block gets its
// guards and is handed out at P + 4 once it has its record; a block nobody recorded goes out at the
// runtime's own address, untouched, so that its release passes through unchanged.
void* Record(IGVResourceManager* manager, void* p, size_t size, bool guarded, TBcbExport e, void* frame)
{
    if (!p) {
        Failed(manager, e, frame);
        return p;
    }
    void* user = guarded ? Bytes(p) + kGuardSize : p;
    TResourceRecord* r = manager->AddResource(kExports[e].RecordName, Handle(user),
        static_cast<int32_t>(size), g_groupId, g_itemId, BcbFunctionIds[e], 0, frame);
    if (!r)
        return p;
    if (guarded) {
        MemHelpers::SetGuards(p, static_cast<int32_t>(size));
        r->Flags |= kRecordGuarded;
        g_anyGuarded.store(true, std::memory_order_release);
    } else {
        r->Flags &= ~kRecordGuarded;
    }
    return user;
}

// Whether the block at P went out with guards: its group holds a guarded record of it. The block's
// layout, not the guard switch as it is now, decides how it goes back to the runtime.
bool IsGuarded(IGVResourceManager* manager, void* p, int32_t& size)
{
    if (!p || !g_anyGuarded.load(std::memory_order_acquire))
        return false;
    TResourceRecord* r = manager->FindResource(Handle(p), g_groupId);
    if (!r || !(r->Flags & kRecordGuarded))
        return false;
    size = r->Size;
    return true;
}

// The address the runtime knows the block at P by; a guarded block's guards are checked on the way.
void* RuntimeAddress(IGVResourceManager* manager, void* p, void* frame, bool& guarded)
{
    int32_t size = 0;
    guarded = IsGuarded(manager, p, size);
    if (!guarded)
        return p;
    MemHelpers::CheckGuards(manager, p, size, frame);
    return Bytes(p) - kGuardSize;
}

void* Allocate(TAllocProc real, size_t size, TBcbExport e, void* frame)
{
    TManager manager;
    if (!manager)
        return real(size);
    const bool guarded = MemHelpers::GuardsOn() && Guardable(size);
    return Record(manager.Get(), real(Request(size, guarded)), size, guarded, e, frame);
}

void Release(TFreeProc real, void* p, void* frame)
{
    TManager manager;
    if (!manager || !p) {
        real(p);
        return;
    }
    bool guarded;
    void* a = RuntimeAddress(manager.Get(), p, frame, guarded);
    // Before the runtime call: once released, the address can be handed out again on another thread,
    // and its new record must not be the one removed.
    manager->RemoveResource(Handle(p), g_groupId);
    real(a);
}

void* Resize(TReallocProc real, void* p, size_t size, TBcbExport e, void* frame)
{
    TManager manager;
    if (!manager)
        return real(p, size);
    // Found before the call: once the runtime has let the old block go, another thread can be handed its
    // address and record it, and that newer record is not this block's to remove.
    TResourceRecord* old = p ? manager->FindResource(Handle(p), g_groupId) : nullptr;
    const bool wasGuarded = old && (old->Flags & kRecordGuarded);
    if (wasGuarded)
        MemHelpers::CheckGuards(manager.Get(), p, old->Size, frame);
    void* a = wasGuarded ? Bytes(p) - kGuardSize : p;
    // The runtime copies the old bytes, guard included: a resized block keeps the old one's layout.
    // realloc(p, 0) releases the block: it stays a release, never a request for the guards alone.
    const bool releases = e == beRealloc && p && size == 0;
    const bool guarded = p ? wasGuarded && !releases : MemHelpers::GuardsOn() && Guardable(size);
    void* q = guarded && !Guardable(size) ? nullptr : real(a, Request(size, guarded));
    // _expand leaves the block where it is; a failed realloc of a size other than 0 keeps the old block.
    const bool oldBlockGone = q || releases;
    if (p && oldBlockGone && (!old || manager->FindResource(Handle(p), g_groupId) == old))
        manager->RemoveResource(Handle(p), g_groupId);
    // The release that realloc(p, 0) is answers nil: nothing was asked for, nothing failed.
    if (!q && releases)
        return nullptr;
    return Record(manager.Get(), q, size, guarded, e, frame);
}

void* AllocateZeroed(TCallocProc real, TReallocProc libraryRealloc, size_t count, size_t size, void* frame)
{
    TManager manager;
    if (!manager)
        return real(count, size);
    const uint64_t total = static_cast<uint64_t>(count) * size;
    void* p = real(count, size);
    bool guarded = false;
    if (p && MemHelpers::GuardsOn() && total <= 0x7FFFFFFFu - kGuardOverhead) {
        // Enlarged through the realloc of the runtime that made the block; without it, or when it
        // fails, the zeroed block goes out as it is, without guards.
        if (libraryRealloc) {
            if (void* q = libraryRealloc(p, static_cast<size_t>(total) + kGuardOverhead)) {
                p = q;
                // The user area starts 4 bytes on: its last 4 bytes are the new ones.
                std::memset(Bytes(p) + total, 0, kGuardSize);
                guarded = true;
            }
        }
    }
    return Record(manager.Get(), p, static_cast<size_t>(total), guarded, beCalloc, frame);
}

size_t BlockSize(TMsizeProc real, void* p)
{
    TManager manager;
    int32_t size = 0;
    if (!manager || !IsGuarded(manager.Get(), p, size))
        return real(p);
    const size_t full = real(Bytes(p) - kGuardSize);
    return full >= static_cast<size_t>(kGuardOverhead) ? full - kGuardOverhead : full;
}

// One set of replacements per library. Each passes its own frame: reports and errors walk the stack from
// the replacement, so the first entry is the target's call.
template <TBuild B, int32_t L> struct TReplacements {
    static void* __cdecl Malloc(size_t size) { return New(beMalloc, size, __builtin_frame_address(0)); }
    static void* __cdecl Calloc(size_t count, size_t size)
    {
        auto real = Real<TCallocProc>(B, L, beCalloc);
        return real ? AllocateZeroed(real, Real<TReallocProc>(B, L, beRealloc), count, size,
                          __builtin_frame_address(0))
                    : nullptr;
    }
    static void __cdecl Free(void* p) { Delete(beFree, p, __builtin_frame_address(0)); }
    static void* __cdecl Realloc(void* p, size_t size)
    {
        return Change(beRealloc, p, size, __builtin_frame_address(0));
    }
    static void* __cdecl Expand(void* p, size_t size)
    {
        return Change(beExpand, p, size, __builtin_frame_address(0));
    }
    static size_t __cdecl Msize(void* p)
    {
        auto real = Real<TMsizeProc>(B, L, beMsize);
        return real ? BlockSize(real, p) : static_cast<size_t>(-1);
    }
    static void __cdecl OperatorDelete(void* p) { Delete(beDelete, p, __builtin_frame_address(0)); }
    static void __cdecl OperatorDeleteArray(void* p) { Delete(beDeleteArray, p, __builtin_frame_address(0)); }
    static void* __cdecl OperatorNew(size_t size) { return New(beNew, size, __builtin_frame_address(0)); }
    static void* __cdecl OperatorNewArray(size_t size)
    {
        return New(beNewArray, size, __builtin_frame_address(0));
    }
    // The two-argument new is placement new: it answers the caller's storage, which is no block of the
    // runtime's. The call passes through untouched.
    static void* __cdecl OperatorNewWhere(size_t size, void* where) { return NewWhere(beNewWhere, size, where); }
    static void* __cdecl OperatorNewArrayWhere(size_t size, void* where)
    {
        return NewWhere(beNewArrayWhere, size, where);
    }

    static void* New(TBcbExport e, size_t size, void* frame)
    {
        auto real = Real<TAllocProc>(B, L, e);
        return real ? Allocate(real, size, e, frame) : nullptr;
    }
    static void Delete(TBcbExport e, void* p, void* frame)
    {
        if (auto real = Real<TFreeProc>(B, L, e))
            Release(real, p, frame);
    }
    static void* Change(TBcbExport e, void* p, size_t size, void* frame)
    {
        auto real = Real<TReallocProc>(B, L, e);
        return real ? Resize(real, p, size, e, frame) : nullptr;
    }
    static void* NewWhere(TBcbExport e, size_t size, void* where)
    {
        auto real = Real<TNewWhereProc>(B, L, e);
        return real ? real(size, where) : nullptr;
    }

    static inline void* const Table[beExportCount] = {
        reinterpret_cast<void*>(&Malloc),
        reinterpret_cast<void*>(&Calloc),
        reinterpret_cast<void*>(&Free),
        reinterpret_cast<void*>(&Realloc),
        reinterpret_cast<void*>(&Expand),
        reinterpret_cast<void*>(&Msize),
        reinterpret_cast<void*>(&OperatorDelete),
        reinterpret_cast<void*>(&OperatorDeleteArray),
        reinterpret_cast<void*>(&OperatorNew),
        reinterpret_cast<void*>(&OperatorNewArray),
        reinterpret_cast<void*>(&OperatorNewWhere),
        reinterpret_cast<void*>(&OperatorNewArrayWhere),
    };
};

// The replacement tables of every library of build B, by library index.
template <TBuild B, int32_t... L>
constexpr std::array<void* const*, kBcbLibraryCount> Tables(std::integer_sequence<int32_t, L...>)
{
    return {TReplacements<B, L>::Table...};
}

} // namespace

void InstallBcbHooks(IHookManager* manager, int32_t groupId, int32_t itemId)
{
    if (!manager)
        return;
    g_groupId = groupId;
    g_itemId = itemId;
    struct TSet {
        const char* const* Libraries;
        std::array<void* const*, kBcbLibraryCount> Replacements;
        TBuild Build;
    };
    const TSet sets[] = {
        {BcbMultiThreadLibraries, Tables<kMultiThread>(std::make_integer_sequence<int32_t, kBcbLibraryCount>()),
            kMultiThread},
        {BcbSingleThreadLibraries,
            Tables<kSingleThread>(std::make_integer_sequence<int32_t, kBcbLibraryCount>()), kSingleThread},
    };
    for (const TSet& set : sets)
        for (int32_t lib = 0; lib < kBcbLibraryCount; ++lib)
            for (int32_t e = 0; e < beExportCount; ++e) {
                const int32_t id = manager->AddFunction(set.Libraries[lib], kExports[e].DbName,
                    kExports[e].Export, set.Replacements[lib][e], &g_real[set.Build][lib][e], "");
                if (kExports[e].RecordName)
                    BcbFunctionIds[e] = id;
            }
}
