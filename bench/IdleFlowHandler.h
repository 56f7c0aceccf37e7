// A flow handler that sees every intercepted call and does nothing, asking the engine for the data
// sizes of the allocation handler: what the engine costs on its own. Not counted: it lives as long as
// the flow it is added to.
#pragma once

#include "memtrack/Callroute.h"

namespace bench {

class TIdleFlowHandler final : public IFlowHandler {
public:
    HRESULT __stdcall QueryInterface(REFIID, void** object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG __stdcall AddRef() override { return 2; }
    ULONG __stdcall Release() override { return 1; }
    HRESULT __stdcall Initialize(IUnknown*) override { return S_OK; }
    HRESULT __stdcall Finalize() override { return S_OK; }
    HRESULT __stdcall OnEnter(void*, int32_t, TFlowCallContext*, IUnknown*, int32_t, int32_t) override
    {
        return S_OK;
    }
    HRESULT __stdcall OnLeave(int16_t, TFlowCallContext*, uint32_t*, IUnknown*, int32_t, int32_t) override
    {
        return S_OK;
    }
    HRESULT __stdcall Notify7(int32_t, int32_t, int32_t, int32_t) override { return S_OK; }
    HRESULT __stdcall Notify8(int32_t) override { return S_OK; }
    HRESULT __stdcall Notify9(int32_t) override { return S_OK; }
    HRESULT __stdcall GetThreadDataSize(int32_t* size) override
    {
        *size = 8;
        return S_OK;
    }
    HRESULT __stdcall SetExtraDataOffset(int32_t, int32_t* size) override
    {
        *size = 0;
        return S_OK;
    }
    HRESULT __stdcall SetCallDataOffset(int32_t, int32_t* size) override
    {
        *size = 12;
        return S_OK;
    }
};

} // namespace bench
