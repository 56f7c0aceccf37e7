/*
 * Ties one flow to the engine module that made it and gives both up together. Create allocates the
 * wrapper and Open fills it; Close undoes that for a direct caller, a failed Create, the
 * destructor and ModuleDestroyed alike. The reference count decides when the wrapper is deleted.
 */
#include "memtrack/UCallpathWrapper.h"

#include "memtrack/Callpath_EXP.h"
#include "runtime/znModuleIntf_EXP.h"

TCallpathWrapper* CallpathWrapper = nullptr;

TCallpathWrapper* TCallpathWrapper::Create(int32_t param, int16_t a, int16_t b)
{
    ICallrouteModule* module = GetCallrouteModule();
    try {
        TCallpathWrapper* wrapper = Create(module, param, a, b);
        if (module)
            module->Release();
        return wrapper;
    } catch (...) {
        if (module)
            module->Release();
        throw;
    }
}

TCallpathWrapper* TCallpathWrapper::Create(ICallrouteModule* module, int32_t param, int16_t a, int16_t b)
{
    auto* wrapper = new TCallpathWrapper;
    try {
        wrapper->Open(module, param, a, b);
    } catch (...) {
        // A second failure during cleanup is swallowed, so the caller gets the one from Open.
        try {
            wrapper->Close();
        } catch (...) {
        }
        wrapper->Release();
        throw;
    }
    return wrapper;
}

void TCallpathWrapper::Open(ICallrouteModule* module, int32_t param, int16_t a, int16_t b)
{
    if (!module)
        return;
    module->AddRef();
    // Stored before the calls that can raise, so that Close finds the reference to give back.
    module_ = module;
    CheckSafecall(module_->CreateFlow(param, a, b, 0, &flow_));
    if (flow_)
        CheckSafecall(module_->AddDestroyNotifier(this));
}

TCallpathWrapper::~TCallpathWrapper()
{
    try {
        Close();
    } catch (...) {
    }
}

void TCallpathWrapper::Close()
{
    if (ICallroute* flow = flow_) {
        // Each field is emptied before its interface is called, so a nested Close cannot release
        // it twice.
        flow_ = nullptr;
        flow->Release();
    }
    ICallrouteModule* module = module_;
    if (!module)
        return;
    module_ = nullptr;
    HRESULT hr = module->RemoveDestroyNotifier(this);
    const HRESULT finalized = module->FinalizeModule();
    module->Release();
    // Checked only after the release; if both calls failed, the unregistration's error is raised.
    CheckSafecall(hr);
    CheckSafecall(finalized);
}

HRESULT __stdcall TCallpathWrapper::QueryInterface(REFIID iid, void** obj)
{
    if (!obj)
        return E_POINTER;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IModuleDestroyNotifier)) {
        *obj = static_cast<IModuleDestroyNotifier*>(this);
        AddRef();
        return S_OK;
    }
    *obj = nullptr;
    return E_NOINTERFACE;
}

ULONG __stdcall TCallpathWrapper::AddRef()
{
    return ++refs_;
}

ULONG __stdcall TCallpathWrapper::Release()
{
    // The local copy outlives the object, which may be deleted before the return.
    const ULONG n = --refs_;
    if (n == 0)
        delete this;
    return n;
}

HRESULT __stdcall TCallpathWrapper::ModuleDestroyed(int32_t, int32_t)
{
    AddRef(); // the module's own reference on the notifier goes with the unregistration
    HRESULT hr = S_OK;
    try {
        Close();
    } catch (...) {
        hr = E_UNEXPECTED;
    }
    Release();
    return hr;
}
