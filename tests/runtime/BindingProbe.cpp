// The binding units inside a DLL that is neither the main module nor a host plug-in, as in the
// library itself: their product folder is then the "Hollenby_Product_Path" variable.
#include "runtime/Errors.h"
#include "runtime/WiretapInjectDLLNotifier.h"
#include "runtime/uProduct.h"
#include "runtime/znComm_EXP.h"
#include "runtime/znModuleIntf_EXP.h"

#include <cstdio>

namespace {
template <typename F> BOOL Run(char* error, int size, F&& f)
{
    try {
        f();
        return TRUE;
    } catch (const std::exception& e) {
        snprintf(error, size, "%s", e.what());
        return FALSE;
    }
}
} // namespace

extern "C" void __stdcall ProbeProductPath(char* buffer, int size)
{
    snprintf(buffer, size, "%s", GetProductPath().c_str());
}

extern "C" BOOL __stdcall ProbeLoadProductLibrary(const char* name, HMODULE* handle, char* error, int size)
{
    return Run(error, size, [&] { *handle = LoadProductLibrary(name); });
}

extern "C" BOOL __stdcall ProbeCreateProxy(const char* name, IModuleProxy** proxy, char* error, int size)
{
    return Run(error, size, [&] { *proxy = TModuleProxy::Create(name); });
}

// The one binding of "Module.dll" in this library, as a binding unit keeps it.
TModuleBinding g_moduleBinding("Module.dll");

// Its module interface (counted), nil when the module gave none or is going away.
extern "C" BOOL __stdcall ProbeBindingGet(IUnknown** intf, char* error, int size)
{
    return Run(error, size, [&] { *intf = g_moduleBinding.Get(IID_IznModuleIntf); });
}

extern "C" BOOL __stdcall ProbeBindingFinalize(char* error, int size)
{
    return Run(error, size, [&] { g_moduleBinding.Finalize(); });
}

// Opens the host channel as Init does; DllMain closes it at unload, inside the loader lock, as the
// library's unload does.
extern "C" BOOL __stdcall ProbeOpenChannel(int32_t channelId, char* error, int size)
{
    return Run(error, size, [&] { ConnectHostChannel(channelId, {}); });
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_DETACH && !reserved) {
        try {
            DisconnectHostChannel();
            FinalizeCommBinding();
        } catch (...) {
        }
    }
    return TRUE;
}
