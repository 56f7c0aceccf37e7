// A companion library for the binding tests. It logs the calls its module interface receives and can
// announce that it goes away. Copied under a name containing "NotModule" it hands out an object that
// is no module interface.
#include "runtime/znModuleIntf.h"

#include <cstring>
#include <string>

namespace {

std::string g_log;
bool g_notModule = false;

void Log(const char* s)
{
    g_log += s;
    g_log += ";";
}

class TModule final : public IznModuleIntf {
public:
    HRESULT __stdcall QueryInterface(REFIID iid, void** obj) override
    {
        if (iid == IID_IUnknown || (iid == IID_IznModuleIntf && !g_notModule)) {
            *obj = this;
            AddRef();
            return S_OK;
        }
        *obj = nullptr;
        return E_NOINTERFACE;
    }
    ULONG __stdcall AddRef() override { return ++refs; }
    ULONG __stdcall Release() override
    {
        if (--refs == 1)
            Log("released"); // only the module's own reference is left
        return refs;
    }
    HRESULT __stdcall AddDestroyNotifier(IModuleDestroyNotifier* n) override { return Keep("add3", n); }
    HRESULT __stdcall RemoveDestroyNotifier(IModuleDestroyNotifier* n) override { return Drop("remove4", n); }
    HRESULT __stdcall RegisterDestroyNotifier(IModuleDestroyNotifier* n) override { return Keep("add5", n); }
    HRESULT __stdcall UnregisterDestroyNotifier(IModuleDestroyNotifier* n) override
    {
        // A test may hold the unregistration here, as a slow module would: it learns that the call
        // arrived, and the call goes on when the test lets it.
        if (HANDLE entered = holdEntered) {
            SetEvent(entered);
            WaitForSingleObject(holdRelease, 10000);
        }
        return Drop("remove6", n);
    }

    HRESULT Keep(const char* what, IModuleDestroyNotifier* n)
    {
        Log(what);
        n->AddRef();
        notifier = n;
        return S_OK;
    }
    HRESULT Drop(const char* what, IModuleDestroyNotifier* n)
    {
        Log(what);
        if (n == notifier) {
            notifier = nullptr;
            n->Release();
        }
        return S_OK;
    }

    ULONG refs = 1; // the module's own
    IModuleDestroyNotifier* notifier = nullptr;
    HANDLE holdEntered = nullptr, holdRelease = nullptr;
};

TModule g_module;

} // namespace

extern "C" void __stdcall GetModuleIntf(IUnknown** intf)
{
    Log("GetModuleIntf");
    g_module.AddRef();
    *intf = &g_module;
}

extern "C" void __stdcall FakeModuleLog(char* buffer, int size)
{
    snprintf(buffer, size, "%s", g_log.c_str());
}

// From now on UnregisterDestroyNotifier sets Entered and waits for Release; nil handles end that.
extern "C" void __stdcall FakeModuleHoldUnregister(HANDLE entered, HANDLE release)
{
    g_module.holdRelease = release;
    g_module.holdEntered = entered;
}

// What the module does when it goes away on its own.
extern "C" void __stdcall FakeModuleFireDestroyed()
{
    if (IModuleDestroyNotifier* n = g_module.notifier) {
        n->AddRef();
        Log(n->ModuleDestroyed(0, 0) == S_OK ? "notified" : "notify failed");
        n->Release();
    }
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        char path[MAX_PATH];
        GetModuleFileNameA(instance, path, MAX_PATH);
        g_notModule = strstr(path, "NotModule") != nullptr;
    }
    return TRUE;
}
