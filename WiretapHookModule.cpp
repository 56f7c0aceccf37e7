// Library entry of WiretapHook.dll: the unit initializations and StartUp at process attach, the
// thread blocks at thread attach and detach, ShutDown and the unit finalizations at process detach;
// the export Init, which opens the host channel; and RemoteHookModule, which the host enters.
#include <windows.h>

#include "apidb/UWinAPIDatabase.h"
#include "dataset/BasePlugins.h"
#include "memtrack/AllocationFlow.h"
#include "memtrack/BCBMemHookModule.h"
#include "memtrack/Callpath_EXP.h"
#include "memtrack/MSVCMemHookModule.h"
#include "memtrack/MemHelpers.h"
#include "memtrack/VBMemHookModule.h"
#include "memtrack/VCLMemoryIds.h"
#include "memtrack/VCLPackageHookModule.h"
#include "runtime/CallpathIntf.h"
#include "runtime/HookMngr.h"
#include "runtime/HookSeams.h"
#include "runtime/InjectPatchEngine.h"
#include "runtime/ResourceManager.h"
#include "runtime/SecurityUtils.h"
#include "runtime/TarrowCommunicationUnit.h"
#include "runtime/WiretapInjectDLLNotifier.h"
#include "runtime/WiretapSharedVars.h"
#include "runtime/common_q.h"
#include "runtime/tracer.h"
#include "runtime/uDbg.h"
#include "runtime/uGeneralAPIHook.h"
#include "runtime/uInitHelper.h"
#include "runtime/uOS.h"
#include "runtime/uProcess.h"
#include "runtime/uStackWalk.h"
#include "runtime/uStackWalkHlpIntf.h"
#include "runtime/znComm_EXP.h"
#include "runtime/znDump_EXP.h"

#include <cstring>
#include <iterator>
#include <string>

namespace {

HINSTANCE g_instance = nullptr;
std::string ModuleFileName;
THookManager* HookManager = nullptr;
bool g_notifierOpened = false;
char TempFileName[256] = {};
void* g_functionsView = nullptr;
// Set once StartUp has run to its end: Init and the fresh catalogue name at unload need it.
bool g_started = false;

// ---- Unit initializations and finalizations ---------------------------------------------------------

void NoFinalization()
{
}
void DoStartUp();
void DoShutDown();

struct TUnitStep {
    void (*Initialize)();
    void (*Finalize)();
};

// In load order; finalizations run in the reverse order, each only when its initialization ran. The
// security attributes, the executable's type library and the hook data are kept by objects of their
// own units, made and freed with the library's runtime.
const TUnitStep kUnits[] = {
    {[] { GetSecurityAttributes(); }, NoFinalization},
    {SetProductPathVariable, FreeSharedVars},
    {InitCommunicationUnit,
        [] {
            FinalizeCallpathBinding();
            FinalizeDumpBinding();
            FinalizeCommBinding();
            FinalizeStackWalkBinding();
        }},
    {InitCommonQ, FinCommonQ},
    {InitDebugClient, FinDebugClient},
    {InitTracer, FinTracer},
    {DoStartUp, DoShutDown},
    {InitWindowsVersion, NoFinalization},
    {InitDebugPrivilege, NoFinalization},
    {InitPatchEngine, NoFinalization},
};
constexpr int kUnitCount = sizeof(kUnits) / sizeof(kUnits[0]);
int g_unitsInitialized = 0;

void FinalizeUnits()
{
    while (g_unitsInitialized > 0) {
        --g_unitsInitialized;
        try {
            kUnits[g_unitsInitialized].Finalize();
        } catch (...) {
        }
    }
}

// ---- Start-up -----------------------------------------------------------------------------------------

std::string TempFolder()
{
    char folder[256] = {};
    const DWORD n = GetTempPathA(sizeof(folder), folder);
    return n && n < sizeof(folder) ? std::string(folder, n) : std::string();
}

// A new empty "$" file in the user's temporary folder; its name goes to TempFileName and to the
// per-process block.
void NewCatalogueFileName()
{
    TempFileName[0] = 0;
    GetTempFileNameA(TempFolder().c_str(), "$", 0, TempFileName);
    SharedVars->GetBlock()->CatalogFileName.Set(TempFileName);
}

bool SameTextIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size()
        && CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.data(), int(a.size()), b.data(), int(b.size()))
        == CSTR_EQUAL;
}

std::string FullPath(const std::string& path)
{
    char full[MAX_PATH] = {};
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof(full), full, nullptr);
    return n && n < sizeof(full) ? std::string(full, n) : std::string();
}

// The name comes from a block another process writes: only a catalogue file this library could have
// made (a "$" file directly in the user's temporary folder) is deleted, never whatever it names.
bool IsCatalogueTempFile(const std::string& name)
{
    const std::string full = FullPath(name);
    const std::string folder = FullPath(TempFolder());
    const size_t slash = full.find_last_of('\\');
    if (full.empty() || folder.empty() || slash == std::string::npos)
        return false;
    const std::string dir = full.substr(0, slash + 1);
    return SameTextIgnoringCase(dir, folder.back() == '\\' ? folder : folder + "\\")
        && full[slash + 1] == '$';
}

void DeleteStaleCatalogue()
{
    auto& field = SharedVars->GetBlock()->CatalogFileName;
    const std::string stale = field.Get();
    if (!stale.empty() && IsCatalogueTempFile(stale)
        && GetFileAttributesA(stale.c_str()) != INVALID_FILE_ATTRIBUTES)
        DeleteFileA(stale.c_str());
    field.Set("");
}

void __stdcall RemoteHookModule();

std::wstring Widen(const std::string& s)
{
    std::wstring w(s.size() + 1, L'\0');
    const int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, w.data(), int(w.size()));
    w.resize(n > 0 ? n - 1 : 0);
    return w;
}

struct TMemoryItemIds {
    int32_t Library = 0;
    int32_t Group = 0;
    int32_t Item = 0;
};

// The four memory items' ids, in the order that gives them their ids.
struct TMemoryItems {
    TMemoryItemIds Vcl, Msvc, Vb, Bcb;
};

TMemoryItems RegisterMemoryItems()
{
    struct TRow {
        const char* FileName;
        const char* LibraryName;
        const char* Name; // of the group and of the item
        int32_t BitmapId;
    };
    static const TRow kRows[] = {
        {"none", "VCL Memory", "VCL Memory", 1001},
        {"none", "MSVC++ Memory", "MSVC++ Memory", 1003},
        {"msvbvm60.dll", "VB library", "VB Memory", 1002},
        {"none", "BCB RTL library", "BCB RTL Memory", 1005},
    };
    TMemoryItemIds ids[std::size(kRows)];
    for (size_t i = 0; i < std::size(kRows); ++i) {
        const TRow& row = kRows[i];
        void* blockControl = nullptr;
        ids[i].Library = HookManager->AddHookDll(g_instance, row.FileName, row.LibraryName, 0);
        ids[i].Group = HookManager->AddGroup(ids[i].Library, row.Name, 0);
        ids[i].Item = HookManager->AddItem(ids[i].Group, row.Name, &blockControl, 0, row.BitmapId);
    }
    return {ids[0], ids[1], ids[2], ids[3]};
}

void DoStartUp()
{
    // 1. The host's "Functions" mapping (skipped when the host made none).
    g_functionsView = MapFunctionsArea();
    // 2.
    char path[256] = {};
    const DWORD n = GetModuleFileNameA(g_instance, path, sizeof(path) - 1);
    ModuleFileName.assign(path, n < sizeof(path) ? n : 0);
    // 3. This library's own type library replaces the executable's; a failing load leaves none.
    SetHostTypeLib(nullptr);
    SetHostTypeLib(LoadTypeLibFromFile(Widen(ModuleFileName).c_str()));
    // 4.
    CreateGlobals();
    // 5, 6.
    InitDump();
    LoadStackHelper();
    // 7. Silent, and whether it opened does not matter: without its files the database is empty and
    // every function gets id -1.
    InitWinAPIDatabase(GlobalVars->GetSharedPath(), true);
    // 8.
    DeleteStaleCatalogue();
    // 9.
    HookManager = THookManager::Create(SharedVars);
    HookManager->AddRef();
    // 10.
    SetMaxStackTrace(SharedVars->GetBlock()->MaxStackDepth);
    SetSmartStackWalking(GlobalVars->GetSmartStackWalking());
    InstallStackWalkers();
    // 11-13.
    StartAllocationFlow(*SharedVars->GetBlock(), TResourceManagerRef(HookManager->Interface()).Get());
    // 14.
    TMemoryItemIds vcl;
    if (GlobalVars->GetMemoryTracking()) {
        const TMemoryItems items = RegisterMemoryItems();
        vcl = items.Vcl;
        InstallPackageHooks(HookManager->Interface());

        // The C++Builder runtime hooks install here (items.Bcb).
        InstallBcbHooks(HookManager->Interface(), items.Bcb.Group, items.Bcb.Item);

        // The debug C runtime hooks install here (items.Msvc).
        SetMsvcMemoryIds(items.Msvc.Group, items.Msvc.Item);
        InstallMsvcHooks();

        InstallVbHooks(HookManager->Interface(), items.Vb.Group, items.Vb.Item);
    }
    // 15.
    GlobalVars->SetRemoteHookProc(reinterpret_cast<void*>(&RemoteHookModule));
    // 16, 17.
    HookManager->InitResourceManager();
    InitHookData(HookManager->Interface());
    // The allocation handler starts recording only now. Before the resource manager is initialised it
    // keeps no record, and a block handed out with guard bytes but no record would go back to the
    // runtime 4 bytes off its start. The item id goes last: the handler looks at it first.
    VclMemoryLibraryId = vcl.Library;
    VclMemoryGroupId = vcl.Group;
    __atomic_store_n(&VclMemoryItemId, vcl.Item, __ATOMIC_RELEASE);
    // 18.
    NewCatalogueFileName();
    // 19. A catalogue that cannot be written leaves no file and an empty name: the host sees none.
    try {
        SharedVars->GetBlock()->CatalogItemCount = HookManager->GetItemCount();
        HookManager->SaveCatalog(TempFileName);
    } catch (...) {
        auto& field = SharedVars->GetBlock()->CatalogFileName;
        const std::string name = field.Get();
        if (!name.empty() && GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES)
            DeleteFileA(name.c_str());
        field.Set("");
    }
    g_started = true;
}

// ---- Unload -------------------------------------------------------------------------------------------

// Runs Action on the hook manager's resource manager, when both exist. The interface is that of a
// TGVResourceManager: the library's own dumps call it as the object, so a failing dump raises.
template <class Action> void WithResourceManager(Action action)
{
    IGVResourceManager* manager = HookManager ? HookManager->GetResourceManager() : nullptr;
    if (!manager)
        return;
    try {
        action(*static_cast<TGVResourceManager*>(manager));
    } catch (...) {
        manager->Release();
        throw;
    }
    manager->Release();
}

void DumpAllResources()
{
    WithResourceManager([](TGVResourceManager& m) { m.WriteDump(-1, true); });
}

// Copes with every partial state a failed start-up leaves: each step runs only on what exists.
void ShutDownSteps()
{
    // 1.
    OutputDebugStringA("TARROW_INTERNAL_HOOK_DLL:Unload");
    // 2. With memory tracking on, the debug C runtimes' and Visual Basic's uninstallers come here.
    if (GlobalVars && GlobalVars->GetMemoryTracking())
        UninstallMsvcHooks();
    UninstallVbHooks(); // nothing unless memory tracking installed the hooks
    // 3. A library that did not start holds no record: its dump would only leave an empty file behind
    // and overwrite the folder named in the global block.
    // A dump that cannot be written is lost; the steps after it still run, or the flow engine, the
    // channel and the extensions would go on calling into a library that is no longer there.
    if (g_started) {
        try {
            DumpAllResources();
        } catch (...) {
        }
    }
    // 4.
    FreeWinAPIDatabase();
    // 5, 6.
    FreeGlobals();
    ReleaseHookData();
    // 7. Only a library that started hands the host a fresh catalogue name.
    if (g_started && SharedVars)
        NewCatalogueFileName();
    // 8.
    FreeSharedVars();
    // 9.
    CloseAllocationFlow();
    // 10.
    if (g_notifierOpened) {
        g_notifierOpened = false;
        DisconnectHostChannel();
    }
    // 11.
    if (HookManager)
        HookManager->Finalize();
}

void DoShutDown()
{
    try {
        ShutDownSteps();
    } catch (...) {
    }
    // 12. Always, also when a step above raised.
    if (THookManager* manager = HookManager) {
        HookManager = nullptr;
        try {
            THookManager::Destroy(manager);
        } catch (...) {
        }
    }
    g_started = false;
}

// A failed start-up leaves nothing behind: ShutDown undoes what was made, then the finalizations of the
// units that initialized run.
void RunUnitInitializations()
{
    try {
        for (; g_unitsInitialized < kUnitCount; ++g_unitsInitialized)
            kUnits[g_unitsInitialized].Initialize();
    } catch (...) {
        // A StartUp that raised still gets its ShutDown, which copes with what it left; any other unit
        // that raised has nothing to finalize.
        if (kUnits[g_unitsInitialized].Initialize == DoStartUp)
            ++g_unitsInitialized;
        FinalizeUnits();
        if (g_functionsView) {
            UnmapViewOfFile(g_functionsView);
            g_functionsView = nullptr;
        }
        ModuleFileName.clear();
        throw;
    }
}

void __stdcall RemoteHookModule()
{
    // With memory tracking on, the debug C runtime that the module named at offset 16 of the global block
    // links statically is hooked here.
    try {
        if (GlobalVars && GlobalVars->GetMemoryTracking())
            HookStaticCrtModule(GlobalVars->GetRemoteModuleName());
    } catch (...) {
    }
    __asm__ volatile("int3");
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    try {
        switch (reason) {
        case DLL_PROCESS_ATTACH:
            g_instance = instance;
            RunUnitInitializations();
            break;
        case DLL_THREAD_ATTACH:
            ThreadAttach();
            break;
        case DLL_THREAD_DETACH:
            ThreadDetach();
            break;
        case DLL_PROCESS_DETACH:
            FinalizeUnits();
            FreeThreadSlot();
            ModuleFileName.clear();
            break;
        }
    } catch (...) {
        return FALSE;
    }
    return TRUE;
}

// Called by the host once the library has started: opens the host channel and hands the hook manager
// its event source. A channel that cannot be opened leaves the library without one (no exception may
// pass into the host's remote thread): the host then sees no channel.
extern "C" void WINAPI Init()
{
    if (!g_started || !HookManager || !SharedVars)
        return;
    try {
        TWiretapNotifierActions actions;
        actions.DumpAllResources = DumpAllResources;
        actions.MemoryTracking = [] { return GlobalVars && GlobalVars->GetMemoryTracking(); };
        actions.InstallMsvcHooks = InstallMsvcHooks;
        actions.SetPublishCounters
            = [](bool on) { WithResourceManager([on](TGVResourceManager& m) { m.SetPublishCounters(on); }); };
        actions.PublishCounters
            = [] { WithResourceManager([](TGVResourceManager& m) { m.PublishCounters(); }); };
        IEventSource* source = ConnectHostChannel(SharedVars->GetBlock()->ChannelId, std::move(actions));
        g_notifierOpened = true;
        HookManager->SetEventSource(source);
    } catch (const std::exception& e) {
        OutputDebugStringA(
            (std::string("WiretapHook: the host channel could not be opened: ") + e.what()).c_str());
    } catch (...) {
        OutputDebugStringA("WiretapHook: the host channel could not be opened");
    }
}
