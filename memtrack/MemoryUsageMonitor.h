// The allocation handler of the function-flow engine: watches the VCL memory manager's routines and
// the C-style ones beside them, puts guard bytes around the blocks while the guard switch is on, checks
// them when a block goes back, and reports every block under the "VCL Memory" item.
#pragma once

#include "memtrack/BaseFlowHandler.h"
#include "runtime/HookType.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// Routine kinds: the low 4 bits of the context's kind word, as the engine was told them.
enum TMemRoutineKind : uint8_t {
    mkNone = 0,
    mkGetMem = 1,
    mkFreeMem = 2,
    mkReallocMem = 3,
    mkGetMemory = 4,
    mkFreeMemory = 5,
    mkReallocMemory = 6,
    mkSysGetMem = 7,
    mkSysFreeMem = 8,
    mkSysReallocMem = 9,
    mkMalloc = 10,
    mkFree = 11,
    mkRealloc = 12,
    mkExpand = 13,
    mkMsize = 14,
};

#pragma pack(push, 1)
// The per-call block: the same on entry and exit of one call.
struct TMemCallData {
    // Block handed to a reallocation routine (user address). Every other call, and every nested one,
    // keeps here from entry to exit the thread's TMemThreadData (0: none, or tracking was off).
    uint32_t Pointer;
    int32_t Size; // requested size before enlargement; -1 after an exit that resets it
    uint32_t CallSite; // the call instruction: the return address less 5
};

// The per-thread block, zero for a new thread.
struct TMemThreadData {
    uint32_t VarAddress; // ReallocMem's pointer variable; 0 for ReallocMemory
    uint8_t CurrentKind; // kind of the intercepted call the thread is inside; 0 none
    uint8_t Guarded; // that call's block goes out with guard bytes (_msize: comes in with them)
    uint16_t Nesting; // intercepted calls entered inside it whose exits are still to come
};
#pragma pack(pop)
static_assert(offsetof(TMemCallData, Pointer) == 0);
static_assert(offsetof(TMemCallData, Size) == 4);
static_assert(offsetof(TMemCallData, CallSite) == 8);
static_assert(sizeof(TMemCallData) == 12);
static_assert(offsetof(TMemThreadData, VarAddress) == 0);
static_assert(offsetof(TMemThreadData, CurrentKind) == 4);
static_assert(offsetof(TMemThreadData, Guarded) == 5);
static_assert(offsetof(TMemThreadData, Nesting) == 6);
static_assert(sizeof(TMemThreadData) == 8);

// Database ids of the reporting routines, filled by the handler's constructor; -1 when the signature
// database has no such function.
extern int32_t GetMemFunctionId;
extern int32_t ReallocMemFunctionId;
extern int32_t SysGetMemFunctionId;
extern int32_t SysReallocMemFunctionId;
extern int32_t MallocFunctionId;
extern int32_t ReallocFunctionId;
extern int32_t ExpandFunctionId;

class TMemFunctionHandler final : public TBaseFlowHandler {
public:
    // Takes its own reference on the resource manager and reads its stack-trace switch once. The guard
    // switch is the global block's, read at every call (off while there is no global block).
    explicit TMemFunctionHandler(IGVResourceManager* resourceManager);

    HRESULT __stdcall OnEnter(void* StackPointer, int32_t Arg2, TFlowCallContext* Context, IUnknown* Thread,
        int32_t Arg5, int32_t Arg6) override;
    HRESULT __stdcall OnLeave(int16_t Flag, TFlowCallContext* Context, uint32_t* ExitRegisters,
        IUnknown* Thread, int32_t Arg5, int32_t Arg6) override;
    HRESULT __stdcall Notify7(int32_t, int32_t, int32_t, int32_t) override { return S_OK; }
    HRESULT __stdcall Notify8(int32_t) override { return S_OK; }
    HRESULT __stdcall Notify9(int32_t) override { return S_OK; }

    bool StackTraces() const { return stackTraces_; }

private:
    ~TMemFunctionHandler() override;

    void Enter(uint32_t* stack, TFlowCallContext* context, TMemThreadData& thread, uint32_t kind);
    void Leave(TFlowCallContext* context, uint32_t* exitRegisters, TMemThreadData& thread);
    // The exit of a call that left by an exception or a long jump: nothing to record, the caller's
    // storage as it was.
    void Abandon(TFlowCallContext* context, TMemThreadData& thread);
    // The guarded record of a block coming back, or nil; for one, moves Block back to the runtime's
    // address after checking both guards.
    bool StripGuards(uint32_t& block, TFlowCallContext* context);
    // Records a block the runtime handed out; false when the resource manager kept no record of it.
    bool Report(const char* name, int32_t functionId, uint32_t block, bool guarded, bool callSiteFirst,
        TFlowCallContext* context, uint32_t* exitRegisters);

    // The record of a block that came back from this handler's runtime.
    TResourceRecord* FindRecord(uint32_t block);

    IGVResourceManager* resourceManager_;
    bool stackTraces_;
    // Set with the first guarded record: until then no block can carry guards, and releases need not
    // look their blocks up.
    std::atomic<bool> guardedRecords_{false};
};
