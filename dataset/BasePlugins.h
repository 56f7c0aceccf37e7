// Reference-counted automation objects that serve one or more of the host's interfaces on one object
// and answer IDispatch calls through the type information of the host's type library.
//
// Every interface an object serves shares the seven IUnknown/IDispatch slots of the object: a class
// that adds interfaces repeats those slots with WT_AUTOMATION_SLOTS so that each of its interfaces
// reaches the one implementation (and a later override changes the answer of all of them).
#pragma once

#include "dataset/ComRef.h"
#include "dataset/Errors.h"
#include "dataset/znPAL.h"

#include <windows.h>
#include <oaidl.h>

#include <exception>
#include <memory>
#include <new>
#include <utility>
#include <vector>

// The type library constructors take their type infos from; may be null. Holds one reference.
extern ITypeLib* HostTypeLib;
// The type library of the process's executable file, or null.
ITypeLib* LoadHostTypeLib();
// Loads the type library resource of a file (a program or a library); null on failure.
ITypeLib* LoadTypeLibFromFile(const wchar_t* path);
// Replaces HostTypeLib, taking over the caller's reference (null clears it).
void SetHostTypeLib(ITypeLib* lib);

class TCustomHLBAutoIntfObject : public IDispatch {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(
        REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
        VARIANT* result, EXCEPINFO* excep, UINT* argErr) override;

    // Creates an object. It holds one reference while its constructors run, so interface references
    // taken and dropped there cannot destroy it; it comes out with a count of 0.
    template <class T, class... A> static T* Create(A&&... args)
    {
        T* obj = new T(std::forward<A>(args)...);
        obj->AfterConstruction();
        return obj;
    }
    // Destroys the object directly; raises EInvalidPointer while interface references are alive.
    void Free();

    LONG RefCount() const { return refCount_; }
    int IIDCount() const { return int(iids_.size()); }
    const std::vector<IID>& IIDs() const { return iids_; }
    IDispatch* Unknown() { return this; }

    // The result a safecall member answers when an exception escapes it; sets error information.
    virtual HRESULT SafeCallException(const std::exception* e, void* address);

    // Runs a safecall member's body: S_OK, or the SafeCallException result of an escaping exception.
    // Error handling that itself raises (memory running out for the error text) still answers a failure.
    template <class F> HRESULT SafeCall(F&& body) noexcept
    {
        try {
            try {
                body();
                return S_OK;
            } catch (const std::exception& e) {
                return SafeCallException(&e, nullptr);
            } catch (...) {
                return SafeCallException(nullptr, nullptr);
            }
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

protected:
    explicit TCustomHLBAutoIntfObject(std::vector<IID> iids = {});
    virtual ~TCustomHLBAutoIntfObject();
    virtual void AfterConstruction();
    // The object's interface pointer for an IID, or null: each class adds its own interfaces and asks
    // its parent for the rest.
    virtual void* GetInterface(REFIID iid);

    const GUID ErrorIID = GUID_NULL;

private:
    volatile LONG refCount_ = 1;
    std::vector<IID> iids_;
};

// Which type info declares each dispatch id, for objects that serve several interfaces: the first
// interface in the object's IID order that declares an id owns it.
class TGuidsManager {
public:
    void Build(const std::vector<ComRef<ITypeInfo>>& typeInfos);
    bool Contains(DISPID id) const { return IndexOf(id) >= 0; }
    int IndexOf(DISPID id) const; // the owner's index into the type infos, or -1
    int Count() const { return int(dispIds_.size()); }

private:
    std::vector<DISPID> dispIds_;
    std::vector<int> owners_;
};

class THLBAutoIntfObject : public TCustomHLBAutoIntfObject, public ISupportErrorInfo {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override
    {
        return TCustomHLBAutoIntfObject::QueryInterface(iid, obj);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return TCustomHLBAutoIntfObject::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return TCustomHLBAutoIntfObject::Release(); }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(
        REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
        VARIANT* result, EXCEPINFO* excep, UINT* argErr) override;
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override;

    int TypeInfoCount() const { return int(typeInfos_.size()); }

protected:
    // Takes the type info of every IID from HostTypeLib; an IID the library lacks raises.
    explicit THLBAutoIntfObject(std::vector<IID> iids = {});
    void* GetInterface(REFIID iid) override;

private:
    std::vector<ComRef<ITypeInfo>> typeInfos_;
    std::unique_ptr<TGuidsManager> guidsManager_;
};

// Base of the data set; adds nothing of its own.
class TznBaseObject : public THLBAutoIntfObject {
protected:
    using THLBAutoIntfObject::THLBAutoIntfObject;
};

// Repeats the seven shared slots in a class that adds interfaces deriving from IDispatch, so that the
// added interfaces reach the object's one implementation.
#define WT_AUTOMATION_SLOTS(Base)                                                                            \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override                                \
    {                                                                                                        \
        return Base::QueryInterface(iid, obj);                                                               \
    }                                                                                                        \
    ULONG STDMETHODCALLTYPE AddRef() override                                                                \
    {                                                                                                        \
        return Base::AddRef();                                                                               \
    }                                                                                                        \
    ULONG STDMETHODCALLTYPE Release() override                                                               \
    {                                                                                                        \
        return Base::Release();                                                                              \
    }                                                                                                        \
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override                                         \
    {                                                                                                        \
        return Base::GetTypeInfoCount(count);                                                                \
    }                                                                                                        \
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override                  \
    {                                                                                                        \
        return Base::GetTypeInfo(index, lcid, info);                                                         \
    }                                                                                                        \
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) \
        override                                                                                             \
    {                                                                                                        \
        return Base::GetIDsOfNames(iid, names, count, lcid, ids);                                            \
    }                                                                                                        \
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,       \
        VARIANT* result, EXCEPINFO* excep, UINT* argErr) override                                            \
    {                                                                                                        \
        return Base::Invoke(id, iid, lcid, flags, params, result, excep, argErr);                            \
    }
