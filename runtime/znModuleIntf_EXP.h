// Binding of a companion library: loading it with its module interface, and the module proxy that
// holds the two for the process.
#pragma once

#include "runtime/znModuleIntf.h"

#include <atomic>
#include <mutex>
#include <string>

// {20BEB319-07EF-4EC8-954B-CAF7D7A04801}
constexpr GUID IID_IModuleProxy
    = {0x20BEB319, 0x07EF, 0x4EC8, {0x95, 0x4B, 0xCA, 0xF7, 0xD7, 0xA0, 0x48, 0x01}};

// Register convention; never raises.
struct IModuleProxy : IUnknown {
    virtual void WIRETAP_REGISTER GetModuleIntf(IznModuleIntf** Intf) = 0; // 3: counted, or nil
    virtual void WIRETAP_REGISTER Unload() = 0; // 4
};

// A failing safecall result raises Exception.
void CheckSafecall(HRESULT hr);

// Handle := LoadProductLibrary(Name) (raises when not found); Intf := what its "GetModuleIntf" export
// hands out (counted), nil when the library has no such export.
void LoadModuleIntf(const std::string& name, HMODULE& handle, IUnknown*& intf);

class TModuleProxy final : public IModuleDestroyNotifier, public IModuleProxy {
public:
    // Loads the library and registers the proxy as the module's destroy notifier (slot 5). Raises when
    // the library cannot be found, when its interface is not a module interface, or when the
    // registration fails (the library is then freed again). The result carries one reference.
    static TModuleProxy* Create(const std::string& name);

    // Counted module interface, nil when the library gave none.
    IznModuleIntf* ModuleIntf();
    // Unregisters the notifier (slot 6), releases the interface and frees the library. Raises when the
    // unregistration fails; the interface and the library are released all the same.
    void DoUnload();
    HMODULE Handle() const { return handle_; }

    HRESULT __stdcall QueryInterface(REFIID iid, void** obj) override;
    ULONG __stdcall AddRef() override;
    ULONG __stdcall Release() override;
    HRESULT __stdcall ModuleDestroyed(int32_t, int32_t) override;
    void WIRETAP_REGISTER GetModuleIntf(IznModuleIntf** Intf) override;
    void WIRETAP_REGISTER Unload() override;

private:
    explicit TModuleProxy(const std::string& name)
        : name_(name)
    {
    }
    ~TModuleProxy();
    IznModuleIntf* TakeIntf(); // the held reference, no longer held
    void ReleaseIntf();

    std::string name_;
    std::mutex lock_; // guards the two below; held across no call into the module but AddRef
    HMODULE handle_ = nullptr;
    IznModuleIntf* intf_ = nullptr;
    std::atomic<ULONG> refs_{1};
};

// The one proxy of a companion library in this process, made on first use.
class TModuleBinding {
public:
    explicit TModuleBinding(const char* libraryName)
        : name_(libraryName)
    {
    }
    // The module interface cast to iid (counted); nil when the library gave no module interface.
    // Raises when the library cannot be loaded or does not support iid.
    IUnknown* Get(const GUID& iid);
    // Unit finalization: Unload on the proxy, then drops it.
    void Finalize();
    bool Loaded();

private:
    const char* name_;
    std::mutex lock_;
    std::atomic<TModuleProxy*> proxy_{nullptr};
};
