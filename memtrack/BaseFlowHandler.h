// The base of the handlers the function-flow engine calls around every intercepted routine: reference
// counting, the flow it is attached to and the data sizes it asks the engine for. Descendants set the
// sizes in their constructors and implement OnEnter, OnLeave and Notify7 to Notify9.
#pragma once

#include "memtrack/Callroute.h"

#include <atomic>

class TBaseFlowHandler : public IFlowHandler {
public:
    TBaseFlowHandler(const TBaseFlowHandler&) = delete;
    TBaseFlowHandler& operator=(const TBaseFlowHandler&) = delete;

    HRESULT __stdcall QueryInterface(REFIID iid, void** obj) override;
    ULONG __stdcall AddRef() override;
    ULONG __stdcall Release() override;

    // Keeps Flow (counted) until Finalize.
    HRESULT __stdcall Initialize(IUnknown* Flow) override;
    HRESULT __stdcall Finalize() override;
    HRESULT __stdcall GetThreadDataSize(int32_t* Size) override;
    HRESULT __stdcall SetExtraDataOffset(int32_t Offset, int32_t* Size) override;
    HRESULT __stdcall SetCallDataOffset(int32_t Offset, int32_t* Size) override;

    IUnknown* Flow() const { return flow_; }
    int32_t CallDataOffset() const { return callDataOffset_; }
    int32_t ExtraDataOffset() const { return extraDataOffset_; }

protected:
    TBaseFlowHandler() = default;
    virtual ~TBaseFlowHandler();

    // Runs F, turning an exception into the failure result the engine expects of a safecall slot.
    template <class F> static HRESULT Safecall(F&& f) noexcept
    {
        try {
            f();
            return S_OK;
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

    int32_t threadDataSize_ = 0;
    int32_t extraDataSize_ = 0;
    int32_t callDataSize_ = 0;

private:
    IUnknown* flow_ = nullptr;
    int32_t callDataOffset_ = 0;
    int32_t extraDataOffset_ = 0;
    std::atomic<ULONG> refs_{1};
};
