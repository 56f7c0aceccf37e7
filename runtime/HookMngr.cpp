#include "runtime/HookMngr.h"

#include "runtime/Errors.h"
#include "runtime/MemoryProbe.h"
#include "runtime/ResourceManager.h"
#include "runtime/WiretapSharedVars.h"
#include "runtime/uLastError.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace {

// ---- Locks ----------------------------------------------------------------------------------------

CRITICAL_SECTION g_catalogueLock;
// Tells LockHooks and UnlockHooks whether the critical section exists; while it is false both do
// nothing. The constructor sets it after the initialisation and Finalize clears it before the
// deletion.
std::atomic<bool> g_catalogueLockAlive{false};

// Guards the name and function lists while they are filed or searched. Nothing else is taken while it is
// held, so it can be used under the catalogue lock and under the resource manager's lock alike.
CRITICAL_SECTION& ListLock()
{
    // Built at the first call and never deleted, so the name and function lists can still be
    // locked after Finalize has deleted the catalogue lock.
    static struct TLock {
        CRITICAL_SECTION cs;
        TLock() { InitializeCriticalSection(&cs); }
    } lock;
    return lock.cs;
}

class TListGuard {
public:
    TListGuard() { EnterCriticalSection(&ListLock()); }
    ~TListGuard() { LeaveCriticalSection(&ListLock()); }
    TListGuard(const TListGuard&) = delete;
    TListGuard& operator=(const TListGuard&) = delete;
};

// May nest on one thread, as when UnregisterExtension holds it and SendText takes it again through
// GetEventSource.
class TCatalogueGuard {
public:
    TCatalogueGuard() { LockHooks(); }
    ~TCatalogueGuard() { UnlockHooks(); }
    TCatalogueGuard(const TCatalogueGuard&) = delete;
    TCatalogueGuard& operator=(const TCatalogueGuard&) = delete;
};

constexpr size_t kReservedCounterBlocks = 1024;

// The manager whose GetProcAddress hook is registered; read and changed under the catalogue lock.
THookManager* g_getProcAddressOwner = nullptr;

// ---- Helpers --------------------------------------------------------------------------------------

std::string Text(const char* s)
{
    return s ? std::string(s) : std::string();
}

// Finds the module by the address of this very function, whatever the library's file is called.
// The reference count stays unchanged, so the handle must not be passed to FreeLibrary.
HMODULE ThisModule()
{
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCSTR>(&ThisModule), &module);
    return module;
}

// The folder of this library's own file, ending in "\".
std::string ThisModuleFolder()
{
    char path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(ThisModule(), path, 255);
    std::string folder(path, n);
    // With "C:\Tools\hook.dll" the last separator is at 8, so the text from 9 on goes and
    // "C:\Tools\" stays. When no separator is found, npos + 1 wraps to 0, all the text goes and
    // the result is "\".
    folder.erase(folder.find_last_of("\\:") + 1);
    if (folder.empty() || folder.back() != '\\')
        folder += '\\';
    return folder;
}

// Drops references on an object, also those others still hold, until a release reports that at most the
// last one is left; then that one goes too.
template <class T> void ReleaseUntilDestroyed(T* object)
{
    // A count of 3 gives 2, then 1, which ends the loop, and the last call brings 0. When the loop
    // already ends with 0 the object is gone and must not be touched, hence the test for exactly
    // 1.
    ULONG left;
    do
        left = object->Release();
    while (left > 1);
    if (left == 1)
        object->Release();
}

// An export of a loaded module as the routine type the caller expects, or nil.
template <class T> T ExportOf(HMODULE module, const char* name)
{
    return reinterpret_cast<T>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Runs Call, a call into an extension's entry point, inside a structured exception frame: an extension
// may be written in any language, and what it raises must not run on into the target's own handlers.
// False, with a text naming the extension, the entry point and the exception, when it raised.
template <class F>
bool CallExtension(const std::string& name, const char* entry, F&& call, std::string& failure)
{
    DWORD code = 0;
    using TCall = std::remove_reference_t<F>;
    if (CallInExceptionFrame([](void* f) { (*static_cast<TCall*>(f))(); }, &call, code))
        return true;
    char text[32];
    std::snprintf(text, sizeof(text), "0x%08lX", code);
    failure = "Hook extension " + name + " raised exception " + text + " in " + entry;
    OutputDebugStringA(("WiretapHook: " + failure).c_str());
    return false;
}

std::string FileNameOf(const std::string& path)
{
    return path.substr(path.find_last_of("\\/:") + 1);
}

// Extension names come from a shared block: only names below the library's folder are loaded.
bool IsRelativeBelowFolder(const std::string& name)
{
    if (name.empty() || name[0] == '\\' || name[0] == '/' || name.find(':') != std::string::npos)
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("\\/", start);
        if (end == std::string::npos)
            end = name.size();
        // Compares whole path parts: "a\..\b.dll" is refused, while "..b.dll" passes because its
        // part is longer than "..". A name ending in a slash yields one last empty part, which the
        // loop bound with <= permits.
        if (name.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

// A missing database and one that throws both give -1, so a hook can be registered without a known
// id.
int32_t FunctionId(const std::string& funcName, const std::string& libName)
{
    TWinAPIDatabaseSeam* database = WinAPIDatabaseSeam();
    if (!database)
        return -1;
    try {
        return database->GetWinAPIFunctionID(funcName, libName);
    } catch (...) {
        return -1;
    }
}

// A catalogue file in the making: little-endian Int32 values and Int32-length-prefixed texts.
class TCatalogueWriter {
public:
    void Int(int32_t v) { Bytes(&v, 4); }
    // The length goes first and no terminator follows: "abc" becomes 3, 0, 0, 0 and then the three
    // letters.
    void Str(const std::string& s)
    {
        Int(static_cast<int32_t>(s.size()));
        Bytes(s.data(), s.size());
    }
    void Bytes(const void* p, size_t n)
    {
        const auto* b = static_cast<const uint8_t*>(p);
        m_data.insert(m_data.end(), b, b + n);
    }
    void Function(const THookFunction& f)
    {
        Str(f.LibName);
        Str(f.FuncName);
        Int(static_cast<int32_t>(reinterpret_cast<uintptr_t>(f.HookProc)));
        Int(static_cast<int32_t>(reinterpret_cast<uintptr_t>(f.OrigPtr)));
        Int(f.Id);
        Str(f.Extra);
    }
    void SaveTo(const std::string& fileName) const
    {
        HANDLE file = CreateFileA(
            fileName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            throw Exception("Cannot create file " + fileName);
        DWORD written = 0;
        const BOOL ok = WriteFile(file, m_data.data(), static_cast<DWORD>(m_data.size()), &written, nullptr);
        CloseHandle(file);
        // A short write counts as a failure too. The handle is already closed when the exception
        // leaves.
        if (!ok || written != m_data.size())
            throw Exception("Cannot write file " + fileName);
    }

private:
    std::vector<uint8_t> m_data;
};

} // namespace

// Orders texts without regard to ASCII case; the sort in LoadExtensions and the search in
// UnregisterExtension must both use this order. Letters are folded to upper case, so "_" (95)
// comes after "b" (66 once folded). Where one text begins the other, the shorter is smaller: "ab"
// against "ABC" gives -1.
int CompareTextAscii(const std::string& a, const std::string& b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z')
            x -= 'a' - 'A';
        if (y >= 'a' && y <= 'z')
            y -= 'a' - 'A';
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

void LockHooks()
{
    if (g_catalogueLockAlive.load())
        EnterCriticalSection(&g_catalogueLock);
}

void UnlockHooks()
{
    if (g_catalogueLockAlive.load())
        LeaveCriticalSection(&g_catalogueLock);
}

// ---- THookDll -------------------------------------------------------------------------------------

THookDll::THookDll(
    int32_t id, HINSTANCE instance, const std::string& fileName, const std::string& name, int32_t flags)
    : Id(id)
    , Instance(instance)
    , FileName(fileName)
    , Name(name)
    , Flags(flags)
{
}

THookDll::~THookDll()
{
    FreeGroups();
}

int32_t __stdcall THookDll::FindGroup(const char* name)
{
    const TLastErrorKeeper keep;
    try {
        TListGuard guard;
        auto it = m_groupsByName.find(Text(name));
        return it == m_groupsByName.end() ? -1 : it->second->Id;
    } catch (...) {
        return -1;
    }
}

void THookDll::AddGroup(THookGroup* group)
{
    TListGuard guard;
    m_groups.push_back(group);
    // A second group of the same name takes over the name entry, so FindGroup gives the newer id;
    // the older one stays in m_groups and is still released by FreeGroups.
    m_groupsByName[group->Name] = group;
}

void THookDll::FreeGroups()
{
    std::vector<THookGroup*> groups;
    {
        TListGuard guard;
        // Moving the list out first means a second call, as from the destructor after FreeCatalog,
        // finds nothing to release again.
        groups.swap(m_groups);
        m_groupsByName.clear();
    }
    for (THookGroup* group : groups) {
        // Items go even when someone still holds a reference to the group, as GetHookGroup hands
        // out; such a group lives on empty.
        group->FreeItems();
        group->Release();
    }
}

// ---- THookGroup -----------------------------------------------------------------------------------

THookGroup::THookGroup(int32_t id, const THookDll& library, const std::string& name, int32_t flags)
    : Id(id)
    , DllId(library.Id)
    , Name(name)
    , Flags(flags)
    , Enabled(library.Enabled)
{
}

THookGroup::~THookGroup()
{
    FreeItems();
}

int32_t __stdcall THookGroup::FindItem(const char* name)
{
    const TLastErrorKeeper keep;
    try {
        const std::string wanted = Text(name);
        TListGuard guard;
        for (const auto& [idText, item] : m_items)
            if (CompareTextAscii(item->Name, wanted) == 0)
                return item->Id;
        return -1;
    } catch (...) {
        return -1;
    }
}

void THookGroup::AddItem(THookItem* item)
{
    TListGuard guard;
    m_items[std::to_string(item->Id)] = item;
}

void THookGroup::FreeItems()
{
    std::map<std::string, THookItem*> items;
    {
        TListGuard guard;
        items.swap(m_items);
    }
    for (auto& [idText, item] : items)
        delete item;
}

// ---- THookItem ------------------------------------------------------------------------------------

THookItem::THookItem(int32_t id, THookDll& library, const THookGroup& group, const std::string& name,
    int32_t flags, int32_t bitmapId)
    : Id(id)
    , DllId(library.Id)
    , GroupId(group.Id)
    , Name(name)
    , Flags(flags)
    , Enabled(group.Enabled)
    , BitmapId(bitmapId)
    , Library(library)
{
}

// Each function object has its own allocation, so the returned pointer, which the manager's lists
// keep until FreeCatalog, stays valid when m_functions grows.
THookFunction* THookItem::AddFunction(
    const std::string& funcName, int32_t id, void* hookProc, void* origPtr, const std::string& extra)
{
    auto f = std::make_unique<THookFunction>();
    f->LibName = Library.FileName;
    f->FuncName = funcName;
    f->HookProc = hookProc;
    f->OrigPtr = origPtr;
    f->Extra = extra;
    f->Item = this;
    f->Id = id;
    m_functions.push_back(std::move(f));
    return m_functions.back().get();
}

// ---- IHookManager table ---------------------------------------------------------------------------
// What an extension calls, exactly as the interface lays it out. Every slot catches everything: no
// exception may reach foreign code.

namespace {

THookManager* Self(IHookManager* self)
{
    return static_cast<THookManager*>(self);
}

// Runs f and turns an exception into the fallback, which the slots choose to match the method's
// own failure value: -1 for ids, nil for pointers, false for questions.
template <class R, class F> R Guarded(R fallback, F&& f)
{
    try {
        return f();
    } catch (...) {
        return fallback;
    }
}

template <class F> void GuardedVoid(F&& f)
{
    try {
        f();
    } catch (...) {
    }
}

HRESULT __stdcall SlotQueryInterface(IHookManager* self, REFIID iid, void** obj)
{
    const TLastErrorKeeper keep;
    if (!obj)
        return E_POINTER;
    if (IsEqualGUID(iid, IID_IUnknown)) {
        Self(self)->AddRef();
        *obj = self;
        return S_OK;
    }
    *obj = nullptr;
    return E_NOINTERFACE;
}

ULONG __stdcall SlotAddRef(IHookManager* self)
{
    const TLastErrorKeeper keep;
    return Self(self)->AddRef();
}
ULONG __stdcall SlotRelease(IHookManager* self)
{
    const TLastErrorKeeper keep;
    return Guarded<ULONG>(0, [&] { return Self(self)->Release(); });
}

void __stdcall SlotUnregisterExtension(IHookManager* self, const char* name)
{
    const TLastErrorKeeper keep;
    GuardedVoid([&] { Self(self)->UnregisterExtension(name); });
}

int32_t __stdcall SlotAddHookDll(
    IHookManager* self, HINSTANCE instance, const char* fileName, const char* name, int32_t flags)
{
    const TLastErrorKeeper keep;
    return Guarded<int32_t>(-1, [&] { return Self(self)->AddHookDll(instance, fileName, name, flags); });
}

int32_t __stdcall SlotAddGroup(IHookManager* self, int32_t dllId, const char* name, int32_t flags)
{
    const TLastErrorKeeper keep;
    return Guarded<int32_t>(-1, [&] { return Self(self)->AddGroup(dllId, name, flags); });
}

int32_t __stdcall SlotAddItem(IHookManager* self, int32_t groupId, const char* name, void** blockControl,
    int32_t flags, int32_t bitmapId)
{
    const TLastErrorKeeper keep;
    return Guarded<int32_t>(
        -1, [&] { return Self(self)->AddItem(groupId, name, blockControl, flags, bitmapId); });
}

int32_t __stdcall SlotAddItemFunction(IHookManager* self, int32_t itemId, const char* funcName,
    void* hookProc, void* origPtr, const char* extra)
{
    const TLastErrorKeeper keep;
    return Guarded<int32_t>(
        -1, [&] { return Self(self)->AddItemFunction(itemId, funcName, hookProc, origPtr, extra); });
}

int32_t __stdcall SlotAddFunction(IHookManager* self, const char* libName, const char* dbName,
    const char* exportName, void* hookProc, void* origPtr, const char* extra)
{
    const TLastErrorKeeper keep;
    return Guarded<int32_t>(
        -1, [&] { return Self(self)->AddFunction(libName, dbName, exportName, hookProc, origPtr, extra); });
}

void* __stdcall SlotGetHookProcByName(IHookManager* self, const char* lib, const char* func)
{
    const TLastErrorKeeper keep;
    return Guarded<void*>(nullptr, [&] { return Self(self)->GetHookProcByName(lib, func); });
}

void* __stdcall SlotGetHookProc(IHookManager* self, int32_t funcId)
{
    const TLastErrorKeeper keep;
    return Guarded<void*>(nullptr, [&] { return Self(self)->GetHookProc(funcId); });
}

bool __stdcall SlotIsHookedByName(IHookManager* self, const char* lib, const char* func)
{
    const TLastErrorKeeper keep;
    return Guarded<bool>(false, [&] { return Self(self)->IsHookedByName(lib, func); });
}

bool __stdcall SlotIsHooked(IHookManager* self, int32_t funcId)
{
    const TLastErrorKeeper keep;
    return Guarded<bool>(false, [&] { return Self(self)->IsHooked(funcId); });
}

int32_t __stdcall SlotFindHookDll(IHookManager* self, const char* fileName)
{
    const TLastErrorKeeper keep;
    return Guarded<int32_t>(-1, [&] { return Self(self)->FindHookDll(fileName); });
}

int32_t __stdcall SlotFindGroup(IHookManager* self, int32_t dllId, const char* name)
{
    const TLastErrorKeeper keep;
    return Guarded<int32_t>(-1, [&] { return Self(self)->FindGroup(dllId, name); });
}

void __stdcall SlotGetResourceManager(IGVResourceManager** result, IHookManager* self)
{
    const TLastErrorKeeper keep;
    if (result)
        *result = Guarded<IGVResourceManager*>(nullptr, [&] { return Self(self)->GetResourceManager(); });
}

void __stdcall SlotGetWinAPIDatabase(IGVWinAPIDatabase** result, IHookManager* self)
{
    const TLastErrorKeeper keep;
    if (result)
        *result = Guarded<IGVWinAPIDatabase*>(nullptr, [&] { return Self(self)->GetWinAPIDatabase(); });
}

void __stdcall SlotSetEventSource(IHookManager* self, IEventSource* source)
{
    const TLastErrorKeeper keep;
    GuardedVoid([&] { Self(self)->SetEventSource(source); });
}

void __stdcall SlotLock(IHookManager* self)
{
    const TLastErrorKeeper keep;
    Self(self)->Lock();
}
void __stdcall SlotUnlock(IHookManager* self)
{
    const TLastErrorKeeper keep;
    Self(self)->Unlock();
}

void __stdcall SlotGetHookDll(IHookDll** result, IHookManager* self, int32_t dllId)
{
    const TLastErrorKeeper keep;
    if (result)
        *result = Guarded<IHookDll*>(nullptr, [&] { return Self(self)->GetHookDll(dllId); });
}

void __stdcall SlotGetHookGroup(IHookGroup** result, IHookManager* self, int32_t groupId)
{
    const TLastErrorKeeper keep;
    if (result)
        *result = Guarded<IHookGroup*>(nullptr, [&] { return Self(self)->GetHookGroup(groupId); });
}

// Extensions call by position, so the order must follow IHookManagerVtbl. The compiler does not
// notice a swap of entries with the same signature, such as SlotAddRef and SlotRelease or SlotLock
// and SlotUnlock.
const IHookManagerVtbl kHookManagerVtbl = {
    SlotQueryInterface,
    SlotAddRef,
    SlotRelease,
    SlotUnregisterExtension,
    SlotAddHookDll,
    SlotAddGroup,
    SlotAddItem,
    SlotAddItemFunction,
    SlotAddFunction,
    SlotGetHookProcByName,
    SlotGetHookProc,
    SlotIsHookedByName,
    SlotIsHooked,
    SlotFindHookDll,
    SlotFindGroup,
    SlotGetResourceManager,
    SlotGetWinAPIDatabase,
    SlotSetEventSource,
    SlotLock,
    SlotUnlock,
    SlotGetHookDll,
    SlotGetHookGroup,
};

} // namespace

// ---- THookManager ---------------------------------------------------------------------------------

THookManager::THookManager()
{
    Vtbl = &kHookManagerVtbl;
    // The lock is shared by the whole process, not made per manager, so a live one is reused.
    if (!g_catalogueLockAlive.load()) {
        InitializeCriticalSection(&g_catalogueLock);
        g_catalogueLockAlive.store(true);
    }
}

THookManager::~THookManager()
{
    Finalize();
}

THookManager* THookManager::Create(TSharedVariables* sharedVars)
{
    auto* manager = new THookManager();
    try {
        // The resource manager comes first so that it exists when extensions ask for it in
        // InitHookExtension. The built-in items are filed before those of extensions and so get
        // the lower ids.
        manager->m_resourceManager = TGVResourceManager::Create(sharedVars);
        manager->RegisterBuiltIns();
        manager->LoadExtensions(ThisModuleFolder());
        manager->RegisterGetProcAddressHook();
    } catch (...) {
        // Takes down whatever was built so far, by way of Release and the destructor's Finalize,
        // before the error goes on to the caller.
        Destroy(manager);
        throw;
    }
    return manager;
}

void THookManager::Destroy(THookManager* manager)
{
    if (manager)
        ReleaseUntilDestroyed(manager);
}

ULONG THookManager::AddRef()
{
    return ++m_refs;
}

ULONG THookManager::Release()
{
    // The count is kept in a local because the members are gone after the delete.
    const LONG n = --m_refs;
    if (n == 0)
        delete this;
    return n;
}

void THookManager::RegisterBuiltIns()
{
    const HINSTANCE self = ThisModule();
    // Both built-in libraries carry the file name "none", so FindHookDll, which searches from the
    // newest, meets Warnings before Errors.
    int32_t dll = AddHookDll(self, "none", "Errors", 0);
    m_errorGroupId = AddGroup(dll, "Errors", 0);
    m_errorItemId = AddItem(m_errorGroupId, "Error", &m_errorBlockControl, 0, 1000);
    dll = AddHookDll(self, "none", "Warnings", 0);
    m_warningGroupId = AddGroup(dll, "Warnings", 0);
    m_warningItemId = AddItem(m_warningGroupId, "Warning", &m_warningBlockControl, 0, 1004);
}

void THookManager::InitResourceManager()
{
    if (m_resourceManager)
        m_resourceManager->Initialize(this);
}

int32_t THookManager::AddHookDll(HINSTANCE instance, const char* fileName, const char* name, int32_t flags)
{
    // Once Finalize has begun the catalogue takes no more entries, and the Add methods answer -1.
    if (m_finalized)
        return -1;
    TCatalogueGuard guard;
    const int32_t id = m_libraries.NextId();
    if (id < 0)
        return -1;
    m_libraries.Append(new THookDll(id, instance, Text(fileName), Text(name), flags));
    return id;
}

int32_t THookManager::AddGroup(int32_t dllId, const char* name, int32_t flags)
{
    if (m_finalized)
        return -1;
    TCatalogueGuard guard;
    THookDll* library = m_libraries.Get(dllId);
    const int32_t id = m_groups.NextId();
    if (!library || id < 0)
        return -1;
    auto* group = new THookGroup(id, *library, Text(name), flags);
    m_groups.Append(group);
    // Filed twice: in m_groups for lookups by id and in the library, which owns it and releases it
    // in FreeGroups.
    library->AddGroup(group);
    return id;
}

int32_t THookManager::AddItem(
    int32_t groupId, const char* name, void** blockControl, int32_t flags, int32_t bitmapId)
{
    if (m_finalized)
        return -1;
    TCatalogueGuard guard;
    THookGroup* group = m_groups.Get(groupId);
    const int32_t id = m_items.NextId();
    if (!group || id < 0)
        return -1;
    THookDll* library = m_libraries.Get(group->DllId);
    // The counter block comes first: the block list's index is the item id, so an item is filed only
    // together with its block.
    std::unique_ptr<TSharedResource> block;
    // Without a shared block list the item is still filed, but it has no counters and
    // *blockControl stays as the caller left it.
    if (SharedResources) {
        // With three blocks listed the next item has to be id 3; a different size means index and
        // id have parted, and the item is refused before anything is filed.
        if (SharedResources->size() != static_cast<size_t>(id))
            return -1;
        // The resource manager reads the blocks of existing items while extensions may still register
        // new ones: room for them is made once, before the first item, so appends never move the list.
        if (SharedResources->capacity() < kReservedCounterBlocks)
            SharedResources->reserve(kReservedCounterBlocks);
        block = std::make_unique<TSharedResource>(id);
    }
    auto* item = new THookItem(id, *library, *group, Text(name), flags, bitmapId);
    if (bitmapId > 0 && library->Instance) {
        // Without LR_DEFAULTSIZE, a size of 0 by 0 loads the image at its own size. The bitmap
        // belongs to this method, which deletes it even when AddMasked fails; without an image,
        // ImageIndex keeps its initial value.
        HBITMAP bitmap = static_cast<HBITMAP>(LoadImageA(
            library->Instance, MAKEINTRESOURCEA(bitmapId), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
        if (bitmap) {
            const int index = m_images.AddMasked(bitmap);
            DeleteObject(bitmap);
            if (index >= 0)
                item->ImageIndex = index;
        }
    }
    if (block) {
        TCounterRecord record{};
        record.ImageIndex = item->ImageIndex;
        record.Name.Set(item->Name);
        block->SetInfo(record);
        // The flags pointer is fetched before the push, which leaves block empty. The push moves
        // the ownership, not the counter block itself.
        if (blockControl)
            *blockControl = block->GetFlagsPtr();
        SharedResources->push_back(std::move(block));
    }
    m_items.Append(item);
    group->AddItem(item);
    return id;
}

int32_t THookManager::AddItemFunction(
    int32_t itemId, const char* funcName, void* hookProc, void* origPtr, const char* extra)
{
    THookItem* item = m_items.Get(itemId);
    if (!item || m_finalized)
        return -1;
    const std::string func = Text(funcName);
    // The database is asked before the list lock is taken, because nothing else may be taken while
    // that lock is held.
    const int32_t id = FunctionId(func, item->Library.FileName);
    TListGuard guard;
    THookFunction* f = item->AddFunction(func, id, hookProc, origPtr, Text(extra));
    m_itemFunctions.push_back(f);
    // Functions without a database id share the key -1, where the newest replaces the older;
    // m_itemFunctions still lists them all. A returned -1 therefore does not prove that the
    // function was refused.
    m_itemFunctionsById[f->Id] = f;
    return f->Id;
}

int32_t THookManager::AddFunction(const char* libName, const char* dbName, const char* exportName,
    void* hookProc, void* origPtr, const char* extra)
{
    if (m_finalized)
        return -1;
    auto f = std::make_unique<THookFunction>();
    f->LibName = Text(libName);
    f->FuncName = Text(exportName);
    f->HookProc = hookProc;
    f->OrigPtr = origPtr;
    f->Extra = Text(extra);
    // The id is looked up under dbName while the catalogue keeps exportName, since the two may
    // differ. The entry belongs to no item and is left out of m_itemFunctionsById, so IsHooked and
    // GetHookProc do not see it.
    f->Id = FunctionId(Text(dbName), f->LibName);
    const int32_t id = f->Id;
    TListGuard guard;
    m_freeFunctions.push_back(std::move(f));
    return id;
}

THookFunction* THookManager::FindItemFunctionById(int32_t funcId)
{
    TListGuard guard;
    // A lookup, successful or not, makes SaveCatalog write the item functions by id from then on
    // instead of in registration order.
    m_itemFunctionsInIdOrder = true;
    auto it = m_itemFunctionsById.find(funcId);
    return it == m_itemFunctionsById.end() ? nullptr : it->second;
}

void* THookManager::GetHookProc(int32_t funcId)
{
    THookFunction* f = FindItemFunctionById(funcId);
    return f ? f->HookProc : nullptr;
}

bool THookManager::IsHooked(int32_t funcId)
{
    return FindItemFunctionById(funcId) != nullptr;
}

void* THookManager::GetHookProcByName(const char* lib, const char* func)
{
    const int32_t id = FunctionId(Text(func), Text(lib));
    // -1 stands for no known id but can also be a key in the map, shared by functions without one;
    // the test keeps an unknown name from matching one of those.
    return id == -1 ? nullptr : GetHookProc(id);
}

bool THookManager::IsHookedByName(const char* lib, const char* func)
{
    const int32_t id = FunctionId(Text(func), Text(lib));
    return id != -1 && IsHooked(id);
}

int32_t THookManager::FindHookDll(const char* fileName)
{
    const std::string wanted = Text(fileName);
    // Runs from the newest library to the oldest, so of several with the same file name the last
    // registered wins.
    for (int32_t id = m_libraries.Count() - 1; id >= 0; --id)
        if (CompareTextAscii(m_libraries.Get(id)->FileName, wanted) == 0)
            return id;
    return -1;
}

int32_t THookManager::FindGroup(int32_t dllId, const char* name)
{
    THookDll* library = m_libraries.Get(dllId);
    return library ? library->FindGroup(name) : -1;
}

IGVResourceManager* THookManager::GetResourceManager()
{
    if (m_resourceManager)
        m_resourceManager->AddRef();
    return m_resourceManager;
}

IGVWinAPIDatabase* THookManager::GetWinAPIDatabase()
{
    TWinAPIDatabaseSeam* database = WinAPIDatabaseSeam();
    return database ? database->GetWinAPIDatabase() : nullptr;
}

void THookManager::SetEventSource(IEventSource* source)
{
    // The new source gets its reference before the old one loses its own. When both are the same
    // object with a count of 1, it goes to 2 and back to 1 and never reaches 0.
    if (source)
        source->AddRef();
    IEventSource* old;
    {
        TCatalogueGuard guard;
        old = m_eventSource;
        m_eventSource = source;
    }
    if (old)
        old->Release();
}

IEventSource* THookManager::GetEventSource()
{
    TCatalogueGuard guard;
    // The reference is added under the lock, or SetEventSource could release the source between
    // the read and the AddRef. The caller must release it.
    if (m_eventSource)
        m_eventSource->AddRef();
    return m_eventSource;
}

void THookManager::Lock()
{
    LockHooks();
}
void THookManager::Unlock()
{
    UnlockHooks();
}

IHookDll* THookManager::GetHookDll(int32_t dllId)
{
    THookDll* library = m_libraries.Get(dllId);
    // The reference keeps the library object alive for the caller, but FreeCatalog still takes its
    // groups away.
    if (library)
        library->AddRef();
    return library;
}

IHookGroup* THookManager::GetHookGroup(int32_t groupId)
{
    THookGroup* group = m_groups.Get(groupId);
    if (group)
        group->AddRef();
    return group;
}

std::string THookManager::GetHookDllFileName(int32_t dllId) const
{
    THookDll* library = m_libraries.Get(dllId);
    return library ? library->FileName : std::string();
}

bool THookManager::GetItemEnabled(int32_t itemId) const
{
    THookItem* item = m_items.Get(itemId);
    return item && item->Enabled;
}

bool THookManager::GetItemInfo(int32_t itemId, std::string& name, int32_t& imageIndex)
{
    THookItem* item = m_items.Get(itemId);
    if (!item)
        return false;
    name = item->Name;
    imageIndex = item->ImageIndex;
    return true;
}

int32_t THookManager::GetItemGroupId(int32_t itemId)
{
    THookItem* item = m_items.Get(itemId);
    return item ? item->GroupId : -1;
}

bool THookManager::GetGroupInfo(int32_t groupId, std::string& name, int32_t& flags)
{
    THookGroup* group = m_groups.Get(groupId);
    if (!group)
        return false;
    name = group->Name;
    flags = group->Flags;
    return true;
}

bool THookManager::FindItemFunctionNames(int32_t funcId, std::string& funcName, std::string& libName)
{
    const THookFunction* f = FindItemFunctionById(funcId);
    if (!f)
        return false;
    funcName = f->FuncName;
    libName = f->LibName;
    return true;
}

// Writes the item functions, the free functions and the images, each led by a count; the bitmaps
// carry no length in front. The bytes are gathered in memory, so the file is written after the
// list lock is free.
void THookManager::SaveCatalog(const std::string& fileName)
{
    TCatalogueWriter out;
    {
        TListGuard guard;
        // A copy is sorted, so m_itemFunctions keeps its registration order. The stable sort
        // leaves equal ids in that order: 5, -1, 3, -1 becomes -1, -1, 3, 5 with the two -1
        // entries as registered.
        std::vector<THookFunction*> itemFunctions = m_itemFunctions;
        if (m_itemFunctionsInIdOrder)
            std::stable_sort(itemFunctions.begin(), itemFunctions.end(),
                [](const THookFunction* a, const THookFunction* b) { return a->Id < b->Id; });
        out.Int(static_cast<int32_t>(itemFunctions.size()));
        for (const THookFunction* f : itemFunctions)
            out.Function(*f);
        out.Int(static_cast<int32_t>(m_freeFunctions.size()));
        for (const auto& f : m_freeFunctions)
            out.Function(*f);
    }
    out.Int(m_images.Count());
    for (int i = 0; i < m_images.Count(); ++i) {
        const std::vector<uint8_t> bmp = m_images.GetBitmapFile(i);
        out.Bytes(bmp.data(), bmp.size());
    }
    out.SaveTo(fileName);
}

std::vector<std::pair<std::string, HMODULE>> THookManager::Extensions() const
{
    TCatalogueGuard guard;
    return m_extensions;
}

void THookManager::SendText(int32_t msgId, const std::string& text)
{
    IEventSource* source = GetEventSource();
    if (!source)
        return;
    try {
        // The length includes the terminating NUL, so "abc" is sent as 4 bytes. An exception is
        // swallowed, and the reference is released below either way.
        source->SendEvent(msgId, text.c_str(), static_cast<int32_t>(text.size() + 1));
    } catch (...) {
    }
    source->Release();
}

// ---- Extensions -----------------------------------------------------------------------------------

void THookManager::LoadExtensions(const std::string& folder)
{
    const int32_t count = GlobalVars ? GlobalVars->GetExtensionCount() : 0;
    for (int32_t i = 0; i < count; ++i) {
        const std::string name = GlobalVars->GetExtensionName(i);
        if (!IsRelativeBelowFolder(name))
            continue;
        if (HMODULE module = LoadHookExtension(folder + name)) {
            TCatalogueGuard guard;
            m_extensions.emplace_back(FileNameOf(name), module);
        }
    }
    std::vector<std::pair<std::string, HMODULE>> inOrder;
    {
        TCatalogueGuard guard;
        std::stable_sort(m_extensions.begin(), m_extensions.end(),
            [](const auto& a, const auto& b) { return CompareTextAscii(a.first, b.first) < 0; });
        inOrder = m_extensions;
    }
    // An extension may unregister from its InitHookExtension: run through a copy.
    for (size_t i = 0; i < inOrder.size(); ++i) {
        const auto& [name, module] = inOrder[i];
        auto init = ExportOf<TInitHookExtension>(module, "InitHookExtension");
        std::string failure;
        if (!init || CallExtension(name, "InitHookExtension", [&] { init(this); }, failure))
            continue;
        // Start-up ends here. The extensions that did not start, this one included, get no
        // FinHookExtension: they are freed now; those that started are finished with the catalogue.
        std::vector<HMODULE> unstarted;
        {
            TCatalogueGuard guard;
            for (size_t j = i; j < inOrder.size(); ++j) {
                auto it = std::find(m_extensions.begin(), m_extensions.end(), inOrder[j]);
                if (it == m_extensions.end())
                    continue; // unregistered: it stays loaded
                unstarted.push_back(it->second);
                m_extensions.erase(it);
            }
        }
        for (HMODULE m : unstarted) {
            SetLastError(0);
            FreeLibrary(m);
        }
        throw Exception(failure);
    }
}

// Reports the name, known or not, and drops its entry. Neither FinHookExtension nor FreeLibrary is
// called here, and UnloadExtensions no longer sees the module.
void THookManager::UnregisterExtension(const char* name)
{
    const std::string wanted = Text(name);
    TCatalogueGuard guard;
    SendText(kMsgExtensionUnloaded, wanted);
    auto it = std::lower_bound(m_extensions.begin(), m_extensions.end(), wanted,
        [](const auto& entry, const std::string& n) { return CompareTextAscii(entry.first, n) < 0; });
    if (it != m_extensions.end() && CompareTextAscii(it->first, wanted) == 0)
        m_extensions.erase(it);
}

void THookManager::UnloadExtensions()
{
    std::vector<std::pair<std::string, HMODULE>> extensions;
    {
        TCatalogueGuard guard;
        extensions.swap(m_extensions);
    }
    for (const auto& [name, module] : extensions) {
        auto fin = ExportOf<TFinHookExtension>(module, "FinHookExtension");
        if (!fin)
            continue;
        SendText(kMsgExtensionUnloaded, name);
        // One that fails to finish is still freed, and the others are still finished.
        std::string failure;
        CallExtension(name, "FinHookExtension", [&] { fin(); }, failure);
    }
    for (const auto& [name, module] : extensions) {
        SetLastError(0);
        FreeLibrary(module);
    }
}

// ---- Finalize -------------------------------------------------------------------------------------

void THookManager::FreeCatalog()
{
    {
        TListGuard guard;
        // The first two lists point to functions the items own, so they are emptied before the
        // items go; the free functions are owned by their list and die here.
        m_itemFunctions.clear();
        m_itemFunctionsById.clear();
        m_freeFunctions.clear();
    }
    m_groups.Clear();
    m_items.Clear();
    // A library frees its groups, a group its items, an item its functions.
    for (int32_t id = 0; id < m_libraries.Count(); ++id) {
        THookDll* library = m_libraries.Get(id);
        // Groups are freed explicitly, because a library that an extension still holds does not
        // run its destructor on this Release.
        library->FreeGroups();
        library->Release();
    }
    m_libraries.Clear();
}

void THookManager::Finalize()
{
    if (m_finalized)
        return;
    // Set before anything is freed, so that an Add call during the teardown is refused and a
    // second Finalize, as from the destructor, returns at once.
    m_finalized = true;
    {
        TCatalogueGuard guard;
        // From here on HookedGetProcAddress finds no owner and returns the real address. Another
        // manager that has registered since is left in place.
        if (g_getProcAddressOwner == this)
            g_getProcAddressOwner = nullptr;
    }
    FreeCatalog();
    // The lock outlives the extensions: the GetProcAddress hook and an extension's own threads may still
    // enter it until their libraries are gone.
    UnloadExtensions();
    if (g_catalogueLockAlive.exchange(false))
        DeleteCriticalSection(&g_catalogueLock);
    if (TGVResourceManager* rm = m_resourceManager) {
        m_resourceManager = nullptr;
        ReleaseUntilDestroyed(rm);
    }
    m_images = TImageList();
    // Released after UnloadExtensions, whose messages still go out through this source.
    if (IEventSource* source = m_eventSource) {
        m_eventSource = nullptr;
        source->Release();
    }
}

// ---- GetProcAddress hook --------------------------------------------------------------------------

FARPROC(WINAPI* RealGetProcAddress)(HMODULE module, LPCSTR procName) = ::GetProcAddress;

// The item has no block control variable. RealGetProcAddress is handed over by address, so the
// host can put the real routine there. Until the owner is set at the end, the hook passes real
// addresses through.
void THookManager::RegisterGetProcAddressHook()
{
    const int32_t dll = AddHookDll(ThisModule(), "kernel32.dll", "Kernel", 0);
    const int32_t group = AddGroup(dll, "kernel", 0);
    const int32_t item = AddItem(group, "kernel", nullptr, 0, 1006);
    AddItemFunction(item, "GetProcAddress", reinterpret_cast<void*>(&HookedGetProcAddress),
        reinterpret_cast<void*>(&RealGetProcAddress), "");
    TCatalogueGuard guard;
    g_getProcAddressOwner = this;
}

namespace {

TGetProcAddressMessage GetProcAddressMessage(HMODULE module, LPCSTR procName, FARPROC result, void* caller)
{
    // Zero-filling ends ProcName with a NUL, since the copy leaves at least the last byte alone.
    TGetProcAddressMessage msg{};
    msg.Module = static_cast<int32_t>(reinterpret_cast<uintptr_t>(module));
    // A name argument with its high 16 bits clear is an ordinal.
    if (reinterpret_cast<uintptr_t>(procName) >> 16)
        std::memcpy(msg.ProcName, procName, strnlen(procName, sizeof(msg.ProcName) - 1));
    // Holds the raw argument: for ordinal 17 ProcName is empty and this is 17, for a name it is
    // the address of the text.
    msg.NameArg = static_cast<int32_t>(reinterpret_cast<uintptr_t>(procName));
    msg.Result = static_cast<int32_t>(reinterpret_cast<uintptr_t>(result));
    msg.ReturnAddress = static_cast<int32_t>(reinterpret_cast<uintptr_t>(caller));
    return msg;
}

} // namespace

FARPROC WINAPI HookedGetProcAddress(HMODULE module, LPCSTR procName)
{
    void* const caller = __builtin_return_address(0);
    auto real = RealGetProcAddress ? RealGetProcAddress : ::GetProcAddress;
    // The real routine runs before the catalogue lock is taken: it may wait for the loader lock, whose
    // holder (a DllMain calling GetProcAddress) may in turn be waiting for the catalogue lock.
    FARPROC result = real(module, procName);
    const TLastErrorKeeper keep;
    if (!result)
        return nullptr;
    // Held across the host round trip, so the answer read below is the one for this call's message.
    TCatalogueGuard guard;
    IEventSource* source = nullptr;
    try {
        THookManager* owner = g_getProcAddressOwner;
        source = owner ? owner->GetEventSource() : nullptr;
        if (!source)
            return result;
        TGlobalVars* globals = GlobalVars;
        if (globals) {
            const TGetProcAddressMessage msg = GetProcAddressMessage(module, procName, result, caller);
            // The send tells nothing of its fate, so the answer field does: it starts with the real
            // address, which stands unless a host writes its answer while it handles the message (an
            // answer left over from an earlier call is gone with it).
            globals->SetReplacedProcAddress(reinterpret_cast<void*>(result));
            bool raised = false;
            try {
                source->SendEvent(kMsgGetProcAddress, &msg, sizeof(msg));
            } catch (...) {
                raised = true;
            }
            if ((globals = GlobalVars)) {
                const FARPROC answer = reinterpret_cast<FARPROC>(globals->GetReplacedProcAddress());
                globals->SetReplacedProcAddress(nullptr);
                if (!raised)
                    result = answer;
            }
        }
    } catch (...) {
    }
    // Also after a send that raised: the reference taken above is this call's alone.
    if (source)
        source->Release();
    return result;
}
