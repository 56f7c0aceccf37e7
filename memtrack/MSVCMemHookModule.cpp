#include "memtrack/MSVCMemHookModule.h"

#include "memtrack/MemHelpers.h"
#include "runtime/HookMngr.h"
#include "runtime/HookSeams.h"
#include "runtime/MemoryProbe.h"
#include "runtime/WiretapSharedVars.h"
#include "runtime/uLastError.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>

namespace {

using TAllocHook = int(__cdecl*)(int, void*, size_t, int, long, const unsigned char*, int);
using TSetAllocHook = TAllocHook(__cdecl*)(TAllocHook);
using TBaseAlloc = void*(__cdecl*)(size_t);
using TBaseRealloc = void*(__cdecl*)(void*, size_t);

constexpr int kHookAlloc = 1;
constexpr int kHookRealloc = 2;
constexpr int kHookFree = 3;
constexpr int32_t kRuntimeBlock = 2; // the runtime's own blocks
// The runtime asks its base allocator for the header, the user data and the gap after it.
constexpr int32_t kBlockOverhead = kCrtHeaderSize + 4;

struct TCrtRuntime {
    const char* FileName;
    HMODULE Handle; // from this library's own LoadLibraryA; 0 = not attached
    TCrtModuleInfo Info;
    TSetAllocHook SetAllocHook;
    TAllocHook PreviousHook;
};
TCrtRuntime g_runtimes[] = {
    {"MSVCRTD.DLL", nullptr, {}, nullptr, nullptr},
    {"MSVCR70D.DLL", nullptr, {}, nullptr, nullptr},
    {"MSVCR71D.DLL", nullptr, {}, nullptr, nullptr},
    {"MSVCR72D.DLL", nullptr, {}, nullptr, nullptr},
};

// Element i belongs to the host's module record i. A fixed array: the wrappers read it on every
// allocation while an installation may run on another thread, so elements never move.
struct TStaticCrtModule {
    TCrtModuleInfo Info;
    TSetAllocHook SetAllocHook;
    TAllocHook PreviousHook;
};
TStaticCrtModule g_static[TGlobalVarsBlock::kMaxModuleRecords];
volatile LONG g_staticCount = 0;

// Every rewired call, so that unload can give it its old target back.
struct TPatch {
    uint8_t* Displacement;
    int32_t Original;
    void* ModuleBase;
};
TPatch g_patches[64];
int g_patchCount = 0;

// Serialises installation, rewiring and uninstallation; the wrappers and the hook's record keeping take
// no lock.
SRWLOCK g_lock = SRWLOCK_INIT;
class TExclusive {
public:
    TExclusive() { AcquireSRWLockExclusive(&g_lock); }
    ~TExclusive() { ReleaseSRWLockExclusive(&g_lock); }
    TExclusive(const TExclusive&) = delete;
    TExclusive& operator=(const TExclusive&) = delete;
};

int32_t g_groupId = 0;
int32_t g_itemId = 0;
int32_t g_allocId = -1;
int32_t g_reallocId = -1;

// The block use of the thread's latest hook call: the base-allocator call that follows on the same
// thread belongs to it, whatever other threads allocate in between.
DWORD g_blockUseSlot = TLS_OUT_OF_INDEXES;

void SetLastBlockUse(int32_t blockUse)
{
    if (g_blockUseSlot != TLS_OUT_OF_INDEXES)
        TlsSetValue(g_blockUseSlot, reinterpret_cast<void*>(static_cast<intptr_t>(blockUse)));
}
int32_t LastBlockUse()
{
    if (g_blockUseSlot == TLS_OUT_OF_INDEXES)
        return 0;
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(TlsGetValue(g_blockUseSlot)));
}

// The user data of the thread's resize whose record waits for the rewired resize call: only that call
// knows whether the old block is gone. The runtime holds its heap lock from the hook call to the base
// call, so no other thread can get the old address meanwhile.
DWORD g_resizeSlot = TLS_OUT_OF_INDEXES;

struct TThreadSlotsFinalization {
    ~TThreadSlotsFinalization()
    {
        for (DWORD slot : {g_blockUseSlot, g_resizeSlot})
            if (slot != TLS_OUT_OF_INDEXES)
                TlsFree(slot);
    }
} g_threadSlotsFinalization;

void* TakePendingResize()
{
    if (g_resizeSlot == TLS_OUT_OF_INDEXES)
        return nullptr;
    void* user = TlsGetValue(g_resizeSlot);
    if (user)
        TlsSetValue(g_resizeSlot, nullptr);
    return user;
}

template <class T> T Load(T& slot)
{
    return __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
}
template <class T> void Store(T& slot, T value)
{
    __atomic_store_n(&slot, value, __ATOMIC_RELEASE);
}

bool IsWindowsNT()
{
    return (GetVersion() & 0x80000000u) == 0;
}

int32_t FunctionId(const char* name)
{
    TWinAPIDatabaseSeam* database = WinAPIDatabaseSeam();
    if (!database)
        return -1;
    try {
        return database->GetWinAPIFunctionID(name, "");
    } catch (...) {
        return -1;
    }
}

// The size of the module at Handle from a ToolHelp snapshot of this process; false when it is not there.
bool FindModuleEntry(HMODULE handle, int32_t& size)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId());
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    MODULEENTRY32 entry{};
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL more = Module32First(snapshot, &entry); more && !found; more = Module32Next(snapshot, &entry))
        if (entry.hModule == handle) {
            size = static_cast<int32_t>(entry.modBaseSize);
            found = true;
        }
    CloseHandle(snapshot);
    return found;
}

// Base, size and entry point of the module at Handle. On Windows NT false when the system cannot say;
// on Windows 9x a module missing from the snapshot keeps what Info had.
bool FillModuleInfo(HMODULE handle, TCrtModuleInfo& info)
{
    if (IsWindowsNT()) {
        MODULEINFO module{};
        if (!GetModuleInformation(GetCurrentProcess(), handle, &module, sizeof module))
            return false;
        static_assert(sizeof module == kModuleInfoSize);
        std::memcpy(&info, &module, sizeof module);
        return true;
    }
    int32_t size = 0;
    if (FindModuleEntry(handle, size)) {
        info.Base = handle;
        info.Size = size;
    }
    return true;
}

bool ModuleStillAt(const void* address, const void* base)
{
    HMODULE module = nullptr;
    return GetModuleHandleExA(
               GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
               static_cast<const char*>(address), &module)
        && module == base;
}

void ClearTargets(TCrtModuleInfo& info)
{
    Store(info.AllocTarget, static_cast<void*>(nullptr));
    Store(info.ReallocTarget, static_cast<void*>(nullptr));
    Store(info.ExpandTarget, static_cast<void*>(nullptr));
}

// ---- The wrappers of the base allocator -------------------------------------------------------------

void Report(const char* text, void* head, size_t size, int32_t functionId)
{
    try {
        MemHelpers::TResourceManagerHold manager;
        if (!manager || g_itemId <= 0)
            return;
        manager->AddResource(text, static_cast<int32_t>(reinterpret_cast<uintptr_t>(head) + kCrtHeaderSize),
            static_cast<int32_t>(size) - kBlockOverhead, g_groupId, g_itemId, functionId, 0, nullptr);
    } catch (...) {
    }
}

void* __cdecl BaseAllocWrapper(size_t size)
{
    TCrtModuleInfo* info = FindCrtModule(__builtin_return_address(0));
    auto target = reinterpret_cast<TBaseAlloc>(Load(info->AllocTarget));
    if (!target)
        return nullptr;
    void* p = target(size);
    const TLastErrorKeeper keep;
    if (p && MemHelpers::BlockType(LastBlockUse()) != kRuntimeBlock)
        Report("allocated memory", p, size, g_allocId);
    return p;
}

void RemoveRecord(void* user)
{
    try {
        MemHelpers::TResourceManagerHold manager;
        if (manager && g_itemId > 0)
            manager->RemoveResource(static_cast<int32_t>(reinterpret_cast<uintptr_t>(user)), g_groupId);
    } catch (...) {
    }
}

void* Reallocated(void* block, void* p, size_t size)
{
    const TLastErrorKeeper keep; // the real resize has returned
    // A failed resize leaves the old block as it was, and its record with it.
    void* pending = TakePendingResize();
    if (pending && (p || pending != MemHelpers::HeaderToData(block)))
        RemoveRecord(pending);
    if (p && MemHelpers::BlockType(LastBlockUse()) != kRuntimeBlock)
        Report("reallocated memory", p, size, g_reallocId);
    return p;
}

void* __cdecl BaseReallocWrapper(void* block, size_t size)
{
    TCrtModuleInfo* info = FindCrtModule(__builtin_return_address(0));
    auto target = reinterpret_cast<TBaseRealloc>(Load(info->ReallocTarget));
    return target ? Reallocated(block, target(block, size), size) : nullptr;
}

void* __cdecl BaseExpandWrapper(void* block, size_t size)
{
    TCrtModuleInfo* info = FindCrtModule(__builtin_return_address(0));
    auto target = reinterpret_cast<TBaseRealloc>(Load(info->ExpandTarget));
    return target ? Reallocated(block, target(block, size), size) : nullptr;
}

bool IsWrapper(const void* p)
{
    return p == reinterpret_cast<const void*>(&BaseAllocWrapper)
        || p == reinterpret_cast<const void*>(&BaseReallocWrapper)
        || p == reinterpret_cast<const void*>(&BaseExpandWrapper);
}

// ---- Rewiring ---------------------------------------------------------------------------------------

// Copies up to Size bytes of code at Address, as far as they are readable.
size_t ReadCode(const void* address, uint8_t* buffer, size_t size)
{
    const uintptr_t at = reinterpret_cast<uintptr_t>(address);
    while (size > 0 && !ReadGuarded(at, buffer, size)) {
        // Cut back to the start of the last page the range touches: what lies before it may be readable.
        const uintptr_t pageStart = (at + size - 1) & ~uintptr_t(0xFFF);
        size = pageStart > at ? pageStart - at : 0;
    }
    return size;
}

// push (first or second register); call rel32; add esp, ArgBytes
bool IsCall(const uint8_t* code, size_t i, uint8_t push1, uint8_t push2, uint8_t argBytes)
{
    return (code[i] == push1 || code[i] == push2) && code[i + 1] == 0xE8 && code[i + 6] == 0x83
        && code[i + 7] == 0xC4 && code[i + 8] == argBytes;
}

int32_t Displacement(const uint8_t* code)
{
    int32_t d;
    std::memcpy(&d, code, sizeof d);
    return d;
}

// Captures the target of the call found at code offset I (read from RA) into Slot and rewires the call
// to Wrapper. The target is kept even when the rewrite fails, so no later hook call retries it.
bool Rewire(void* ra, size_t i, const uint8_t* code, void*& slot, const void* wrapper, void* moduleBase)
{
    uint8_t* site = static_cast<uint8_t*>(ra) + i + 2;
    const int32_t displacement = Displacement(code + i + 2);
    void* target = site + 4 + displacement;
    if (IsWrapper(target)) {
        // Already leads here (a module hooked again): the wrapper must never call itself, so the target
        // comes from the rewrite that was made, or stays unknown.
        for (int k = 0; k < g_patchCount; ++k)
            if (g_patches[k].Displacement == site)
                Store(slot, static_cast<void*>(site + 4 + g_patches[k].Original));
        return true;
    }
    Store(slot, target);
    // A call that could not be given back at unload would lead into a library that is gone.
    if (g_patchCount >= static_cast<int>(std::size(g_patches)))
        return false;
    if (!PatchCallTarget(site, wrapper))
        return false;
    g_patches[g_patchCount++] = {site, displacement, moduleBase};
    return true;
}

bool PatchAllocCall(void* ra, TCrtModuleInfo* info)
{
    TExclusive lock;
    if (Load(info->AllocTarget))
        return true;
    uint8_t code[512];
    const size_t n = ReadCode(ra, code, sizeof code);
    for (size_t i = 0; i <= 503 && i + 9 <= n; ++i)
        if (IsCall(code, i, 0x51, 0x52, 4))
            return Rewire(
                ra, i, code, info->AllocTarget, reinterpret_cast<const void*>(&BaseAllocWrapper), info->Base);
    return false;
}

bool PatchReallocCalls(void* ra, TCrtModuleInfo* info)
{
    TExclusive lock;
    if (Load(info->ReallocTarget))
        return true;
    uint8_t code[768];
    const size_t n = ReadCode(ra, code, sizeof code);
    bool result = false;
    bool first = false;
    for (size_t i = 0; i <= 759 && i + 9 <= n; ++i) {
        if (!first) {
            if (IsCall(code, i, 0x51, 0x52, 8)) {
                result = Rewire(ra, i, code, info->ReallocTarget,
                    reinterpret_cast<const void*>(&BaseReallocWrapper), info->Base);
                first = true;
            }
        } else if (IsCall(code, i, 0x50, 0x51, 8)) {
            result = Rewire(ra, i, code, info->ExpandTarget,
                reinterpret_cast<const void*>(&BaseExpandWrapper), info->Base);
            break;
        }
    }
    return result;
}

// Puts every rewired call of a module that is still loaded back to its own target.
void RestorePatches()
{
    for (int k = 0; k < g_patchCount; ++k) {
        const TPatch& p = g_patches[k];
        if (ModuleStillAt(p.Displacement, p.ModuleBase))
            PatchCallTarget(p.Displacement, p.Displacement + 4 + p.Original);
    }
    g_patchCount = 0;
}

// The rewrites of a module that is gone: its image no longer holds them.
void ForgetPatches(const void* moduleBase)
{
    int kept = 0;
    for (int k = 0; k < g_patchCount; ++k)
        if (g_patches[k].ModuleBase != moduleBase)
            g_patches[kept++] = g_patches[k];
    g_patchCount = kept;
}

// ---- The hook's release step ------------------------------------------------------------------------

// The runtime's gaps before and after the user data: header offset 28, and the user data's end, where
// the header's requested size (offset 16) puts it.
void CheckGaps(IGVResourceManager* manager, void* user)
{
    const uintptr_t u = reinterpret_cast<uintptr_t>(user);
    const int32_t handle = static_cast<int32_t>(u);
    uint8_t header[16]; // header offsets 16 to 31
    if (!ReadGuarded(u - sizeof header, header, sizeof header))
        return;
    if (!MemHelpers::GuardIntact(header + 12))
        manager->AddError(handle, 0, kWriteBelowLowerBound, 0, -1, nullptr);
    const int32_t size = Displacement(header);
    uint8_t upper[4];
    if (size >= 0 && ReadGuarded(u + static_cast<uint32_t>(size), upper, sizeof upper)
        && !MemHelpers::GuardIntact(upper))
        manager->AddError(handle, 0, kWriteAboveUpperBound, 0, -1, nullptr);
}

// With ResizeWaits the record stays until the rewired resize call has seen whether the old block is gone.
void ReleaseBlock(void* user, bool resizeWaits)
{
    MemHelpers::TResourceManagerHold manager;
    if (!manager || g_itemId <= 0)
        return;
    if (MemHelpers::GuardsOn())
        CheckGaps(manager.Get(), user);
    if (resizeWaits)
        TlsSetValue(g_resizeSlot, user);
    else
        manager->RemoveResource(static_cast<int32_t>(reinterpret_cast<uintptr_t>(user)), g_groupId);
}

// ---- Attaching runtimes ---------------------------------------------------------------------------

void AttachDebugCrtDll(TCrtRuntime& r)
{
    if (r.Handle || !GetModuleHandleA(r.FileName))
        return;
    r.Handle = LoadLibraryA(r.FileName);
    if (!r.Handle)
        return;
    r.Info.Name.Set(r.FileName);
    if (!FillModuleInfo(r.Handle, r.Info))
        return;
    r.SetAllocHook = reinterpret_cast<TSetAllocHook>(
        reinterpret_cast<void*>(GetProcAddress(r.Handle, "_CrtSetAllocHook")));
    if (r.SetAllocHook)
        r.PreviousHook = r.SetAllocHook(CrtAllocHook);
}

void AttachDebugCrtDlls()
{
    if (g_blockUseSlot == TLS_OUT_OF_INDEXES)
        g_blockUseSlot = TlsAlloc();
    if (g_resizeSlot == TLS_OUT_OF_INDEXES)
        g_resizeSlot = TlsAlloc();
    for (TCrtRuntime& r : g_runtimes)
        AttachDebugCrtDll(r);
}

void DetachDebugCrtDll(TCrtRuntime& r)
{
    if (!r.Handle)
        return;
    if (r.SetAllocHook)
        r.SetAllocHook(r.PreviousHook);
    FreeLibrary(r.Handle);
    r.Handle = nullptr;
    r.SetAllocHook = nullptr;
    r.PreviousHook = nullptr;
    ClearTargets(r.Info);
}

// Hooks the listed module at Handle as element Index. The captured targets stay while the element still
// describes the module at the same base: its calls stay rewired to the wrappers, which need them. False
// when the system cannot describe the module.
bool HookStaticModule(int32_t index, HMODULE handle, const TCrtModuleRecord& record)
{
    TStaticCrtModule& m = g_static[index];
    TCrtModuleInfo fresh = m.Info;
    if (!FillModuleInfo(handle, fresh))
        return false;
    if (fresh.Base != m.Info.Base) {
        ForgetPatches(m.Info.Base);
        ClearTargets(m.Info);
        m.SetAllocHook = nullptr;
        m.PreviousHook = nullptr;
    }
    std::memcpy(&m.Info, &fresh, kModuleInfoSize);
    m.Info.Name.Set(record.ModuleName.View());
    // The host's offset must lead into the module's image and to code: offset 0 would be its header.
    const int32_t offset = record.CrtSetAllocHookOffset;
    if (offset <= 0 || offset >= m.Info.Size)
        return true;
    auto setAllocHook = reinterpret_cast<TSetAllocHook>(reinterpret_cast<uint8_t*>(handle) + offset);
    if (IsBadCodeAddress(reinterpret_cast<uintptr_t>(setAllocHook)))
        return true;
    const TAllocHook previous = setAllocHook(CrtAllocHook);
    if (previous != CrtAllocHook)
        m.PreviousHook = previous;
    m.SetAllocHook = setAllocHook;
    return true;
}

void GrowStaticModules(int32_t count)
{
    if (count > g_staticCount)
        InterlockedExchange(&g_staticCount, count);
}

} // namespace

void SetMsvcMemoryIds(int32_t groupId, int32_t itemId)
{
    g_groupId = groupId;
    g_itemId = itemId;
}

void InstallMsvcHooks()
{
    TExclusive lock;
    g_allocId = FunctionId("(Internal allocation function)");
    g_reallocId = FunctionId("(Internal reallocation function)");
    AttachDebugCrtDlls();
    const int32_t count = GlobalVars ? GlobalVars->GetModuleRecordCount() : 0;
    // Elements already handed out stay: a module whose calls lead to the wrappers keeps its targets
    // even when the host lists fewer modules now.
    GrowStaticModules(count);
    for (int32_t i = 0; i < count; ++i) {
        const TCrtModuleRecord record = GlobalVars->GetModuleRecord(i);
        const std::string name = record.ModuleName.Get();
        HMODULE handle = GetModuleHandleA((name + "_tarrow_ren").c_str());
        if (!handle)
            handle = GetModuleHandleA(name.c_str());
        if (!handle)
            continue;
        if (!HookStaticModule(i, handle, record))
            break;
    }
}

void HookStaticCrtModule(const std::string& name)
{
    TExclusive lock;
    AttachDebugCrtDlls();
    const int32_t count = GlobalVars ? GlobalVars->GetModuleRecordCount() : 0;
    for (int32_t i = 0; i < count; ++i) {
        const TCrtModuleRecord record = GlobalVars->GetModuleRecord(i);
        if (CompareTextAscii(record.ModuleName.Get(), name) != 0)
            continue;
        HMODULE handle = GetModuleHandleA(record.ModuleName.Get().c_str());
        if (!handle)
            return;
        // A record the host added after the last full installation gets its element now.
        GrowStaticModules(i + 1);
        HookStaticModule(i, handle, record);
        return;
    }
}

void UninstallMsvcHooks()
{
    TExclusive lock;
    RestorePatches();
    for (TCrtRuntime& r : g_runtimes)
        DetachDebugCrtDll(r);
    // Last hooked first: when the host lists a module twice, the first element holds the hook it had.
    for (int32_t i = g_staticCount - 1; i >= 0; --i) {
        TStaticCrtModule& m = g_static[i];
        if (m.SetAllocHook && ModuleStillAt(reinterpret_cast<const void*>(m.SetAllocHook), m.Info.Base))
            m.SetAllocHook(m.PreviousHook);
    }
    InterlockedExchange(&g_staticCount, 0);
    for (TStaticCrtModule& m : g_static)
        m = {};
}

extern "C" int __cdecl CrtAllocHook(
    int allocType, void* userData, size_t, int blockUse, long, const unsigned char*, int)
{
    const TLastErrorKeeper keep;
    SetLastBlockUse(blockUse);
    if (MemHelpers::BlockType(blockUse) == kRuntimeBlock)
        return 1;
    void* ra = __builtin_return_address(0);
    try {
        // A resize whose base call never came through a wrapper: whether its old block is gone cannot be
        // told, so its record goes as it would have at the hook call.
        if (void* stale = TakePendingResize())
            RemoveRecord(stale);
        TCrtModuleInfo* info = FindCrtModule(ra);
        if (allocType == kHookAlloc) {
            if (!Load(info->AllocTarget))
                PatchAllocCall(ra, info);
        } else if (allocType == kHookRealloc || allocType == kHookFree) {
            if (!Load(info->ReallocTarget))
                PatchReallocCalls(ra, info);
            // free(NULL) releases nothing: no record to remove, no warning to give.
            if (userData)
                ReleaseBlock(userData,
                    allocType == kHookRealloc && g_resizeSlot != TLS_OUT_OF_INDEXES
                        && Load(info->ReallocTarget) && Load(info->ExpandTarget));
        }
    } catch (...) {
    }
    return 1;
}

TCrtModuleInfo* FindCrtModule(const void* address)
{
    const auto a = reinterpret_cast<uintptr_t>(address);
    auto holds = [a](const TCrtModuleInfo& info) {
        const auto base = reinterpret_cast<uintptr_t>(info.Base);
        return base <= a && a - base < static_cast<uint32_t>(info.Size);
    };
    const LONG count = g_staticCount;
    for (LONG i = 0; i < count; ++i)
        if (holds(g_static[i].Info))
            return &g_static[i].Info;
    for (TCrtRuntime& r : g_runtimes)
        if (holds(r.Info))
            return &r.Info;
    return &g_runtimes[std::size(g_runtimes) - 1].Info;
}

bool PatchCallTarget(void* address, const void* target)
{
    SetLastError(0);
    // Execute stays on: other threads may be running code on the same page while it is written.
    DWORD old = 0;
    if (!VirtualProtect(address, 4, PAGE_EXECUTE_READWRITE, &old))
        return false;
    const auto a = reinterpret_cast<uintptr_t>(address);
    // One locked write: a thread reaching the call meanwhile sees the old or the new target, never a mix.
    InterlockedExchange(reinterpret_cast<volatile LONG*>(address),
        static_cast<LONG>(reinterpret_cast<uintptr_t>(target) - (a + 4)));
    SetLastError(0);
    VirtualProtect(address, 4, old, &old);
    FlushInstructionCache(GetCurrentProcess(), address, 4);
    return true;
}
