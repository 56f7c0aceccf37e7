#include "runtime/znModuleIntf_EXP.h"

#include "runtime/Errors.h"
#include "runtime/uProduct.h"

#include <cstdio>

namespace {
// Depth of module destroy notifications running on this thread: while one runs, no proxy frees a
// library (the notifying module's code is still on the stack).
thread_local int t_insideNotification = 0;
} // namespace

void CheckSafecall(HRESULT hr)
{
    // Only negative results raise, so S_FALSE passes; E_FAIL gives "Safecall error 0x80004005".
    if (FAILED(hr)) {
        char text[64];
        snprintf(text, sizeof text, "Safecall error 0x%08lX", static_cast<unsigned long>(hr));
        throw Exception(text);
    }
}

void LoadModuleIntf(const std::string& name, HMODULE& handle, IUnknown*& intf)
{
    intf = nullptr;
    // Stored in the caller's variable before the export runs, so the proxy can free the library if
    // a later step fails.
    handle = LoadProductLibrary(name);
    if (auto proc = reinterpret_cast<TGetModuleIntfProc>(
            reinterpret_cast<void*>(GetProcAddress(handle, "GetModuleIntf"))))
        proc(&intf);
}

TModuleProxy* TModuleProxy::Create(const std::string& name)
{
    auto* proxy = new TModuleProxy(name);
    try {
        IUnknown* intf = nullptr;
        LoadModuleIntf(name, proxy->handle_, intf);
        // A library without an interface still gets a proxy, which keeps it loaded; Get then
        // returns null.
        if (intf) {
            HRESULT hr = intf->QueryInterface(IID_IznModuleIntf, reinterpret_cast<void**>(&proxy->intf_));
            intf->Release();
            if (FAILED(hr) || !proxy->intf_)
                throw Exception("Interface not supported");
            CheckSafecall(proxy->intf_->RegisterDestroyNotifier(proxy));
        }
    } catch (...) {
        // Dropping the interface first makes the destructor's DoUnload skip unregistering a
        // notifier that was not registered, and only free the library.
        proxy->ReleaseIntf();
        proxy->Release();
        throw;
    }
    return proxy;
}

TModuleProxy::~TModuleProxy()
{
    try {
        DoUnload();
    } catch (...) {
    }
}

IznModuleIntf* TModuleProxy::TakeIntf()
{
    std::lock_guard<std::mutex> l(lock_);
    IznModuleIntf* intf = intf_;
    intf_ = nullptr;
    return intf;
}

void TModuleProxy::ReleaseIntf()
{
    if (IznModuleIntf* intf = TakeIntf())
        intf->Release();
}

// The reference is taken under the lock: a destroy notification on another thread may be letting the
// interface go at the same time.
IznModuleIntf* TModuleProxy::ModuleIntf()
{
    std::lock_guard<std::mutex> l(lock_);
    if (intf_)
        intf_->AddRef();
    return intf_;
}

void TModuleProxy::DoUnload()
{
    HRESULT hr = S_OK;
    // Out of reach of ModuleIntf before the module hears of it: from here on no one is handed it.
    if (IznModuleIntf* intf = TakeIntf()) {
        hr = intf->UnregisterDestroyNotifier(this);
        intf->Release();
    }
    // Inside the module's own notification the library stays loaded: freeing it would unmap the code
    // that is still running. The next Unload outside the callback frees it.
    HMODULE h = nullptr;
    if (t_insideNotification == 0) {
        std::lock_guard<std::mutex> l(lock_);
        h = handle_;
        handle_ = nullptr;
    }
    if (h)
        FreeLibrary(h);
    CheckSafecall(hr);
}

HRESULT __stdcall TModuleProxy::QueryInterface(REFIID iid, void** obj)
{
    if (!obj)
        return E_POINTER;
    // Both bases derive from IUnknown; IUnknown is answered through the same base each time, as
    // COM identity requires.
    if (iid == IID_IUnknown || iid == IID_IModuleDestroyNotifier)
        *obj = static_cast<IModuleDestroyNotifier*>(this);
    else if (iid == IID_IModuleProxy)
        *obj = static_cast<IModuleProxy*>(this);
    else {
        *obj = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG __stdcall TModuleProxy::AddRef()
{
    return ++refs_;
}

ULONG __stdcall TModuleProxy::Release()
{
    ULONG n = --refs_;
    if (n == 0)
        delete this;
    return n;
}

HRESULT __stdcall TModuleProxy::ModuleDestroyed(int32_t, int32_t)
{
    ++t_insideNotification;
    AddRef(); // the unload below may drop what keeps this proxy alive
    HRESULT hr = S_OK;
    try {
        DoUnload();
    } catch (...) {
        hr = E_UNEXPECTED;
    }
    // Comes before the depth is lowered: if this drops the last reference, the destructor's
    // DoUnload still sees the notification running and leaves the library loaded.
    Release();
    --t_insideNotification;
    return hr;
}

void WIRETAP_REGISTER TModuleProxy::GetModuleIntf(IznModuleIntf** intf)
{
    if (intf)
        *intf = ModuleIntf();
}

void WIRETAP_REGISTER TModuleProxy::Unload()
{
    try {
        DoUnload();
    } catch (...) {
    }
}

IUnknown* TModuleBinding::Get(const GUID& iid)
{
    // A reference of this call's own: Finalize on another thread may drop the binding's meanwhile.
    TModuleProxy* proxy;
    {
        std::lock_guard<std::mutex> l(lock_);
        if (!proxy_)
            proxy_ = TModuleProxy::Create(name_);
        proxy = proxy_;
        proxy->AddRef();
    }
    IznModuleIntf* intf = proxy->ModuleIntf();
    proxy->Release();
    if (!intf)
        return nullptr;
    IUnknown* result = nullptr;
    HRESULT hr = intf->QueryInterface(iid, reinterpret_cast<void**>(&result));
    intf->Release();
    if (FAILED(hr) || !result)
        throw Exception("Interface not supported");
    return result;
}

void TModuleBinding::Finalize()
{
    TModuleProxy* proxy;
    {
        std::lock_guard<std::mutex> l(lock_);
        proxy = proxy_.exchange(nullptr);
    }
    if (proxy) {
        try {
            proxy->DoUnload();
        } catch (...) {
            proxy->Release();
            throw;
        }
        proxy->Release();
    }
}

bool TModuleBinding::Loaded()
{
    return proxy_ != nullptr;
}
