// The path every intercepted call takes: the shared thunk body and the records it keeps on the stack.
#pragma once

#include "memtrack/Callroute.h"

#include <cstdint>

namespace callpath {

class Flow;

// One intercepted routine, read by the thunk on every call. The layout is fixed: the thunk body
// addresses the fields by offset.
struct Routine {
    uint32_t Kind; // 0
    uint32_t StackArgs; // 4: dwords copied for the routine
    uint32_t PopBytes; // 8: bytes the routine pops off the caller's stack
    void* Trampoline; // 12: runs the routine's displaced first instructions, then the rest of it
    uint8_t* Target; // 16: the routine's entry
    uint32_t PatchLength; // 20: bytes displaced at the entry
    int32_t Convention; // 24
    uint8_t Original[16]; // 28: the entry's bytes before it was patched
    void* Stub; // 44: the routine's own entry stub, which the entry jumps to
};

// The thread argument handed to one handler: its per-thread data area.
class ThreadDataObject final : public IFlowThreadData {
public:
    HRESULT __stdcall QueryInterface(REFIID iid, void** object) override;
    // Lives in the thread's block, which the engine owns: the counts are not kept.
    ULONG __stdcall AddRef() override { return 1; }
    ULONG __stdcall Release() override { return 1; }
    HRESULT __stdcall Reserved3() override { return E_NOTIMPL; }
    HRESULT __stdcall GetHandlerData(void** data) override;

    void* Data = nullptr;
};

// The thread's own data for the started flow, made at the thread's first intercepted call: this
// header, one ThreadDataObject per possible handler, then the handlers' data areas.
struct ThreadBlock {
    ThreadBlock* Prev;
    ThreadBlock* Next;
    uint32_t Busy; // inside a handler call: the thread's calls pass straight through
    uint32_t Reserved;
    ThreadDataObject* Objects() { return reinterpret_cast<ThreadDataObject*>(this + 1); }
};

inline constexpr uint32_t CallRecordBytes = 256;

// Kept on the thunk's stack for one call.
struct CallRecord {
    TFlowCallContext Context; // 0
    uint32_t Exit[FlowExitRegisterCount]; // 20
    ThreadBlock* Thread; // 32
    Flow* Owner; // 36
    uint8_t CallData[CallRecordBytes - 40]; // 40
};
static_assert(sizeof(CallRecord) == CallRecordBytes);
static_assert(sizeof(CallRecord::CallData) == CallpathMaxCallData);

// The started flow, read by every call; nil while none is started.
extern Flow* volatile ActiveFlow;

// The shared thunk body: entered by a routine's stub with EBP set up as a frame over the caller's
// return address, the caller's EBX pushed and EBX pointing at the Routine.
extern "C" void CallpathThunkBody();

} // namespace callpath
