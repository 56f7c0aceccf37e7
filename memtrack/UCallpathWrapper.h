// The library's hold on the function-flow engine: its module object and the one flow the library
// runs, from start-up to unload.
#pragma once

#include "memtrack/Callroute.h"
#include "runtime/znModuleIntf.h"

#include <atomic>

class TCallpathWrapper final : public IModuleDestroyNotifier {
public:
    // Module := the engine's module interface; when there is one, a flow made by CreateFlow(Param, A,
    // B, 0), and then the wrapper registered as the module's destroy notifier. Raises when the engine
    // cannot be loaded or one of its calls fails (nothing is kept then). The result carries one
    // reference, the caller's.
    static TCallpathWrapper* Create(int32_t param, int16_t a, int16_t b);
    // The same on a given module interface (the wrapper takes its own reference).
    static TCallpathWrapper* Create(ICallrouteModule* module, int32_t param, int16_t a, int16_t b);

    // Releases the flow, then unregisters the notifier, finalises the module and releases it. A closed
    // wrapper does nothing. Raises when a module call fails; the interfaces are released all the same.
    void Close();

    // Not counted; nil when none was obtained or after Close.
    ICallrouteModule* Module() const { return module_; }
    ICallroute* Flow() const { return flow_; }

    HRESULT __stdcall QueryInterface(REFIID iid, void** obj) override;
    ULONG __stdcall AddRef() override;
    ULONG __stdcall Release() override;
    // The engine goes away: Close.
    HRESULT __stdcall ModuleDestroyed(int32_t, int32_t) override;

private:
    TCallpathWrapper() = default;
    ~TCallpathWrapper();
    void Open(ICallrouteModule* module, int32_t param, int16_t a, int16_t b);

    ICallrouteModule* module_ = nullptr;
    ICallroute* flow_ = nullptr;
    std::atomic<ULONG> refs_{1};
};

// Start-up's wrapper (it holds one extra reference on it); nil before start-up and after unload.
extern TCallpathWrapper* CallpathWrapper;
