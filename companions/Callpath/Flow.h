// The flow object: its handlers, their data layout and the per-thread blocks of the started flow.
#pragma once

#include "FlowThunk.h"

#include <intrin.h>

#include <cstdint>

namespace callpath {

// The TLS value of a thread whose block is being made: calls made meanwhile pass through.
inline constexpr uintptr_t MakingThreadBlock = 1;

class Flow final : public ICallroute {
public:
    static constexpr uint32_t MaxHandlers = 8;

    explicit Flow(int32_t param);
    Flow(const Flow&) = delete;
    Flow& operator=(const Flow&) = delete;

    HRESULT __stdcall QueryInterface(REFIID iid, void** object) override;
    ULONG __stdcall AddRef() override;
    ULONG __stdcall Release() override;
    HRESULT __stdcall Reserved3() override { return E_NOTIMPL; }
    HRESULT __stdcall Start() override;
    HRESULT __stdcall AddHandler(IFlowHandler* handler) override;

    // Stops calling the handlers, hands them Finalize and releases them.
    void Stop();
    // The calling thread's block, made on its first call; nil when none can be had. Read on every
    // intercepted call: the TEB keeps the first 64 TLS slots at fs:[0xE10], so the common case is one
    // load in line (and leaves the thread's last error alone).
    ThreadBlock* ThreadBlockForCall()
    {
        const DWORD tls = Tls;
        if (tls < 64) {
            const uintptr_t value = __readfsdword(0xE10 + tls * 4);
            if (value > MakingThreadBlock) // neither none yet nor a block being made
                return reinterpret_cast<ThreadBlock*>(value);
        }
        return ThreadBlockSlow();
    }
    // Frees the calling thread's block; the engine lock is held.
    void ReleaseThreadBlock();
    // A reference, unless the flow is already being destroyed.
    bool TryAddRef();

    struct Handler {
        IFlowHandler* Intf;
        uint32_t CallOffset; // within CallRecord
        uint32_t ThreadOffset; // within ThreadBlock
    };
    Handler Handlers[MaxHandlers] = {};
    uint32_t HandlerCount = 0;
    DWORD Tls = TLS_OUT_OF_INDEXES;

private:
    ~Flow();
    void StopLocked(Handler* taken, uint32_t& takenCount);
    ThreadBlock* ThreadBlockSlow();
    ThreadBlock* MakeThreadBlock();

    LONG Refs = 1;
    int32_t Param;
    bool Started = false;
    bool Stopped = false;
    uint32_t CallDataUsed = 0;
    uint32_t ThreadBytes = 0;
    ThreadBlock* Blocks = nullptr; // every thread block of this flow, to free when it stops
};

// Stops every flow that exists (the module's FinalizeModule).
void StopAllFlows();
// The calling thread ends: its blocks go.
void ReleaseThreadBlocks();

} // namespace callpath
