#include "dataset/BasePlugins.h"

#include <oleauto.h>

#include <string>

ITypeLib* HostTypeLib = nullptr;

ITypeLib* LoadTypeLibFromFile(const wchar_t* path)
{
    // REGKIND_NONE loads the library without writing anything to the registry.
    ITypeLib* lib = nullptr;
    if (FAILED(LoadTypeLibEx(path, REGKIND_NONE, &lib)))
        return nullptr;
    return lib;
}

ITypeLib* LoadHostTypeLib()
{
    std::wstring path(MAX_PATH, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    // A path that does not fit fills the whole buffer and returns its size, so n equal to MAX_PATH
    // means a truncated name and is treated as a failure.
    if (n == 0 || n >= path.size())
        return nullptr;
    path.resize(n);
    return LoadTypeLibFromFile(path.c_str());
}

void SetHostTypeLib(ITypeLib* lib)
{
    // The new pointer is stored before the old reference is dropped, so HostTypeLib never points
    // at a library that has already been released.
    ITypeLib* old = HostTypeLib;
    HostTypeLib = lib;
    if (old)
        old->Release();
}

namespace {

// The unit's load and unload: the executable's type library until start-up replaces it.
struct HostTypeLibLifetime {
    HostTypeLibLifetime() { SetHostTypeLib(LoadHostTypeLib()); }
    ~HostTypeLibLifetime() { SetHostTypeLib(nullptr); }
} g_hostTypeLibLifetime;

} // namespace

// --- TCustomHLBAutoIntfObject ----------------------------------------------------------------------
TCustomHLBAutoIntfObject::TCustomHLBAutoIntfObject(std::vector<IID> iids)
    : iids_(std::move(iids))
{
}

TCustomHLBAutoIntfObject::~TCustomHLBAutoIntfObject() = default;

void TCustomHLBAutoIntfObject::AfterConstruction()
{
    // The count starts at 1 and drops to 0 here without the delete that Release would do. The
    // first AddRef from outside then makes it 1.
    InterlockedDecrement(&refCount_);
}

void TCustomHLBAutoIntfObject::Free()
{
    if (refCount_ != 0)
        throw EInvalidPointer();
    delete this;
}

void* TCustomHLBAutoIntfObject::GetInterface(REFIID iid)
{
    if (iid == IID_IUnknown || iid == IID_IDispatch)
        return static_cast<IDispatch*>(this);
    return nullptr;
}

HRESULT TCustomHLBAutoIntfObject::QueryInterface(REFIID iid, void** obj)
{
    if (!obj)
        return E_POINTER;
    *obj = GetInterface(iid);
    if (!*obj)
        return E_NOINTERFACE;
    // The reference is counted on the object as a whole, whichever interface pointer was handed
    // out.
    AddRef();
    return S_OK;
}

ULONG TCustomHLBAutoIntfObject::AddRef()
{
    return InterlockedIncrement(&refCount_);
}

ULONG TCustomHLBAutoIntfObject::Release()
{
    // The new count is kept in a local because the object, and refCount_ with it, may be gone by
    // the return.
    LONG n = InterlockedDecrement(&refCount_);
    if (n == 0)
        delete this;
    return n;
}

HRESULT TCustomHLBAutoIntfObject::GetTypeInfoCount(UINT*)
{
    return E_NOTIMPL;
}

HRESULT TCustomHLBAutoIntfObject::GetTypeInfo(UINT, LCID, ITypeInfo** info)
{
    if (info)
        *info = nullptr;
    return E_NOTIMPL;
}

HRESULT TCustomHLBAutoIntfObject::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*)
{
    return E_NOTIMPL;
}

HRESULT TCustomHLBAutoIntfObject::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*)
{
    return E_NOTIMPL;
}

// Swallowing the exception here would report the failed call as a success; it answers the failure
// with error information like every other automation object.
HRESULT TCustomHLBAutoIntfObject::SafeCallException(const std::exception* e, void* address)
{
    return HandleSafeCallException(e, address);
}

// --- TGuidsManager ---------------------------------------------------------------------------------
void TGuidsManager::Build(const std::vector<ComRef<ITypeInfo>>& typeInfos)
{
    // Lists each function's dispatch id once, with the position of the type info that declares it.
    // If info 0 declares ids 1 and 2 and info 1 declares 2 and 3, the lists become {1, 2, 3} and
    // {0, 0, 1}. A property's getter and setter share one id and so take one entry.
    dispIds_.clear();
    owners_.clear();
    for (size_t i = 0; i < typeInfos.size(); ++i) {
        TYPEATTR* attr = nullptr;
        // A skipped type info still uses up its index, so the owners stay aligned with the
        // object's IID order.
        if (!typeInfos[i] || FAILED(typeInfos[i]->GetTypeAttr(&attr)) || !attr)
            continue;
        for (UINT j = 0; j < attr->cFuncs; ++j) {
            FUNCDESC* fd = nullptr;
            if (FAILED(typeInfos[i]->GetFuncDesc(j, &fd)) || !fd)
                continue;
            if (!Contains(fd->memid)) {
                dispIds_.push_back(fd->memid);
                owners_.push_back(int(i));
            }
            typeInfos[i]->ReleaseFuncDesc(fd);
        }
        typeInfos[i]->ReleaseTypeAttr(attr);
    }
}

int TGuidsManager::IndexOf(DISPID id) const
{
    for (size_t i = 0; i < dispIds_.size(); ++i)
        if (dispIds_[i] == id)
            return owners_[i];
    return -1;
}

// --- THLBAutoIntfObject ----------------------------------------------------------------------------
namespace {

// The type info the type library gives for the interface id: for a dual interface the dispatch half,
// which is what a client browsing the object expects; dispatching through it still calls the
// interface's own slots.
ComRef<ITypeInfo> InterfaceTypeInfo(ITypeLib* lib, REFIID iid)
{
    ComRef<ITypeInfo> info;
    HRESULT hr = lib->GetTypeInfoOfGuid(iid, info.put());
    if (FAILED(hr))
        throw EOleSysError("The type library holds no type information for an interface of the object", hr);
    return info;
}

} // namespace

THLBAutoIntfObject::THLBAutoIntfObject(std::vector<IID> iids)
    : TCustomHLBAutoIntfObject(std::move(iids))
{
    // Without a library the object still works through its vtable, but typeInfos_ stays empty and
    // the late-bound calls answer with errors.
    if (!HostTypeLib)
        return;
    for (const IID& iid : IIDs())
        typeInfos_.push_back(InterfaceTypeInfo(HostTypeLib, iid));
    // With a single interface the owner is always index 0, so Invoke needs no id table and
    // guidsManager_ stays null.
    if (IIDCount() > 1) {
        guidsManager_ = std::make_unique<TGuidsManager>();
        guidsManager_->Build(typeInfos_);
    }
}

void* THLBAutoIntfObject::GetInterface(REFIID iid)
{
    if (iid == IID_ISupportErrorInfo)
        return static_cast<ISupportErrorInfo*>(this);
    return TCustomHLBAutoIntfObject::GetInterface(iid);
}

HRESULT THLBAutoIntfObject::GetTypeInfoCount(UINT* count)
{
    if (!count)
        return E_POINTER;
    *count = UINT(IIDCount());
    return S_OK;
}

HRESULT THLBAutoIntfObject::GetTypeInfo(UINT index, LCID, ITypeInfo** info)
{
    if (!info)
        return E_POINTER;
    *info = nullptr;
    // The bound is the type infos really loaded, so without a library every index is refused.
    if (index >= typeInfos_.size())
        return DISP_E_BADINDEX;
    *info = typeInfos_[index].get();
    (*info)->AddRef();
    return S_OK;
}

HRESULT THLBAutoIntfObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    // This is the answer when there are no type infos to ask. Otherwise the first interface that
    // knows the names wins, and after a full miss the last error is returned.
    HRESULT hr = DISP_E_UNKNOWNNAME;
    for (auto& info : typeInfos_) {
        hr = DispGetIDsOfNames(info.get(), names, count, ids);
        if (SUCCEEDED(hr))
            break;
    }
    return hr;
}

HRESULT THLBAutoIntfObject::Invoke(
    DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* argErr)
{
    // The empty check also protects the next step, since guidsManager_ is null when no library was
    // loaded.
    if (IIDCount() < 1 || typeInfos_.empty())
        return DISP_E_MEMBERNOTFOUND;
    int owner = IIDCount() == 1 ? 0 : guidsManager_->IndexOf(id);
    if (owner < 0 || owner >= IIDCount())
        return DISP_E_MEMBERNOTFOUND;
    // Either kind of assignment is widened to both, so the call matches whether the type library
    // declares a propput or a propputref setter.
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF))
        flags = DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF;
    // ITypeInfo::Invoke calls through the vtable of the pointer it is given, so this must be the
    // pointer of the owning interface and not just any pointer to the object.
    void* instance = GetInterface(IIDs()[owner]);
    if (!instance)
        return DISP_E_MEMBERNOTFOUND; // the class does not serve the interface it was built for
    return typeInfos_[owner]->Invoke(instance, id, flags, params, result, excep, argErr);
}

HRESULT THLBAutoIntfObject::InterfaceSupportsErrorInfo(REFIID iid)
{
    return iid == ErrorIID ? S_OK : S_FALSE;
}
