// Callpath.dll: the function-flow engine's module object and exports.
#include "Flow.h"
#include "Interceptor.h"

#include <vector>

// The companion libraries' destroy notifier, as the engine calls it.
struct IModuleDestroyNotifier : IUnknown {
    virtual HRESULT __stdcall ModuleDestroyed(int32_t A, int32_t B) = 0;
};

namespace callpath {

namespace {

class Module final : public ICallrouteModule {
public:
    HRESULT __stdcall QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, BaseModuleIid)
            || IsEqualGUID(iid, IID_ICallrouteModule)) {
            *object = static_cast<ICallrouteModule*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Counted, but the module object lives as long as the library.
    ULONG __stdcall AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&Refs)); }
    ULONG __stdcall Release() override { return static_cast<ULONG>(InterlockedDecrement(&Refs)); }

    HRESULT __stdcall AddDestroyNotifier(IModuleDestroyNotifier* n) override { return Add(n); }
    HRESULT __stdcall RemoveDestroyNotifier(IModuleDestroyNotifier* n) override { return Remove(n); }
    HRESULT __stdcall RegisterDestroyNotifier(IModuleDestroyNotifier* n) override { return Add(n); }
    HRESULT __stdcall UnregisterDestroyNotifier(IModuleDestroyNotifier* n) override { return Remove(n); }

    HRESULT __stdcall CreateFlow(int32_t param, int16_t, int16_t, int32_t, ICallroute** flow) override
    {
        if (!flow)
            return E_POINTER;
        *flow = nullptr;
        try {
            *flow = new Flow(param);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    HRESULT __stdcall Reserved8() override { return E_NOTIMPL; }
    HRESULT __stdcall FinalizeModule() override
    {
        try {
            StopAllFlows();
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    HRESULT __stdcall GetVersion(int32_t* version) override
    {
        if (!version)
            return E_POINTER;
        *version = CallpathVersion;
        return S_OK;
    }
    HRESULT __stdcall Reserved11() override { return E_NOTIMPL; }
    HRESULT __stdcall Reserved12() override { return E_NOTIMPL; }
    HRESULT __stdcall GetKnownFlowParams(int32_t* mask) override
    {
        if (!mask)
            return E_POINTER;
        *mask = CallpathKnownFlowParams;
        return S_OK;
    }

    // The library is being unloaded while notifiers are registered: they learn it once.
    void NotifyDestroyed()
    {
        std::vector<IModuleDestroyNotifier*> notifiers;
        AcquireSRWLockExclusive(&Lock);
        notifiers.swap(Notifiers);
        ReleaseSRWLockExclusive(&Lock);
        for (IModuleDestroyNotifier* n : notifiers) {
            n->ModuleDestroyed(0, 0);
            n->Release();
        }
    }

private:
    // {C6736F7A-FD53-4EE5-9899-478623853C6C}: the companion modules' base interface.
    static constexpr GUID BaseModuleIid
        = {0xC6736F7A, 0xFD53, 0x4EE5, {0x98, 0x99, 0x47, 0x86, 0x23, 0x85, 0x3C, 0x6C}};

    HRESULT Add(IModuleDestroyNotifier* n)
    {
        if (!n)
            return E_POINTER;
        AcquireSRWLockExclusive(&Lock);
        try {
            Notifiers.push_back(n);
        } catch (...) {
            ReleaseSRWLockExclusive(&Lock);
            return E_OUTOFMEMORY;
        }
        ReleaseSRWLockExclusive(&Lock);
        n->AddRef();
        return S_OK;
    }
    // Removing a notifier that is not registered (for instance from inside its own notification)
    // is no error.
    HRESULT Remove(IModuleDestroyNotifier* n)
    {
        IModuleDestroyNotifier* found = nullptr;
        AcquireSRWLockExclusive(&Lock);
        for (auto it = Notifiers.begin(); it != Notifiers.end(); ++it)
            if (*it == n) {
                found = n;
                Notifiers.erase(it);
                break;
            }
        ReleaseSRWLockExclusive(&Lock);
        if (found)
            found->Release();
        return S_OK;
    }

    LONG Refs = 1;
    SRWLOCK Lock = SRWLOCK_INIT;
    std::vector<IModuleDestroyNotifier*> Notifiers;
};

// Never destroyed by the runtime: DllMain still needs it when the library is unloaded.
Module& TheModule = *new Module;

} // namespace

} // namespace callpath

extern "C" HRESULT __stdcall GetModuleIntf(IUnknown** intf)
{
    if (!intf)
        return E_POINTER;
    *intf = static_cast<ICallrouteModule*>(&callpath::TheModule);
    (*intf)->AddRef();
    return S_OK;
}

extern "C" HRESULT __stdcall CallpathInterceptRoutines(
    HMODULE module, const TCallpathRoutine* routines, int32_t count)
{
    try {
        return callpath::InterceptRoutines(module, routines, count);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    switch (reason) {
    case DLL_THREAD_DETACH:
        callpath::ReleaseThreadBlocks();
        break;
    case DLL_PROCESS_DETACH:
        // At process exit nothing needs giving back; on FreeLibrary the routines must stop jumping
        // into code that is about to go. The handlers belong to other modules and are not called
        // from here: FinalizeModule is their exit.
        if (!reserved) {
            callpath::TheModule.NotifyDestroyed();
            callpath::ActiveFlow = nullptr;
            callpath::RestoreRoutines();
        }
        break;
    default:
        break;
    }
    return TRUE;
}
