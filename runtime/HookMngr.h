// The hook catalogue: hook libraries, their groups, the groups' items and the functions hooked for each
// item, served to extensions as IHookManager and written for the host as the catalogue file. The hook
// manager also owns the resource manager, the loaded hook extensions, the item images and the event
// source of the host channel, and hooks the target's GetProcAddress itself.
#pragma once

#include "runtime/HookSeams.h"
#include "runtime/HookType.h"
#include "runtime/ImageList.h"
#include "runtime/TarrowCommunicationUnit.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TSharedVariables;
class TGVResourceManager;
class THookManager;
class THookGroup;

// ASCII letters compared without regard to case, as the catalogue compares file, group and item names.
int CompareTextAscii(const std::string& a, const std::string& b);
struct TTextLess {
    bool operator()(const std::string& a, const std::string& b) const { return CompareTextAscii(a, b) < 0; }
};

// A catalogue object handed out as an interface without interface id (QueryInterface answers for
// IUnknown only). Reference counted: the manager holds one reference; an extension that asked for the
// interface holds another and may keep using it after the catalogue is freed (lookups then find nothing).
template <class Interface> class TCatalogueObject : public Interface {
public:
    HRESULT __stdcall QueryInterface(REFIID iid, void** obj) override
    {
        if (!obj)
            return E_POINTER;
        if (IsEqualGUID(iid, IID_IUnknown)) {
            AddRef();
            *obj = this;
            return S_OK;
        }
        *obj = nullptr;
        return E_NOINTERFACE;
    }
    ULONG __stdcall AddRef() override { return ++m_refs; }
    ULONG __stdcall Release() override
    {
        const LONG n = --m_refs;
        if (n == 0)
            delete this;
        return n;
    }

protected:
    virtual ~TCatalogueObject() = default;

private:
    std::atomic<LONG> m_refs{1};
};

// A provider of hooks.
class THookDll final : public TCatalogueObject<IHookDll> {
public:
    THookDll(
        int32_t id, HINSTANCE instance, const std::string& fileName, const std::string& name, int32_t flags);
    int32_t __stdcall FindGroup(const char* name) override;

    // Files a group under its name; a later group of the same name (ignoring case) replaces the earlier
    // one in lookups by name. Takes over the caller's reference.
    void AddGroup(THookGroup* group);
    // Frees the groups and with them their items.
    void FreeGroups();

    const int32_t Id;
    const HINSTANCE Instance; // the module whose resources hold its items' bitmaps
    const std::string FileName;
    const std::string Name;
    const int32_t Flags;
    const bool Enabled = true;

private:
    ~THookDll() override;
    std::vector<THookGroup*> m_groups;
    std::map<std::string, THookGroup*, TTextLess> m_groupsByName;
};

class THookItem;

class THookGroup final : public TCatalogueObject<IHookGroup> {
public:
    THookGroup(int32_t id, const THookDll& library, const std::string& name, int32_t flags);
    // The first item, in the order of the decimal texts of their ids, whose name equals Name ignoring
    // ASCII case; -1 when none.
    int32_t __stdcall FindItem(const char* name) override;

    // Files an item under the decimal text of its id; the group owns it.
    void AddItem(THookItem* item);
    void FreeItems();

    const int32_t Id;
    const int32_t DllId;
    const std::string Name;
    const int32_t Flags; // 1: left out of dumps of all groups; 4: no warning for unknown releases
    const bool Enabled;

private:
    ~THookGroup() override;
    std::map<std::string, THookItem*> m_items;
};

// One tracked kind of resource, with its own counters and image.
class THookItem {
public:
    THookItem(int32_t id, THookDll& library, const THookGroup& group, const std::string& name, int32_t flags,
        int32_t bitmapId);
    // A new function of the item, with its database id; its library name is the item's hook library's
    // file name.
    THookFunction* AddFunction(
        const std::string& funcName, int32_t id, void* hookProc, void* origPtr, const std::string& extra);

    const int32_t Id;
    const int32_t DllId;
    const int32_t GroupId;
    const std::string Name;
    const int32_t Flags;
    const bool Enabled;
    const int32_t BitmapId;
    int32_t ImageIndex = 0; // into the catalogue images; stays 0 when the item has no image
    THookDll& Library;

private:
    std::vector<std::unique_ptr<THookFunction>> m_functions;
};

// Ids of one kind of catalogue object, dense from 0. Appends are serialised by the catalogue lock;
// lookups take no lock, so the resource manager can read the catalogue from any thread while an
// extension registers: entries never move once filed.
template <class T> class TDenseIdList {
public:
    ~TDenseIdList() { Clear(); }
    int32_t Count() const { return m_count.load(std::memory_order_acquire); }
    T* Get(int32_t id) const
    {
        if (id < 0 || id >= Count())
            return nullptr;
        return m_chunks[id / kChunk][id % kChunk];
    }
    // The id the next append takes, -1 when the list is full.
    int32_t NextId() const { return Count() < kChunk * kChunks ? Count() : -1; }
    void Append(T* entry)
    {
        const int32_t id = Count();
        if (!m_chunks[id / kChunk])
            m_chunks[id / kChunk] = new T*[kChunk]();
        m_chunks[id / kChunk][id % kChunk] = entry;
        m_count.store(id + 1, std::memory_order_release);
    }
    // Only while nothing else reads the list.
    void Clear()
    {
        m_count.store(0, std::memory_order_release);
        for (T**& chunk : m_chunks) {
            delete[] chunk;
            chunk = nullptr;
        }
    }

private:
    static constexpr int32_t kChunk = 256;
    static constexpr int32_t kChunks = 256;
    T** m_chunks[kChunks] = {};
    std::atomic<int32_t> m_count{0};
};

class THookManager final : public IHookManager, public TResourceCatalog {
public:
    // Creates the catalogue with its resource manager (given the per-process block), registers the
    // built-in "Errors" and "Warnings" entries, loads the hook extensions named in the global block from
    // this library's folder and runs their InitHookExtension, then registers the GetProcAddress hook. The
    // result holds one reference, the caller's. Raises when a step fails.
    static THookManager* Create(TSharedVariables* sharedVars);
    // Unload: drops every reference still held on the manager until it is destroyed (finalising it
    // first when Finalize has not run).
    static void Destroy(THookManager* manager);

    IHookManager* Interface() { return this; }

    // Hands the catalogue to the resource manager (once every built-in, extension and memory item exists).
    void InitResourceManager();
    // Frees the catalogue, unloads the extensions, destroys the resource manager. Runs once.
    void Finalize();
    // Writes the catalogue file (created anew); raises on a failed write.
    void SaveCatalog(const std::string& fileName);

    THookDll* FindHookDllById(int32_t id) const { return m_libraries.Get(id); }
    THookGroup* FindGroupById(int32_t id) const { return m_groups.Get(id); }
    THookItem* FindItemById(int32_t id) const { return m_items.Get(id); }
    // The item function with that database id (the one registered last among equal ids), or nil.
    THookFunction* FindItemFunctionById(int32_t funcId);
    std::string GetHookDllFileName(int32_t dllId) const;
    bool GetItemEnabled(int32_t itemId) const;
    void* ErrorBlockControl() const { return m_errorBlockControl; }
    void* WarningBlockControl() const { return m_warningBlockControl; }

    // IHookManager, also called directly on the object inside the library.
    ULONG AddRef();
    ULONG Release();
    void UnregisterExtension(const char* name);
    int32_t AddHookDll(HINSTANCE instance, const char* fileName, const char* name, int32_t flags);
    int32_t AddGroup(int32_t dllId, const char* name, int32_t flags);
    int32_t AddItem(int32_t groupId, const char* name, void** blockControl, int32_t flags, int32_t bitmapId);
    int32_t AddItemFunction(
        int32_t itemId, const char* funcName, void* hookProc, void* origPtr, const char* extra);
    int32_t AddFunction(const char* libName, const char* dbName, const char* exportName, void* hookProc,
        void* origPtr, const char* extra);
    void* GetHookProcByName(const char* lib, const char* func);
    void* GetHookProc(int32_t funcId);
    bool IsHookedByName(const char* lib, const char* func);
    bool IsHooked(int32_t funcId);
    int32_t FindHookDll(const char* fileName);
    int32_t FindGroup(int32_t dllId, const char* name);
    IGVResourceManager* GetResourceManager();
    IGVWinAPIDatabase* GetWinAPIDatabase();
    void SetEventSource(IEventSource* source);
    void Lock();
    void Unlock();
    IHookDll* GetHookDll(int32_t dllId);
    IHookGroup* GetHookGroup(int32_t groupId);

    // TResourceCatalog
    int32_t GetItemCount() override { return m_items.Count(); }
    int32_t GetGroupCount() override { return m_groups.Count(); }
    bool GetItemInfo(int32_t itemId, std::string& name, int32_t& imageIndex) override;
    int32_t GetItemGroupId(int32_t itemId) override;
    bool GetGroupInfo(int32_t groupId, std::string& name, int32_t& flags) override;
    bool FindItemFunctionNames(int32_t funcId, std::string& funcName, std::string& libName) override;
    int32_t ErrorGroupId() override { return m_errorGroupId; }
    int32_t ErrorItemId() override { return m_errorItemId; }
    int32_t WarningGroupId() override { return m_warningGroupId; }
    int32_t WarningItemId() override { return m_warningItemId; }

    // The event source for messages to the host, as a counted reference, or nil.
    IEventSource* GetEventSource();
    // Extension file names -> module handles, in the order their InitHookExtension ran.
    std::vector<std::pair<std::string, HMODULE>> Extensions() const;

private:
    THookManager();
    ~THookManager() override;
    void RegisterBuiltIns();
    // Folder ends in a backslash.
    void LoadExtensions(const std::string& folder);
    void UnloadExtensions();
    void RegisterGetProcAddressHook();
    // Sends a NUL-terminated text to the host, when there is an event source.
    void SendText(int32_t msgId, const std::string& text);
    void FreeCatalog();

    std::atomic<LONG> m_refs{1};
    bool m_finalized = false;
    TGVResourceManager* m_resourceManager = nullptr;
    TImageList m_images;
    IEventSource* m_eventSource = nullptr; // guarded by the catalogue lock
    std::vector<std::pair<std::string, HMODULE>> m_extensions;
    TDenseIdList<THookDll> m_libraries;
    TDenseIdList<THookGroup> m_groups;
    TDenseIdList<THookItem> m_items;
    // Item functions in registration order, all of them (two items may hook one API, and every
    // function the database does not know has id -1), and the last one registered per id for lookups.
    std::vector<THookFunction*> m_itemFunctions;
    std::map<int32_t, THookFunction*> m_itemFunctionsById;
    // Once a lookup by id has run, the catalogue lists item functions in id order.
    bool m_itemFunctionsInIdOrder = false;
    std::vector<std::unique_ptr<THookFunction>> m_freeFunctions;
    int32_t m_errorGroupId = -1, m_errorItemId = -1, m_warningGroupId = -1, m_warningItemId = -1;
    void* m_errorBlockControl = nullptr;
    void* m_warningBlockControl = nullptr;
};

// The catalogue lock: a process-wide critical section around the id counters and the filing of new
// entries, offered to extensions as IHookManager.Lock / Unlock and held by the GetProcAddress hook
// across its host round trip. It exists from the first THookManager::Create until its extensions are
// unloaded; outside that time both calls do nothing.
void LockHooks();
void UnlockHooks();

// The GetProcAddress hook. The host redirects the target's GetProcAddress to HookedGetProcAddress and
// stores the real routine in RealGetProcAddress. Once a host channel exists, every address found is
// reported to the host (message 1009), and the address the host writes back is returned (the real one
// when the host writes nothing). The caller's last error is the one the real routine left.
extern FARPROC(WINAPI* RealGetProcAddress)(HMODULE module, LPCSTR procName);
FARPROC WINAPI HookedGetProcAddress(HMODULE module, LPCSTR procName);

// Message 1009: one GetProcAddress call that found an address.
#pragma pack(push, 1)
struct TGetProcAddressMessage {
    int32_t Module;
    char ProcName[256]; // NUL-terminated, at most 255 characters; empty for an ordinal
    int32_t NameArg; // the name pointer or the ordinal
    int32_t Result; // what the real routine returned, never 0
    int32_t ReturnAddress;
};
#pragma pack(pop)
static_assert(offsetof(TGetProcAddressMessage, Module) == 0);
static_assert(offsetof(TGetProcAddressMessage, ProcName) == 4);
static_assert(offsetof(TGetProcAddressMessage, NameArg) == 260);
static_assert(offsetof(TGetProcAddressMessage, Result) == 264);
static_assert(offsetof(TGetProcAddressMessage, ReturnAddress) == 268);
static_assert(sizeof(TGetProcAddressMessage) == 272);
