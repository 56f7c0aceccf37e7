#include "FlowThunk.h"

#include "Flow.h"

#include <cstddef>

namespace callpath {

Flow* volatile ActiveFlow = nullptr;

HRESULT __stdcall ThreadDataObject::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    // Every handler asks for its data at every entry and exit: that interface is tried first.
    if (IsEqualGUID(iid, IID_IFlowThreadData) || IsEqualGUID(iid, IID_IUnknown)) {
        *object = static_cast<IFlowThreadData*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT __stdcall ThreadDataObject::GetHandlerData(void** data)
{
    if (!data)
        return E_POINTER;
    *data = Data;
    return S_OK;
}

// Entry of an intercepted call: calls every handler's OnEnter. A result of 0 tells the thunk that no
// handler saw the call, so none is to see its exit.
extern "C" __attribute__((regparm(3), used)) uint32_t CallpathFlowEnter(
    uint32_t* frame, CallRecord* record, const Routine* routine)
{
    Flow* flow = ActiveFlow;
    if (!flow || !flow->HandlerCount)
        return 0;
    ThreadBlock* thread = flow->ThreadBlockForCall();
    if (!thread || thread->Busy)
        return 0;
    thread->Busy = 1;
    record->Context.Kind = routine->Kind;
    record->Context.ReturnAddress = frame[1];
    record->Context.Frame = frame;
    record->Context.ReturnSlot = frame + 1;
    record->Thread = thread;
    record->Owner = flow;
    ThreadDataObject* objects = thread->Objects();
    const uint32_t n = flow->HandlerCount;
    for (uint32_t i = 0; i < n; ++i) {
        const Flow::Handler& h = flow->Handlers[i];
        record->Context.CallData = reinterpret_cast<uint8_t*>(record) + h.CallOffset;
        h.Intf->OnEnter(frame + 1, 0, &record->Context, &objects[i], 0, 0);
    }
    thread->Busy = 0;
    return 1;
}

// Exit of a call whose entry the handlers saw: OnLeave in the reverse order.
extern "C" __attribute__((regparm(3), used)) void CallpathFlowLeave(CallRecord* record)
{
    Flow* flow = record->Owner;
    if (ActiveFlow != flow)
        return;
    ThreadBlock* thread = record->Thread;
    thread->Busy = 1;
    ThreadDataObject* objects = thread->Objects();
    for (uint32_t i = flow->HandlerCount; i-- > 0;) {
        const Flow::Handler& h = flow->Handlers[i];
        record->Context.CallData = reinterpret_cast<uint8_t*>(record) + h.CallOffset;
        h.Intf->OnLeave(0, &record->Context, record->Exit, &objects[i], 0, 0);
    }
    thread->Busy = 0;
}

// The routine left by an exception or a long jump instead of returning: its frame is being unwound.
// The handlers that saw the entry get OnLeave with FlowLeaveAbandoned, so that no state of the call
// outlives it; the exit registers are zero and reach nobody.
extern "C" __attribute__((regparm(3), used)) void CallpathFlowAbandon(CallRecord* record)
{
    Flow* flow = record->Owner;
    if (ActiveFlow != flow)
        return;
    ThreadBlock* thread = record->Thread;
    thread->Busy = 1;
    for (uint32_t& r : record->Exit)
        r = 0;
    ThreadDataObject* objects = thread->Objects();
    for (uint32_t i = flow->HandlerCount; i-- > 0;) {
        const Flow::Handler& h = flow->Handlers[i];
        record->Context.CallData = reinterpret_cast<uint8_t*>(record) + h.CallOffset;
        h.Intf->OnLeave(FlowLeaveAbandoned, &record->Context, record->Exit, &objects[i], 0, 0);
    }
    thread->Busy = 0;
}

namespace {

// ExceptionFlags of a frame being unwound (EH_UNWINDING, EH_EXIT_UNWIND).
constexpr DWORD Unwinding = 0x2 | 0x4;

} // namespace

// The SEH handler of the thunk's frame, registered while the routine runs: the exception goes on
// unhandled; when its frame is unwound, the call is abandoned. The registration lies directly above the
// call record.
extern "C" __attribute__((used)) EXCEPTION_DISPOSITION __cdecl CallpathThunkUnwind(
    EXCEPTION_RECORD* exception, void* registration, CONTEXT*, void*)
{
    if (exception->ExceptionFlags & Unwinding)
        CallpathFlowAbandon(reinterpret_cast<CallRecord*>(static_cast<uint8_t*>(registration) - CallRecordBytes));
    return ExceptionContinueSearch;
}

static_assert(offsetof(Routine, StackArgs) == 4);
static_assert(offsetof(Routine, PopBytes) == 8);
static_assert(offsetof(Routine, Trampoline) == 12);
static_assert(offsetof(CallRecord, Exit) == 20);

// Frame of the thunk, from its EBP (the stub pushed EBP and EBX and loaded EBX with the routine):
//   +8.. the caller's stack arguments    +4 return address    0 caller's EBP    -4 caller's EBX
//   -8 EAX    -12 ECX    -16 EDX    -20 caller's ESI    -24 caller's EDI
//   -32 the SEH registration (next, handler)    then the CallRecord
// The routine runs on a copy of the stack arguments taken after OnEnter, with EAX, ECX and EDX
// reloaded from the frame; its return goes back here and, with the handlers' exit results, to the
// caller, dropping as many argument bytes as the routine's convention pops. While a routine whose entry
// the handlers saw runs, the registration is the first of the thread's SEH chain: a routine that leaves
// by an exception or a long jump still lets the handlers know.
asm(R"(
    .text
    .globl _CallpathThunkBody
    .p2align 4
_CallpathThunkBody:
    .intel_syntax noprefix
    push eax
    push ecx
    push edx
    push esi
    push edi
    sub esp, 264
    mov esi, esp
    mov eax, ebp
    mov edx, esi
    mov ecx, ebx
    call _CallpathFlowEnter
    mov edi, eax
    test eax, eax
    jz 4f
    mov eax, dword ptr fs:[0]
    mov dword ptr [esi + 256], eax
    mov dword ptr [esi + 260], offset _CallpathThunkUnwind
    lea eax, [esi + 256]
    mov dword ptr fs:[0], eax
4:  mov ecx, dword ptr [ebx + 4]
    test ecx, ecx
    jz 2f
1:  push dword ptr [ebp + 4 + ecx * 4]
    dec ecx
    jnz 1b
2:  mov eax, dword ptr [ebp - 8]
    mov ecx, dword ptr [ebp - 12]
    mov edx, dword ptr [ebp - 16]
    call dword ptr [ebx + 12]
    mov esp, esi
    test edi, edi
    jz 3f
    mov edi, dword ptr [esi + 256]
    mov dword ptr fs:[0], edi
    mov dword ptr [esi + 20], eax
    mov dword ptr [esi + 24], edx
    mov dword ptr [esi + 28], ecx
    mov eax, esi
    call _CallpathFlowLeave
    mov eax, dword ptr [esi + 20]
    mov edx, dword ptr [esi + 24]
3:  lea esp, [ebp - 24]
    pop edi
    pop esi
    mov ecx, dword ptr [ebx + 8]
    mov ebx, dword ptr [ebp + 4]
    mov dword ptr [ebp + 4 + ecx], ebx
    lea ecx, [ebp + 4 + ecx]
    mov ebx, dword ptr [ebp - 4]
    mov ebp, dword ptr [ebp]
    mov esp, ecx
    ret
    .att_syntax prefix
)");

static_assert(CallRecordBytes == 256, "the thunk body reserves the record and the registration above it with an immediate");

} // namespace callpath
