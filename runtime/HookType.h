// What a hook extension sees of WiretapHook: the hook-manager and resource-manager interfaces, the
// resource record, the catalogue's function entry and the flag helpers.
//
// Extensions are ".hxl" DLLs exporting (plain names, use a .def file)
//     void __stdcall InitHookExtension(IHookManager* manager);   // required
//     void __stdcall FinHookExtension();                         // optional
// The host names the extensions; the library loads them all while it starts, then calls each one's
// InitHookExtension in the order of their file names (ignoring case). The manager pointer is valid for
// the life of the library; an extension that keeps it for later calls takes a reference (AddRef) and
// drops it in FinHookExtension.
//
// InitHookExtension runs inside the loader's process-attach call of the target: an extension must not
// wait for other threads there (they cannot start or finish while the loader lock is held), nor load
// libraries that do so. The resource manager only starts counting once every extension and built-in
// item is registered: report resources from hook routines, not from InitHookExtension.
//
// During FinHookExtension the catalogue is gone: call no IHookManager operation from it (Lock, Unlock
// and UnregisterExtension included). The resource manager still answers then.
//
// What an exception out of an entry point does, and how an extension built with mingw catches its C++
// exceptions there: see RunExtensionEntry below.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <cstddef>
#include <cstdint>
#include <string>

// ---- Flag helpers ---------------------------------------------------------------------------------

inline bool FlagsContain(int32_t flags, int32_t mask)
{
    return (flags & mask) == mask;
}
inline int32_t IncludeFlags(int32_t flags, int32_t mask)
{
    return flags | mask;
}
inline int32_t ExcludeFlags(int32_t flags, int32_t mask)
{
    return flags & ~mask;
}

// ---- Resource record ------------------------------------------------------------------------------

constexpr int kMaxStackEntries = 80;

#pragma pack(push, 1)
struct TStackEntry {
    int32_t ReturnAddress;
    int32_t AllocationBase; // base of the memory region that holds the return address
};

// One live resource, error or warning; the same 1024 bytes go into dump files. The manager writes every
// field; a hook that holds a record may change the bits of Flags other than bit 0 and nothing else (the
// manager reuses a removed record's memory and rewrites only the parts that it has written itself).
struct TResourceRecord {
    int32_t Handle; // handle or address: the key of the group's list
    int32_t Size;
    int32_t ItemId;
    int32_t Sequence;
    int32_t Owner; // handle of the owning resource, or 0
    int32_t Origin; // 1 error, 2 warning
    int32_t ThreadId;
    int32_t FuncId; // function id in the API signature database, -1 none
    int32_t StackCount;
    TStackEntry Stack[kMaxStackEntries];
    int32_t ImageIndex;
    uint8_t Text[129]; // length-prefixed, at most 128 characters
    uint8_t ItemName[65]; // length-prefixed, at most 64
    uint8_t FuncName[129]; // length-prefixed, at most 128; filled in by dumps
    uint8_t LibName[17]; // length-prefixed, at most 16; filled in by dumps
    int32_t Flags; // bit 0: live and counted; other bits belong to the hooks
};
#pragma pack(pop)

static_assert(offsetof(TResourceRecord, Handle) == 0);
static_assert(offsetof(TResourceRecord, Size) == 4);
static_assert(offsetof(TResourceRecord, ItemId) == 8);
static_assert(offsetof(TResourceRecord, Sequence) == 12);
static_assert(offsetof(TResourceRecord, Owner) == 16);
static_assert(offsetof(TResourceRecord, Origin) == 20);
static_assert(offsetof(TResourceRecord, ThreadId) == 24);
static_assert(offsetof(TResourceRecord, FuncId) == 28);
static_assert(offsetof(TResourceRecord, StackCount) == 32);
static_assert(offsetof(TResourceRecord, Stack) == 36);
static_assert(offsetof(TResourceRecord, ImageIndex) == 676);
static_assert(offsetof(TResourceRecord, Text) == 680);
static_assert(offsetof(TResourceRecord, ItemName) == 809);
static_assert(offsetof(TResourceRecord, FuncName) == 874);
static_assert(offsetof(TResourceRecord, LibName) == 1003);
static_assert(offsetof(TResourceRecord, Flags) == 1020);
static_assert(sizeof(TResourceRecord) == 1024);

constexpr int32_t kRecordLive = 1; // TResourceRecord::Flags bit 0
constexpr int32_t kOriginError = 1;
constexpr int32_t kOriginWarning = 2;

// Group flags read by the resource manager.
constexpr int32_t kGroupNotInFullDump = 1; // left out of dumps of all groups
constexpr int32_t kGroupNoUnknownReleaseWarning = 4; // releasing an unknown handle is not reported

// ---- IGVResourceManager -----------------------------------------------------------------------------
// No interface id. stdcall with the interface pointer first, except ResourceExists (register
// convention: interface pointer, Handle, GroupIdx in EAX, EDX, ECX; Size on the stack). A Frame of 0
// means the frame of the code that called the operation. A resource Name whose high 16 bits are 0
// counts as empty. Every operation leaves the thread's last error as it found it: a hook may report
// between the real routine and its caller's GetLastError (the same holds for IHookManager).

struct IGVResourceManager : IUnknown {
    virtual TResourceRecord* __stdcall AddError(
        int32_t Handle, int32_t Size, const char* Text, int32_t Owner, int32_t FuncId, void* Frame)
        = 0; // 3
    virtual TResourceRecord* __stdcall AddWarning(
        int32_t Handle, int32_t Size, const char* Text, int32_t Owner, int32_t FuncId, void* Frame)
        = 0; // 4
    virtual TResourceRecord* __stdcall AddResource(const char* Name, int32_t Handle, int32_t Size,
        int32_t GroupIdx, int32_t ItemIdx, int32_t FuncId, int32_t Owner, void* Frame)
        = 0; // 5
    virtual void __stdcall AddUncountedResource(
        const char* Name, int32_t Handle, int32_t GroupIdx, int32_t ItemIdx, int32_t FuncId, int32_t Owner)
        = 0; // 6
    virtual int32_t __stdcall GetResourceSize(int32_t Handle, int32_t GroupIdx) = 0; // 7
    virtual bool __attribute__((regparm(3), stdcall))
    ResourceExists(int32_t Handle, int32_t GroupIdx, int32_t Size)
        = 0; // 8
    virtual void __stdcall RemoveResource(int32_t Handle, int32_t GroupIdx) = 0; // 9
    virtual void __stdcall RemoveResourceRange(int32_t Start, int32_t Length, int32_t GroupIdx) = 0; // 10
    virtual void __stdcall RemoveOwnedResources(int32_t Owner, int32_t GroupIdx, bool Recursive) = 0; // 11
    virtual void __stdcall SetResourceOwner(int32_t Handle, int32_t Owner, int32_t GroupIdx) = 0; // 12
    virtual TResourceRecord* __stdcall FindResource(int32_t Handle, int32_t GroupIdx) = 0; // 13
    virtual void __stdcall PublishCounters() = 0; // 14
    virtual int32_t __stdcall GetOption(const char* Name) = 0; // 15
    virtual bool __stdcall IsReportingEnabled() = 0; // 16
    virtual uint8_t __stdcall GetAuxOption() = 0; // 17
    virtual uint8_t __stdcall GetTranslateParams() = 0; // 18
    virtual bool __stdcall GetPublishCounters() = 0; // 19
    virtual void __stdcall SetPublishCounters(bool Value) = 0; // 20
    virtual bool __stdcall GetStackTraceEnabled() = 0; // 21
    virtual void __stdcall ClearFlagsByOwner(int32_t GroupIdx, int32_t Owner, int32_t Mask) = 0; // 22
    virtual void __stdcall DumpResources(int32_t ItemIdx, bool Flag) = 0; // 23
};

// ---- Catalogue interfaces ---------------------------------------------------------------------------
// No interface ids: QueryInterface answers for IUnknown only.

struct IHookDll : IUnknown {
    virtual int32_t __stdcall FindGroup(const char* Name) = 0; // 3: id, -1 when none
};

struct IHookGroup : IUnknown {
    virtual int32_t __stdcall FindItem(const char* Name) = 0; // 3: id, -1 when none
};

struct IEventSource;
struct IGVWinAPIDatabase;
struct IHookManager;

// IHookManager's slots are all stdcall, but four of them (GetResourceManager, GetWinAPIDatabase,
// GetHookDll, GetHookGroup) take a hidden result pointer as their first stack argument, before the
// interface pointer. C++ virtual functions cannot place an argument before `this`, so the interface is
// declared with an explicit table; the inline members call through it.
struct IHookManagerVtbl {
    HRESULT(__stdcall* QueryInterface)(IHookManager* self, REFIID iid, void** obj); // 0
    ULONG(__stdcall* AddRef)(IHookManager* self); // 1
    ULONG(__stdcall* Release)(IHookManager* self); // 2
    void(__stdcall* UnregisterExtension)(IHookManager* self, const char* Name); // 3
    int32_t(__stdcall* AddHookDll)(
        IHookManager* self, HINSTANCE Instance, const char* FileName, const char* Name, int32_t Flags); // 4
    int32_t(__stdcall* AddGroup)(IHookManager* self, int32_t DllId, const char* Name, int32_t Flags); // 5
    int32_t(__stdcall* AddItem)(IHookManager* self, int32_t GroupId, const char* Name, void** BlockControl,
        int32_t Flags, int32_t BitmapId); // 6
    int32_t(__stdcall* AddItemFunction)(IHookManager* self, int32_t ItemId, const char* FuncName,
        void* HookProc, void* OrigPtr, const char* Extra); // 7
    int32_t(__stdcall* AddFunction)(IHookManager* self, const char* LibName, const char* DbName,
        const char* ExportName, void* HookProc, void* OrigPtr,
        const char* Extra); // 8
    void*(__stdcall* GetHookProcByName)(IHookManager* self, const char* Lib, const char* Func); // 9
    void*(__stdcall* GetHookProc)(IHookManager* self, int32_t FuncId); // 10
    bool(__stdcall* IsHookedByName)(IHookManager* self, const char* Lib, const char* Func); // 11
    bool(__stdcall* IsHooked)(IHookManager* self, int32_t FuncId); // 12
    int32_t(__stdcall* FindHookDll)(IHookManager* self, const char* FileName); // 13
    int32_t(__stdcall* FindGroup)(IHookManager* self, int32_t DllId, const char* Name); // 14
    void(__stdcall* GetResourceManager)(IGVResourceManager** Result, IHookManager* self); // 15
    void(__stdcall* GetWinAPIDatabase)(IGVWinAPIDatabase** Result, IHookManager* self); // 16
    void(__stdcall* SetEventSource)(IHookManager* self, IEventSource* Source); // 17
    void(__stdcall* Lock)(IHookManager* self); // 18
    void(__stdcall* Unlock)(IHookManager* self); // 19
    void(__stdcall* GetHookDll)(IHookDll** Result, IHookManager* self, int32_t DllId); // 20
    void(__stdcall* GetHookGroup)(IHookGroup** Result, IHookManager* self, int32_t GroupId); // 21
};

struct IHookManager {
    const IHookManagerVtbl* Vtbl;

    ULONG AddRef() { return Vtbl->AddRef(this); }
    ULONG Release() { return Vtbl->Release(this); }
    void UnregisterExtension(const char* name) { Vtbl->UnregisterExtension(this, name); }
    int32_t AddHookDll(HINSTANCE instance, const char* fileName, const char* name, int32_t flags)
    {
        return Vtbl->AddHookDll(this, instance, fileName, name, flags);
    }
    int32_t AddGroup(int32_t dllId, const char* name, int32_t flags)
    {
        return Vtbl->AddGroup(this, dllId, name, flags);
    }
    int32_t AddItem(int32_t groupId, const char* name, void** blockControl, int32_t flags, int32_t bitmapId)
    {
        return Vtbl->AddItem(this, groupId, name, blockControl, flags, bitmapId);
    }
    int32_t AddItemFunction(
        int32_t itemId, const char* funcName, void* hookProc, void* origPtr, const char* extra)
    {
        return Vtbl->AddItemFunction(this, itemId, funcName, hookProc, origPtr, extra);
    }
    int32_t AddFunction(const char* libName, const char* dbName, const char* exportName, void* hookProc,
        void* origPtr, const char* extra)
    {
        return Vtbl->AddFunction(this, libName, dbName, exportName, hookProc, origPtr, extra);
    }
    void* GetHookProcByName(const char* lib, const char* func)
    {
        return Vtbl->GetHookProcByName(this, lib, func);
    }
    void* GetHookProc(int32_t funcId) { return Vtbl->GetHookProc(this, funcId); }
    bool IsHookedByName(const char* lib, const char* func) { return Vtbl->IsHookedByName(this, lib, func); }
    bool IsHooked(int32_t funcId) { return Vtbl->IsHooked(this, funcId); }
    int32_t FindHookDll(const char* fileName) { return Vtbl->FindHookDll(this, fileName); }
    int32_t FindGroup(int32_t dllId, const char* name) { return Vtbl->FindGroup(this, dllId, name); }
    // The interface getters hand out a counted reference (or nil): the caller releases it.
    IGVResourceManager* GetResourceManager()
    {
        IGVResourceManager* r = nullptr;
        Vtbl->GetResourceManager(&r, this);
        return r;
    }
    IGVWinAPIDatabase* GetWinAPIDatabase()
    {
        IGVWinAPIDatabase* r = nullptr;
        Vtbl->GetWinAPIDatabase(&r, this);
        return r;
    }
    void SetEventSource(IEventSource* source) { Vtbl->SetEventSource(this, source); }
    void Lock() { Vtbl->Lock(this); }
    void Unlock() { Vtbl->Unlock(this); }
    IHookDll* GetHookDll(int32_t dllId)
    {
        IHookDll* r = nullptr;
        Vtbl->GetHookDll(&r, this, dllId);
        return r;
    }
    IHookGroup* GetHookGroup(int32_t groupId)
    {
        IHookGroup* r = nullptr;
        Vtbl->GetHookGroup(&r, this, groupId);
        return r;
    }
};

// ---- Catalogue function entry ---------------------------------------------------------------------

class THookItem;

// One hooked function of the catalogue.
class THookFunction {
public:
    std::string LibName;
    std::string FuncName;
    void* HookProc = nullptr; // the hook routine in this process
    void* OrigPtr = nullptr; // the variable that receives the real routine
    int32_t Id = -1; // id in the API signature database
    std::string Extra; // passed through to the catalogue file
    THookItem* Item = nullptr;
};

// ---- Extension entry points -----------------------------------------------------------------------

using TInitHookExtension = void(__stdcall*)(IHookManager* manager);
using TFinHookExtension = void(__stdcall*)();

// A failing entry point. The library calls InitHookExtension and FinHookExtension inside a structured
// exception frame: whatever is raised there (an access violation, an exception of a Pascal or MSVC
// runtime) ends that call, and the frames between are left without running their cleanup. An exception
// out of InitHookExtension ends the library's start-up: the extensions that had started are finished
// (FinHookExtension), the one that failed and those not yet started are not, every extension is freed,
// the library does not load and the target runs on without hooks. One out of FinHookExtension ends
// only that extension's finishing; the others are still finished, and every extension is freed.
//
// A C++ exception of an extension built with mingw never reaches that frame: each module unwinds with
// its own DWARF unwinder, which stops at the first frame outside its module and ends the process through
// std::terminate. Such an extension catches its C++ exceptions at each entry point, as RunExtensionEntry
// does, and each hook routine catches them too and returns the real routine's result.
constexpr DWORD kExtensionEntryFailed = 0xE0575846;

// Runs Body as the whole of an entry point: a C++ exception out of it is caught here, inside the
// extension, and raised again as the structured exception kExtensionEntryFailed, which the library takes
// as the entry point's failure.
template <class Body> void RunExtensionEntry(Body&& body)
{
    bool failed = false;
    try {
        body();
    } catch (...) {
        failed = true;
    }
    // Raised after the catch has ended: the library's frame does not come back into this one, and the
    // exception object is already freed.
    if (failed)
        RaiseException(kExtensionEntryFailed, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

// The library's loader of one extension (not for extension authors): loads Path when its file extension
// is ".hxl" (any case) and keeps it when it exports "InitHookExtension". Returns the module handle, or
// nil when the file has another extension, cannot be loaded or lacks the entry point (it is freed then).
HMODULE LoadHookExtension(const std::string& path);
