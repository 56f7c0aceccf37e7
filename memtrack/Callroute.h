// Interfaces of the function-flow engine (Callpath.dll) and of the handlers it calls around every
// intercepted routine. Shared by the library, the engine and the host.
//
// Telling the engine which routines to intercept
// ----------------------------------------------
// 1. The flow parameter (first argument of ICallrouteModule::CreateFlow; start-up passes the dword the
//    host wrote at offset 8 of the per-process block) is a set of bits. With CallpathFlowVclMemory set,
//    ICallroute::Start intercepts, in every module loaded at that moment that exports all of "GetMem",
//    "FreeMem" and "ReallocMem", each routine of CallpathVclMemoryRoutines that the module exports,
//    with the kind and convention given there. Bits the engine does not know are ignored; slot 13 of
//    the module answers the bits it knows.
// 2. The export CallpathInterceptRoutines (stdcall, plain name) intercepts an explicit list of
//    routines of one module, for anything in the process that knows its routines (tests, a target,
//    a runtime module loaded after Start).
// A routine stays intercepted until the engine library is unloaded; calls pass straight through
// while no flow is started. Interception needs the routine's first instructions to be relocatable
// (plain prologue instructions and rel32 calls or jumps, at least 5 bytes before any return).
//
// What a handler sees
// -------------------
// Entry stack pointer: the stack slot holding the return address; stack arguments follow at +4, +8.
// Below it the engine keeps: -4 the caller's EBP (the engine's frame links to it), -8 the caller's
// EBX, -12 EAX, -16 ECX, -20 EDX; EAX, ECX and EDX are reloaded from there, and the stack arguments
// copied from +4 on, after OnEnter, so a handler's changes reach the routine.
// Exit register block: EAX, EDX, ECX as the routine left them; EAX and EDX as they are after
// OnLeave reach the caller.
// Handlers are called in the order they were added on entry and in reverse order on exit. A call that
// a thread makes while it is inside one of its handlers (the handler's own allocations) runs the
// routine without calling any handler. IFlowHandler::Notify7..9 are never called by the engine.
#pragma once

#include <unknwn.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>

struct IModuleDestroyNotifier;

inline constexpr GUID IID_ICallrouteModule
    = {0x49949D8B, 0xDD5D, 0x41E2, {0xAB, 0xE1, 0x4E, 0xCF, 0xF4, 0x53, 0x19, 0x41}};
inline constexpr GUID IID_ICallroute
    = {0x42DD410B, 0x0349, 0x4189, {0xB1, 0x82, 0x66, 0x1A, 0x53, 0x2B, 0xBC, 0x0F}};
inline constexpr GUID IID_IFlowThreadData
    = {0x1AD6568F, 0x6DD2, 0x450F, {0xBB, 0xB2, 0xED, 0x27, 0xAE, 0x96, 0x6D, 0xDE}};
inline constexpr GUID IID_IFlowHandler
    = {0xFAAB6D7E, 0x07A3, 0x4253, {0x9B, 0xFB, 0x1F, 0xAD, 0xD4, 0x20, 0xE3, 0xE1}};

struct ICallroute;

// The engine's module interface. Slots 3 to 6 are the companion module's base slots: both pairs
// register and unregister an IModuleDestroyNotifier, called when the engine library is unloaded while
// the notifier is still registered.
struct ICallrouteModule : IUnknown {
    virtual HRESULT __stdcall AddDestroyNotifier(IModuleDestroyNotifier* Notifier) = 0; // 3
    virtual HRESULT __stdcall RemoveDestroyNotifier(IModuleDestroyNotifier* Notifier) = 0; // 4
    virtual HRESULT __stdcall RegisterDestroyNotifier(IModuleDestroyNotifier* Notifier) = 0; // 5
    virtual HRESULT __stdcall UnregisterDestroyNotifier(IModuleDestroyNotifier* Notifier) = 0; // 6
    // Param: the flow parameter bits (CallpathFlow...); A, B and Reserved are not read.
    virtual HRESULT __stdcall CreateFlow(int32_t Param, int16_t A, int16_t B, int32_t Reserved,
        ICallroute** Flow)
        = 0; // 7
    virtual HRESULT __stdcall Reserved8() = 0; // 8: E_NOTIMPL
    // Stops every flow: handlers get Finalize and are released. Routines stay intercepted and pass
    // calls through.
    virtual HRESULT __stdcall FinalizeModule() = 0; // 9
    virtual HRESULT __stdcall GetVersion(int32_t* Version) = 0; // 10: CallpathVersion
    virtual HRESULT __stdcall Reserved11() = 0; // 11: E_NOTIMPL
    virtual HRESULT __stdcall Reserved12() = 0; // 12: E_NOTIMPL
    virtual HRESULT __stdcall GetKnownFlowParams(int32_t* Mask) = 0; // 13: the flow parameter bits known
};

struct IFlowHandler;

// A flow: the handlers called around the intercepted routines. One flow at a time can be started.
struct ICallroute : IUnknown {
    virtual HRESULT __stdcall Reserved3() = 0; // 3: E_NOTIMPL
    // Intercepts what the flow parameter selects and starts calling the handlers. Fails with
    // CallpathWrongState when another flow is started or this one was started or stopped before,
    // and with the interception's failure (nothing started then).
    virtual HRESULT __stdcall Start() = 0; // 4
    // Runs the handler's set-up (GetThreadDataSize, SetExtraDataOffset, SetCallDataOffset, then
    // Initialize with this flow) and keeps it until the flow stops. Only before Start (else
    // CallpathWrongState); a failing set-up call's result is returned and the handler not kept
    // (one whose Initialize failed gets Finalize).
    virtual HRESULT __stdcall AddHandler(IFlowHandler* Handler) = 0; // 5
};

// The thread argument of OnEnter and OnLeave; valid during that call only.
struct IFlowThreadData : IUnknown {
    virtual HRESULT __stdcall Reserved3() = 0; // 3: E_NOTIMPL
    // The handler's per-thread block: zero when the thread first uses it, the same on every call of
    // the thread. Its extra area (SetExtraDataOffset) lies at the offset handed to the handler.
    virtual HRESULT __stdcall GetHandlerData(void** Data) = 0; // 4
};

#pragma pack(push, 1)
struct TFlowCallContext {
    uint32_t Kind; // low 4 bits: the routine kind, 0 none
    uint32_t ReturnAddress; // into the caller
    void* Frame; // where a stack walk starts: [Frame] caller's EBP, [Frame + 4] return address
    uint32_t* ReturnSlot; // the stack slot holding the return address (the entry stack pointer)
    void* CallData; // the handler's per-call block, the same on entry and exit of one call
};
#pragma pack(pop)
static_assert(offsetof(TFlowCallContext, Kind) == 0);
static_assert(offsetof(TFlowCallContext, ReturnAddress) == 4);
static_assert(offsetof(TFlowCallContext, Frame) == 8);
static_assert(offsetof(TFlowCallContext, ReturnSlot) == 12);
static_assert(offsetof(TFlowCallContext, CallData) == 16);
static_assert(sizeof(TFlowCallContext) == 20);

// Exit register block handed to OnLeave.
enum : int { FlowExitEax = 0, FlowExitEdx = 1, FlowExitEcx = 2, FlowExitRegisterCount = 3 };

// Every operation is safecall: a failure result, never an exception, reaches the engine.
struct IFlowHandler : IUnknown {
    virtual HRESULT __stdcall Initialize(IUnknown* Flow) = 0; // 3
    virtual HRESULT __stdcall Finalize() = 0; // 4
    virtual HRESULT __stdcall OnEnter(void* StackPointer, int32_t Arg2, TFlowCallContext* Context,
        IUnknown* Thread, int32_t Arg5, int32_t Arg6)
        = 0; // 5
    virtual HRESULT __stdcall OnLeave(int16_t Flag, TFlowCallContext* Context, uint32_t* ExitRegisters,
        IUnknown* Thread, int32_t Arg5, int32_t Arg6)
        = 0; // 6
    virtual HRESULT __stdcall Notify7(int32_t A, int32_t B, int32_t C, int32_t D) = 0; // 7
    virtual HRESULT __stdcall Notify8(int32_t A) = 0; // 8
    virtual HRESULT __stdcall Notify9(int32_t A) = 0; // 9
    virtual HRESULT __stdcall GetThreadDataSize(int32_t* Size) = 0; // 10
    virtual HRESULT __stdcall SetExtraDataOffset(int32_t Offset, int32_t* Size) = 0; // 11
    virtual HRESULT __stdcall SetCallDataOffset(int32_t Offset, int32_t* Size) = 0; // 12
};

// The engine passes 0 for OnEnter's Arg2, Arg5, Arg6 and for OnLeave's Arg5, Arg6. OnLeave's Flag is 0
// after the routine returned, and FlowLeaveAbandoned when it left by an exception or a long jump
// instead (the engine's frame is being unwound): the exit registers are then zero and reach nobody, and
// the exception goes on to the caller's handlers.
inline constexpr int16_t FlowLeaveAbandoned = 1;

inline constexpr int32_t CallpathVersion = 1;

// E_ILLEGAL_METHOD_CALL: a flow operation at the wrong time (Start twice, AddHandler after Start).
inline constexpr HRESULT CallpathWrongState = static_cast<HRESULT>(0x8000000EL);

// Flow parameter bits.
inline constexpr int32_t CallpathFlowVclMemory = 1;
inline constexpr int32_t CallpathKnownFlowParams = CallpathFlowVclMemory;

// Calling conventions of an intercepted routine.
enum : int32_t {
    CallpathRegister = 0, // EAX, EDX, ECX, then stack arguments pushed left to right, callee pops
    CallpathCdecl = 1, // stack arguments, caller pops
    CallpathStdcall = 2, // stack arguments, callee pops
};

// Largest per-call data all handlers of a flow may ask for together, in bytes.
inline constexpr int32_t CallpathMaxCallData = 216;
// Most stack argument dwords an intercepted routine may take.
inline constexpr int32_t CallpathMaxStackArgs = 16;

#pragma pack(push, 1)
struct TCallpathRoutine {
    const char* Name; // export looked up in the module; nil: Address is used
    void* Address; // the routine's entry when Name is nil
    int32_t Kind; // 0..15, handed to the handlers in the low 4 bits of the context's kind word
    int32_t Convention; // CallpathRegister, CallpathCdecl, CallpathStdcall
    int32_t StackArgs; // stack argument dwords the routine takes (0..CallpathMaxStackArgs)
};
#pragma pack(pop)
static_assert(offsetof(TCallpathRoutine, Name) == 0);
static_assert(offsetof(TCallpathRoutine, Address) == 4);
static_assert(offsetof(TCallpathRoutine, Kind) == 8);
static_assert(offsetof(TCallpathRoutine, Convention) == 12);
static_assert(offsetof(TCallpathRoutine, StackArgs) == 16);
static_assert(sizeof(TCallpathRoutine) == 20);

// Export "CallpathInterceptRoutines": intercepts every routine of the list or, when one of them
// cannot be (no such export, bad kind, convention or argument count, an entry that cannot be
// relocated, a routine already intercepted with another kind or convention), none of them. A routine
// intercepted before with the same kind and convention is left as it is. Results: S_OK,
// E_INVALIDARG, E_POINTER, HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND), HRESULT_FROM_WIN32(ERROR_BAD_FORMAT)
// (entry not relocatable), HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS), E_OUTOFMEMORY.
using CallpathInterceptRoutinesProc
    = HRESULT(__stdcall*)(HMODULE Module, const TCallpathRoutine* Routines, int32_t Count);

// The VCL memory-manager routines and their kinds, intercepted for CallpathFlowVclMemory.
inline constexpr TCallpathRoutine CallpathVclMemoryRoutines[] = {
    {"GetMem", nullptr, 1, CallpathRegister, 0},
    {"FreeMem", nullptr, 2, CallpathRegister, 0},
    {"ReallocMem", nullptr, 3, CallpathRegister, 0},
    {"GetMemory", nullptr, 4, CallpathCdecl, 1},
    {"FreeMemory", nullptr, 5, CallpathCdecl, 1},
    {"ReallocMemory", nullptr, 6, CallpathCdecl, 2},
    {"SysGetMem", nullptr, 7, CallpathRegister, 0},
    {"SysFreeMem", nullptr, 8, CallpathRegister, 0},
    {"SysReallocMem", nullptr, 9, CallpathRegister, 0},
    {"malloc", nullptr, 10, CallpathCdecl, 1},
    {"free", nullptr, 11, CallpathCdecl, 1},
    {"realloc", nullptr, 12, CallpathCdecl, 2},
    {"_expand", nullptr, 13, CallpathCdecl, 2},
    {"_msize", nullptr, 14, CallpathCdecl, 1},
};
