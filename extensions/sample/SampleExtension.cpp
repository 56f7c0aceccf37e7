// sample.hxl: a hook extension that tracks the event handles the target creates with CreateEventA and
// releases with CloseHandle. Start your own extension from this file.
//
// What an extension does:
//  1. In InitHookExtension it describes its hooks to the catalogue: a hook library (named after the DLL
//     whose functions it hooks), a group (one list of live resources), an item (one set of counters the
//     host shows, with an image) and one item function per hooked routine. For each function it gives
//     the address of its hook routine and of a variable that is to receive the real routine.
//  2. The host reads the catalogue, redirects the target's calls of each function to its hook routine
//     and stores the real routine in the variable.
//  3. Each hook routine calls the real routine and reports what it created or released to the resource
//     manager, which counts it under the item and can list it in dumps.
//
// Build it as a DLL with the file extension ".hxl" whose exports carry plain names (see sample.def),
// and have the host name it among the hook extensions.
#include "runtime/HookType.h"

namespace {

constexpr int32_t kEventsBitmap = 100; // BITMAP resource of this module, see sample.rc

// The resource manager, a counted reference taken in InitHookExtension and dropped in FinHookExtension.
IGVResourceManager* g_resources = nullptr;
int32_t g_groupId = -1;
int32_t g_itemId = -1;
// The id the signature database gives CreateEventA, named in each record; -1 when it does not know it.
int32_t g_createEventId = -1;

// Filled in by the host with the real routines before any call reaches the hooks.
HANDLE(WINAPI* RealCreateEventA)(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCSTR) = nullptr;
BOOL(WINAPI* RealCloseHandle)(HANDLE) = nullptr;

// Hook routines run on the target's own threads, often inside code that checks GetLastError right after
// the call: keep the real routine's error code, and never let an exception out.
HANDLE WINAPI HookedCreateEventA(
    LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    HANDLE event = RealCreateEventA(security, manualReset, initialState, name);
    if (event && g_resources) {
        const DWORD error = GetLastError();
        // Frame nil: the call stack is taken from this routine's caller. The name may be nil.
        g_resources->AddResource(name, static_cast<int32_t>(reinterpret_cast<uintptr_t>(event)), 0, g_groupId,
            g_itemId, g_createEventId, 0, nullptr);
        SetLastError(error);
    }
    return event;
}

BOOL WINAPI HookedCloseHandle(HANDLE handle)
{
    const BOOL closed = RealCloseHandle(handle);
    if (closed && g_resources) {
        const DWORD error = GetLastError();
        // CloseHandle closes every kind of handle: the group is registered so that releasing a handle it
        // does not hold is not reported as a warning.
        g_resources->RemoveResource(static_cast<int32_t>(reinterpret_cast<uintptr_t>(handle)), g_groupId);
        SetLastError(error);
    }
    return closed;
}

HMODULE ThisModule()
{
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCSTR>(&ThisModule), &module);
    return module;
}

} // namespace

// Runs once, while the library starts inside the target's loader lock: register, and wait for nothing.
// The body runs inside RunExtensionEntry: a C++ exception of this module cannot pass into the library,
// so it is caught here and handed on as the structured exception the library takes as a failed start
// (the library then does not load and the target runs on without hooks).
extern "C" void __stdcall InitHookExtension(IHookManager* manager)
{
    RunExtensionEntry([manager] {
        // The module handle is where the catalogue loads the item's bitmap from.
        const int32_t dll = manager->AddHookDll(ThisModule(), "kernel32.dll", "Sample events", 0);
        g_groupId = manager->AddGroup(dll, "Sample events", kGroupNoUnknownReleaseWarning);
        // The item's counter block can carry a limit; this sample sets none, so it does not ask for the
        // block's control address.
        g_itemId = manager->AddItem(g_groupId, "Event handles", nullptr, 0, kEventsBitmap);
        if (g_itemId < 0)
            return;
        g_createEventId = manager->AddItemFunction(g_itemId, "CreateEventA",
            reinterpret_cast<void*>(&HookedCreateEventA), reinterpret_cast<void*>(&RealCreateEventA), "");
        manager->AddItemFunction(g_itemId, "CloseHandle", reinterpret_cast<void*>(&HookedCloseHandle),
            reinterpret_cast<void*>(&RealCloseHandle), "");
        g_resources = manager->GetResourceManager();
    });
}

// Runs once at unload, after the catalogue is gone: release what was taken, call no IHookManager
// operation.
extern "C" void __stdcall FinHookExtension()
{
    RunExtensionEntry([] {
        if (g_resources) {
            IGVResourceManager* resources = g_resources;
            g_resources = nullptr;
            resources->Release();
        }
    });
}
