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

template <class T> T Load(T& slot)
{
    return __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
}
template <class T> void Store(T& slot, T value)
{
    __atomic_store_n(&slot, value, __ATOMIC_RELEASE);
}

// Every rewired call, so that its old target can be given back. A slot is free while Displacement is
// nil; it is filled (Original and ModuleBase first) and emptied under the patch lock, and read by the
// wrappers without it.
struct TPatch {
    uint8_t* Displacement;
    int32_t Original;
    void* ModuleBase;
};
TPatch g_patches[64];

// Return addresses whose scan found nothing, for allocations and for resizes and releases. The code
// after them does not change, so a scan from one of them would find nothing again: a target that never
// resizes would otherwise pay a scan for each release. Filled under the patch lock, read without it,
// emptied whenever targets are forgotten.
struct TFruitlessScans {
    void* Addresses[8];
    LONG Next;
};
TFruitlessScans g_fruitlessAlloc{}, g_fruitlessRealloc{};

bool ScannedInVain(TFruitlessScans& scans, const void* ra)
{
    for (void*& a : scans.Addresses)
        if (Load(a) == ra)
            return true;
    return false;
}

void NoteFruitlessScan(TFruitlessScans& scans, void* ra)
{
    Store(scans.Addresses[scans.Next++ % std::size(scans.Addresses)], ra);
}

void ForgetFruitlessScans()
{
    for (TFruitlessScans* scans : {&g_fruitlessAlloc, &g_fruitlessRealloc})
        for (void*& a : scans->Addresses)
            Store(a, static_cast<void*>(nullptr));
}

// Guards the captured targets and the rewired calls. It is taken on the allocating thread, which may
// hold the loader lock (an allocation in a DllMain) and the runtime's heap lock: while it is held
// nothing calls into the loader or into code of the target.
SRWLOCK g_patchLock = SRWLOCK_INIT;
// Serialises installations and uninstallations. Never taken on the allocation path; the loader calls
// of an installation are made before it is taken and after it is released.
SRWLOCK g_installLock = SRWLOCK_INIT;

class TExclusive {
public:
    explicit TExclusive(SRWLOCK& lock)
        : lock_(lock)
    {
        AcquireSRWLockExclusive(&lock_);
    }
    ~TExclusive() { ReleaseSRWLockExclusive(&lock_); }
    TExclusive(const TExclusive&) = delete;
    TExclusive& operator=(const TExclusive&) = delete;

private:
    SRWLOCK& lock_;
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

// Whether the image mapped at Base still holds Address. Asked of the memory manager, not of the loader:
// the callers may hold the patch lock.
bool ModuleStillAt(const void* address, const void* base)
{
    MEMORY_BASIC_INFORMATION region{};
    return base && VirtualQuery(address, &region, sizeof region) == sizeof region && region.Type == MEM_IMAGE
        && region.AllocationBase == base;
}

bool Holds(const TCrtModuleInfo& info, uintptr_t a)
{
    const auto base = reinterpret_cast<uintptr_t>(Load(info.Base));
    return base && base <= a && a - base < static_cast<uint32_t>(Load(info.Size));
}

void ForgetFruitlessScans();

// Under the patch lock.
void ClearTargets(TCrtModuleInfo& info)
{
    ForgetFruitlessScans();
    Store(info.AllocTarget, static_cast<void*>(nullptr));
    Store(info.ReallocTarget, static_cast<void*>(nullptr));
    Store(info.ExpandTarget, static_cast<void*>(nullptr));
}

// The listed module (static modules first, then the runtime DLLs) whose image holds Address; nil when
// none does.
TCrtModuleInfo* ListedModule(const void* address)
{
    const auto a = reinterpret_cast<uintptr_t>(address);
    const LONG count = Load(g_staticCount);
    for (LONG i = 0; i < count; ++i)
        if (Holds(g_static[i].Info, a))
            return &g_static[i].Info;
    for (TCrtRuntime& r : g_runtimes)
        if (Holds(r.Info, a))
            return &r.Info;
    return nullptr;
}

void EnsureThreadSlot(DWORD& slot)
{
    if (Load(slot) != TLS_OUT_OF_INDEXES)
        return;
    const DWORD fresh = TlsAlloc();
    if (fresh == TLS_OUT_OF_INDEXES)
        return;
    if (InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(&slot), static_cast<LONG>(fresh),
            static_cast<LONG>(TLS_OUT_OF_INDEXES))
        != static_cast<LONG>(TLS_OUT_OF_INDEXES))
        TlsFree(fresh);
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

bool IsWrapper(const void* p);

// The routine that the rewired call returning to RA led to before it was rewired. The wrappers ask when
// their module has no captured target (no longer listed, or uninstalled while the call was under way):
// a real request is never answered with nil.
void* CallSiteTarget(void* ra)
{
    uint8_t* site = static_cast<uint8_t*>(ra) - 4;
    for (TPatch& p : g_patches)
        if (Load(p.Displacement) == site) {
            const int32_t original = Load(p.Original);
            if (Load(p.Displacement) == site)
                return static_cast<uint8_t*>(ra) + original;
        }
    // Given back already: the call leads to its own routine again.
    int32_t displacement = 0;
    if (!ReadGuarded(reinterpret_cast<uintptr_t>(site), &displacement, sizeof displacement))
        return nullptr;
    void* target = static_cast<uint8_t*>(ra) + displacement;
    return IsWrapper(target) ? nullptr : target;
}

// The base routine a wrapper is to call: its module's captured one (Tracked: the block is recorded), or
// the call site's own.
void* WrappedTarget(void* ra, void* TCrtModuleInfo::*slot, bool& tracked)
{
    TCrtModuleInfo* info = ListedModule(ra);
    void* target = info ? Load(info->*slot) : nullptr;
    tracked = target != nullptr;
    return target ? target : CallSiteTarget(ra);
}

void* __cdecl BaseAllocWrapper(size_t size)
{
    bool tracked;
    auto target = reinterpret_cast<TBaseAlloc>(
        WrappedTarget(__builtin_return_address(0), &TCrtModuleInfo::AllocTarget, tracked));
    if (!target)
        return nullptr;
    void* p = target(size);
    const TLastErrorKeeper keep;
    if (p && tracked && MemHelpers::BlockType(LastBlockUse()) != kRuntimeBlock)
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

void* Reallocated(void* block, void* p, size_t size, bool tracked)
{
    const TLastErrorKeeper keep; // the real resize has returned
    // A failed resize leaves the old block as it was, and its record with it.
    void* pending = TakePendingResize();
    if (pending && (p || pending != MemHelpers::HeaderToData(block)))
        RemoveRecord(pending);
    if (p && tracked && MemHelpers::BlockType(LastBlockUse()) != kRuntimeBlock)
        Report("reallocated memory", p, size, g_reallocId);
    return p;
}

void* __cdecl BaseReallocWrapper(void* block, size_t size)
{
    bool tracked;
    auto target = reinterpret_cast<TBaseRealloc>(
        WrappedTarget(__builtin_return_address(0), &TCrtModuleInfo::ReallocTarget, tracked));
    return target ? Reallocated(block, target(block, size), size, tracked) : nullptr;
}

void* __cdecl BaseExpandWrapper(void* block, size_t size)
{
    bool tracked;
    auto target = reinterpret_cast<TBaseRealloc>(
        WrappedTarget(__builtin_return_address(0), &TCrtModuleInfo::ExpandTarget, tracked));
    return target ? Reallocated(block, target(block, size), size, tracked) : nullptr;
}

bool IsWrapper(const void* p)
{
    return p == reinterpret_cast<const void*>(&BaseAllocWrapper)
        || p == reinterpret_cast<const void*>(&BaseReallocWrapper)
        || p == reinterpret_cast<const void*>(&BaseExpandWrapper);
}

// ---- Rewiring (under the patch lock) ------------------------------------------------------------------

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
        // Already leads here: the wrapper must never call itself, so the target comes from the rewrite
        // that was made, or stays unknown.
        for (TPatch& p : g_patches)
            if (p.Displacement == site)
                Store(slot, static_cast<void*>(site + 4 + p.Original));
        return true;
    }
    Store(slot, target);
    // A call that could not be given back would lead into a library that is gone.
    TPatch* free = nullptr;
    for (TPatch& p : g_patches)
        if (!p.Displacement) {
            free = &p;
            break;
        }
    if (!free || !PatchCallTarget(site, wrapper))
        return false;
    free->Original = displacement;
    free->ModuleBase = moduleBase;
    Store(free->Displacement, site);
    return true;
}

// The code after RA that a scan may read: at most Max bytes, and never past the end of the module's
// image.
size_t ScanLength(void* ra, const TCrtModuleInfo& info, size_t max)
{
    const auto a = reinterpret_cast<uintptr_t>(ra);
    if (!Holds(info, a))
        return 0;
    const uintptr_t end = reinterpret_cast<uintptr_t>(info.Base) + static_cast<uint32_t>(info.Size);
    return std::min<size_t>(max, end - a);
}

bool PatchAllocCall(void* ra, TCrtModuleInfo* info)
{
    TExclusive lock(g_patchLock);
    if (Load(info->AllocTarget))
        return true;
    uint8_t code[512];
    const size_t n = ReadCode(ra, code, ScanLength(ra, *info, sizeof code));
    for (size_t i = 0; i <= 503 && i + 9 <= n; ++i)
        if (IsCall(code, i, 0x51, 0x52, 4))
            return Rewire(
                ra, i, code, info->AllocTarget, reinterpret_cast<const void*>(&BaseAllocWrapper), info->Base);
    NoteFruitlessScan(g_fruitlessAlloc, ra);
    return false;
}

bool PatchReallocCalls(void* ra, TCrtModuleInfo* info)
{
    TExclusive lock(g_patchLock);
    if (Load(info->ReallocTarget))
        return true;
    uint8_t code[768];
    const size_t n = ReadCode(ra, code, ScanLength(ra, *info, sizeof code));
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
    if (!first)
        NoteFruitlessScan(g_fruitlessRealloc, ra);
    return result;
}

// Gives every rewired call of the module at Base (every module when Base is nil) its own target back
// while the module is still there, then forgets the rewrites. A wrapper entered through one of them
// meanwhile finds the target in the call itself.
void RestorePatches(const void* base)
{
    for (TPatch& p : g_patches) {
        if (!p.Displacement || (base && p.ModuleBase != base))
            continue;
        if (ModuleStillAt(p.Displacement, p.ModuleBase))
            PatchCallTarget(p.Displacement, p.Displacement + 4 + p.Original);
        Store(p.Displacement, static_cast<uint8_t*>(nullptr));
    }
}

// ---- The hook's release step ------------------------------------------------------------------------

// The runtime's gaps before and after the user data: header offset 28, and the user data's end, where
// the header's requested size (offset 16) puts it. RecordedSize is the user size the group's record of
// the block holds (-1 when it holds none): such a block came from the runtime's base allocator through
// a wrapper and is still live, so its header and gaps are read as the other hooks read the guards of
// their blocks. Anything else, or a requested size that no longer matches the record, is read through
// the guarded reader.
void CheckGaps(IGVResourceManager* manager, void* user, int32_t recordedSize)
{
    const uintptr_t u = reinterpret_cast<uintptr_t>(user);
    const int32_t handle = static_cast<int32_t>(u);
    uint8_t header[16]; // header offsets 16 to 31
    const bool own = recordedSize >= 0;
    if (own)
        std::memcpy(header, reinterpret_cast<const void*>(u - sizeof header), sizeof header);
    else if (!ReadGuarded(u - sizeof header, header, sizeof header))
        return;
    if (!MemHelpers::GuardIntact(header + 12))
        manager->AddError(handle, 0, kWriteBelowLowerBound, 0, -1, nullptr);
    const int32_t size = Displacement(header);
    uint8_t upper[4];
    bool readable = false;
    if (own && size == recordedSize) {
        std::memcpy(upper, reinterpret_cast<const void*>(u + static_cast<uint32_t>(size)), sizeof upper);
        readable = true;
    } else {
        readable = size >= 0 && ReadGuarded(u + static_cast<uint32_t>(size), upper, sizeof upper);
    }
    if (readable && !MemHelpers::GuardIntact(upper))
        manager->AddError(handle, 0, kWriteAboveUpperBound, 0, -1, nullptr);
}

// With ResizeWaits the record stays until the rewired resize call has seen whether the old block is gone.
// With HeldOnly a block the group does not hold is passed over without a warning.
void ReleaseBlock(void* user, bool resizeWaits, bool heldOnly)
{
    MemHelpers::TResourceManagerHold manager;
    if (!manager || g_itemId <= 0)
        return;
    const auto handle = static_cast<int32_t>(reinterpret_cast<uintptr_t>(user));
    const bool guards = MemHelpers::GuardsOn();
    int32_t recordedSize = -1;
    if (heldOnly || guards) {
        // A block of 0 bytes reads as none: its gaps go through the guarded reader.
        recordedSize = manager->GetResourceSize(handle, g_groupId);
        if (recordedSize <= 0) {
            recordedSize = -1;
            if (heldOnly && !manager->FindResource(handle, g_groupId))
                return;
        }
    }
    if (guards)
        CheckGaps(manager.Get(), user, recordedSize);
    if (resizeWaits)
        TlsSetValue(g_resizeSlot, user);
    else
        manager->RemoveResource(handle, g_groupId);
}

// ---- Attaching runtimes and modules ---------------------------------------------------------------

// A runtime DLL as the loader describes it, found before the installation lock is taken.
struct TLoadedRuntime {
    HMODULE Handle = nullptr; // one extra reference
    bool Described = false;
    TCrtModuleInfo Info{};
    TSetAllocHook SetAllocHook = nullptr;
};

TLoadedRuntime LoadRuntime(const TCrtRuntime& r)
{
    TLoadedRuntime l;
    if (Load(r.Handle) || !GetModuleHandleA(r.FileName))
        return l;
    l.Handle = LoadLibraryA(r.FileName);
    if (!l.Handle)
        return l;
    l.Described = FillModuleInfo(l.Handle, l.Info);
    if (l.Described)
        l.SetAllocHook = reinterpret_cast<TSetAllocHook>(
            reinterpret_cast<void*>(GetProcAddress(l.Handle, "_CrtSetAllocHook")));
    return l;
}

void AttachDebugCrtDlls()
{
    EnsureThreadSlot(g_blockUseSlot);
    EnsureThreadSlot(g_resizeSlot);
    TLoadedRuntime loaded[std::size(g_runtimes)];
    for (size_t k = 0; k < std::size(g_runtimes); ++k)
        loaded[k] = LoadRuntime(g_runtimes[k]);
    HMODULE extra[std::size(g_runtimes)] = {};
    {
        TExclusive lock(g_installLock);
        for (size_t k = 0; k < std::size(g_runtimes); ++k) {
            TCrtRuntime& r = g_runtimes[k];
            TLoadedRuntime& l = loaded[k];
            if (!l.Handle)
                continue;
            if (r.Handle) { // attached meanwhile
                extra[k] = l.Handle;
                continue;
            }
            r.Info.Name.Set(r.FileName);
            if (l.Described) {
                TExclusive patches(g_patchLock);
                ClearTargets(r.Info);
                std::memcpy(&r.Info, &l.Info, kModuleInfoSize);
            }
            Store(r.Handle, l.Handle);
            r.SetAllocHook = l.SetAllocHook;
            if (r.SetAllocHook)
                r.PreviousHook = r.SetAllocHook(CrtAllocHook);
        }
    }
    for (HMODULE h : extra)
        if (h)
            FreeLibrary(h);
}

// Whether the module at Handle lies in the system folder: the host names no such module.
bool InSystemFolder(HMODULE handle)
{
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(handle, path, MAX_PATH);
    char system[MAX_PATH];
    const UINT m = GetSystemDirectoryA(system, MAX_PATH);
    if (!n || n >= MAX_PATH || !m || m >= MAX_PATH)
        return true; // what cannot be placed is not trusted
    return n > m && _strnicmp(path, system, m) == 0 && (path[m] == '\\' || path[m] == '/');
}

// Whether Offset from the module at Base lies in one of its sections of code.
bool InModuleCode(HMODULE base, int32_t offset)
{
    const auto b = reinterpret_cast<uintptr_t>(base);
    IMAGE_DOS_HEADER dos;
    if (!ReadGuarded(b, &dos, sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew <= 0
        || dos.e_lfanew > 0x10000)
        return false;
    const uintptr_t nt = b + static_cast<uint32_t>(dos.e_lfanew);
    DWORD signature = 0;
    IMAGE_FILE_HEADER file;
    if (!ReadGuarded(nt, &signature, sizeof signature) || signature != IMAGE_NT_SIGNATURE
        || !ReadGuarded(nt + sizeof signature, &file, sizeof file))
        return false;
    const uintptr_t sections = nt + sizeof signature + sizeof file + file.SizeOfOptionalHeader;
    const auto rva = static_cast<uint32_t>(offset);
    for (WORD i = 0; i < file.NumberOfSections && i < 96; ++i) {
        IMAGE_SECTION_HEADER section;
        if (!ReadGuarded(sections + i * sizeof section, &section, sizeof section))
            return false;
        const uint32_t size = section.Misc.VirtualSize ? section.Misc.VirtualSize : section.SizeOfRawData;
        if ((section.Characteristics & (IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_CNT_CODE))
            && rva >= section.VirtualAddress && rva - section.VirtualAddress < size)
            return true;
    }
    return false;
}

// A host-listed module as the loader describes it, found before the installation lock is taken.
struct TListedModule {
    bool Found = false; // loaded, and not refused
    bool Described = false; // false: the system cannot describe it
    TCrtModuleInfo Info{};
    TSetAllocHook SetAllocHook = nullptr; // nil when the host's offset leads to no routine of its code
};

TListedModule DescribeListedModule(const TCrtModuleRecord& record, bool renamedFirst)
{
    TListedModule l;
    const std::string name = record.ModuleName.Get();
    HMODULE handle = renamedFirst ? GetModuleHandleA((name + "_tarrow_ren").c_str()) : nullptr;
    if (!handle)
        handle = GetModuleHandleA(name.c_str());
    // A module of the system links no debug runtime: a record naming one could only make the library
    // call some system routine.
    if (!handle || InSystemFolder(handle))
        return l;
    l.Found = true;
    l.Described = FillModuleInfo(handle, l.Info);
    if (!l.Described)
        return l;
    // The host's offset must lead into the module's code: offset 0 would be its header.
    const int32_t offset = record.CrtSetAllocHookOffset;
    if (offset <= 0 || offset >= l.Info.Size || !InModuleCode(handle, offset))
        return l;
    auto* routine = reinterpret_cast<uint8_t*>(handle) + offset;
    if (!IsBadCodeAddress(reinterpret_cast<uintptr_t>(routine)))
        l.SetAllocHook = reinterpret_cast<TSetAllocHook>(reinterpret_cast<void*>(routine));
    return l;
}

bool DescribesModule(const TCrtModuleInfo& info, const void* base)
{
    return base && Load(info.Base) == base;
}

// Element Index no longer describes its module. When no other element and no runtime DLL describes that
// module either, the module gets its previous hook and its rewired calls back before its targets are
// forgotten. Under the installation lock.
void ReleaseStaticModule(int32_t index)
{
    TStaticCrtModule& m = g_static[index];
    void* base = Load(m.Info.Base);
    if (!base)
        return;
    TStaticCrtModule* twin = nullptr;
    for (int32_t i = 0; i < g_staticCount && !twin; ++i)
        if (i != index && DescribesModule(g_static[i].Info, base))
            twin = &g_static[i];
    bool shared = twin != nullptr;
    for (const TCrtRuntime& r : g_runtimes)
        shared = shared || DescribesModule(r.Info, base);
    if (twin && !twin->PreviousHook)
        twin->PreviousHook = m.PreviousHook;
    if (!shared && m.SetAllocHook && ModuleStillAt(reinterpret_cast<const void*>(m.SetAllocHook), base))
        m.SetAllocHook(m.PreviousHook);
    {
        TExclusive lock(g_patchLock);
        if (!shared)
            RestorePatches(base);
        ClearTargets(m.Info);
        Store(m.Info.Base, static_cast<void*>(nullptr));
        Store(m.Info.Size, int32_t(0));
        m.Info.EntryPoint = nullptr;
    }
    m.SetAllocHook = nullptr;
    m.PreviousHook = nullptr;
}

// Hooks the listed module as element Index. The captured targets stay while the element still describes
// the module at the same base: its calls stay rewired to the wrappers. Under the installation lock.
void HookStaticModule(int32_t index, const TListedModule& l, const TCrtModuleRecord& record)
{
    TStaticCrtModule& m = g_static[index];
    if (Load(m.Info.Base) != l.Info.Base)
        ReleaseStaticModule(index);
    {
        TExclusive lock(g_patchLock);
        Store(m.Info.Size, l.Info.Size);
        m.Info.EntryPoint = l.Info.EntryPoint;
        Store(m.Info.Base, l.Info.Base);
    }
    m.Info.Name.Set(record.ModuleName.View());
    if (!l.SetAllocHook)
        return;
    const TAllocHook previous = l.SetAllocHook(CrtAllocHook);
    if (previous != CrtAllocHook)
        m.PreviousHook = previous;
    m.SetAllocHook = l.SetAllocHook;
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
    g_allocId = FunctionId("(Internal allocation function)");
    g_reallocId = FunctionId("(Internal reallocation function)");
    AttachDebugCrtDlls();
    const int32_t count = GlobalVars ? GlobalVars->GetModuleRecordCount() : 0;
    TCrtModuleRecord records[TGlobalVarsBlock::kMaxModuleRecords];
    TListedModule listed[TGlobalVarsBlock::kMaxModuleRecords];
    for (int32_t i = 0; i < count; ++i) {
        records[i] = GlobalVars->GetModuleRecord(i);
        listed[i] = DescribeListedModule(records[i], true);
    }
    TExclusive lock(g_installLock);
    GrowStaticModules(count);
    for (int32_t i = 0; i < count; ++i) {
        if (!listed[i].Found) {
            // The element keeps a module the record still names, loaded again later.
            if (CompareTextAscii(g_static[i].Info.Name.Get(), records[i].ModuleName.Get()) != 0)
                ReleaseStaticModule(i);
            continue;
        }
        if (!listed[i].Described)
            break;
        HookStaticModule(i, listed[i], records[i]);
    }
    // Modules the host no longer lists.
    for (int32_t i = count; i < g_staticCount; ++i)
        ReleaseStaticModule(i);
}

void HookStaticCrtModule(const std::string& name)
{
    AttachDebugCrtDlls();
    const int32_t count = GlobalVars ? GlobalVars->GetModuleRecordCount() : 0;
    for (int32_t i = 0; i < count; ++i) {
        const TCrtModuleRecord record = GlobalVars->GetModuleRecord(i);
        if (CompareTextAscii(record.ModuleName.Get(), name) != 0)
            continue;
        const TListedModule listed = DescribeListedModule(record, false);
        if (!listed.Found)
            return;
        TExclusive lock(g_installLock);
        // A record the host added after the last full installation gets its element now.
        GrowStaticModules(i + 1);
        if (listed.Described)
            HookStaticModule(i, listed, record);
        return;
    }
}

void UninstallMsvcHooks()
{
    HMODULE handles[std::size(g_runtimes)] = {};
    {
        TExclusive lock(g_installLock);
        for (size_t k = 0; k < std::size(g_runtimes); ++k) {
            TCrtRuntime& r = g_runtimes[k];
            if (!r.Handle)
                continue;
            if (r.SetAllocHook)
                r.SetAllocHook(r.PreviousHook);
            handles[k] = r.Handle;
            Store(r.Handle, static_cast<HMODULE>(nullptr));
            r.SetAllocHook = nullptr;
            r.PreviousHook = nullptr;
        }
        // Last hooked first: when the host lists a module twice, the first element holds the hook it had.
        for (int32_t i = g_staticCount - 1; i >= 0; --i) {
            TStaticCrtModule& m = g_static[i];
            if (m.SetAllocHook && ModuleStillAt(reinterpret_cast<const void*>(m.SetAllocHook), m.Info.Base))
                m.SetAllocHook(m.PreviousHook);
        }
        {
            TExclusive patches(g_patchLock);
            RestorePatches(nullptr);
            for (TCrtRuntime& r : g_runtimes)
                ClearTargets(r.Info);
            InterlockedExchange(&g_staticCount, 0);
            for (TStaticCrtModule& m : g_static)
                m = {};
        }
    }
    // The extra references go last, and outside the lock: releasing one is a call into the loader.
    for (HMODULE h : handles)
        if (h)
            FreeLibrary(h);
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
        // Called from code of no listed module (a hook of the target's own that hands calls on to this
        // one): that code is not scanned, and only a block the group holds is released.
        TCrtModuleInfo* info = ListedModule(ra);
        if (allocType == kHookAlloc) {
            if (info && !Load(info->AllocTarget) && !ScannedInVain(g_fruitlessAlloc, ra))
                PatchAllocCall(ra, info);
        } else if (allocType == kHookRealloc || allocType == kHookFree) {
            if (info && !Load(info->ReallocTarget) && !ScannedInVain(g_fruitlessRealloc, ra))
                PatchReallocCalls(ra, info);
            // free(NULL) releases nothing: no record to remove, no warning to give.
            if (userData)
                ReleaseBlock(userData,
                    info && allocType == kHookRealloc && g_resizeSlot != TLS_OUT_OF_INDEXES
                        && Load(info->ReallocTarget) && Load(info->ExpandTarget),
                    !info);
        }
    } catch (...) {
    }
    return 1;
}

TCrtModuleInfo* FindCrtModule(const void* address)
{
    TCrtModuleInfo* info = ListedModule(address);
    return info ? info : &g_runtimes[std::size(g_runtimes) - 1].Info;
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
