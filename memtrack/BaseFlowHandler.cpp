/*
 * Counts references to a handler and holds one counted flow for it. The engine first asks for the
 * data sizes, handing over offsets in return, and then passes the flow to Initialize. Finalize
 * gives that reference back, or the destructor if Finalize never ran.
 */
#include "memtrack/BaseFlowHandler.h"

TBaseFlowHandler::~TBaseFlowHandler()
{
    if (flow_)
        flow_->Release();
}

HRESULT __stdcall TBaseFlowHandler::QueryInterface(REFIID iid, void** obj)
{
    if (!obj)
        return E_POINTER;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IFlowHandler)) {
        *obj = static_cast<IFlowHandler*>(this);
        AddRef();
        return S_OK;
    }
    *obj = nullptr;
    return E_NOINTERFACE;
}

ULONG __stdcall TBaseFlowHandler::AddRef()
{
    return ++refs_;
}

ULONG __stdcall TBaseFlowHandler::Release()
{
    // The result is kept in a local because refs_ no longer exists after the delete.
    const ULONG n = --refs_;
    if (n == 0)
        delete this;
    return n;
}

HRESULT __stdcall TBaseFlowHandler::Initialize(IUnknown* flow)
{
    // Counting the new flow before releasing the old one keeps it alive when both are the same.
    if (flow)
        flow->AddRef();
    if (IUnknown* old = flow_)
        old->Release();
    flow_ = flow;
    return S_OK;
}

HRESULT __stdcall TBaseFlowHandler::Finalize()
{
    if (IUnknown* flow = flow_) {
        flow_ = nullptr;
        flow->Release();
    }
    return S_OK;
}

HRESULT __stdcall TBaseFlowHandler::GetThreadDataSize(int32_t* size)
{
    if (!size)
        return E_POINTER;
    *size = threadDataSize_;
    return S_OK;
}

HRESULT __stdcall TBaseFlowHandler::SetExtraDataOffset(int32_t offset, int32_t* size)
{
    if (!size)
        return E_POINTER;
    extraDataOffset_ = offset;
    *size = extraDataSize_;
    return S_OK;
}

HRESULT __stdcall TBaseFlowHandler::SetCallDataOffset(int32_t offset, int32_t* size)
{
    if (!size)
        return E_POINTER;
    callDataOffset_ = offset;
    *size = callDataSize_;
    return S_OK;
}
