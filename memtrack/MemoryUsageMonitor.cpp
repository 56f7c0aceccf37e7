#include "memtrack/MemoryUsageMonitor.h"

#include "memtrack/MemHelpers.h"
#include "memtrack/VCLMemoryIds.h"
#include "runtime/HookSeams.h"
#include "runtime/WiretapSharedVars.h"
#include "runtime/uLastError.h"

#include <cstring>

int32_t GetMemFunctionId = -1;
int32_t ReallocMemFunctionId = -1;
int32_t SysGetMemFunctionId = -1;
int32_t SysReallocMemFunctionId = -1;
int32_t MallocFunctionId = -1;
int32_t ReallocFunctionId = -1;
int32_t ExpandFunctionId = -1;

namespace {

// Where each kind finds its block and size arguments.
enum TArgPlace : uint8_t { apNone, apEax, apEdx, apStack1, apStack2 };

enum TKindClass : uint8_t { kcNone, kcAllocate, kcRelease, kcReallocate, kcSize };

struct TKindInfo {
    TKindClass Class;
    TArgPlace Block; // kind 3: the pointer variable's address
    TArgPlace Size;
    const char* Name; // record name
    int32_t* FunctionId; // and its database id
    bool CallSiteFirst; // the call site goes first in the record's stack
};

const TKindInfo kKinds[16] = {
    {kcNone, apNone, apNone, nullptr, nullptr, false},
    {kcAllocate, apNone, apEax, "GetMem", &GetMemFunctionId, true}, // GetMem
    {kcRelease, apEax, apNone, nullptr, nullptr, false}, // FreeMem
    {kcReallocate, apEax, apEdx, "ReallocMem", &ReallocMemFunctionId, true}, // ReallocMem
    {kcAllocate, apNone, apStack1, "GetMem", &GetMemFunctionId, true}, // GetMemory
    {kcRelease, apStack1, apNone, nullptr, nullptr, false}, // FreeMemory
    {kcReallocate, apStack1, apStack2, "ReallocMem", &ReallocMemFunctionId, true}, // ReallocMemory
    {kcAllocate, apNone, apEax, "SysGetMem", &SysGetMemFunctionId, true}, // SysGetMem
    {kcRelease, apEax, apNone, nullptr, nullptr, false}, // SysFreeMem
    {kcReallocate, apEax, apEdx, "SysReallocMem", &SysReallocMemFunctionId, true}, // SysReallocMem
    {kcAllocate, apNone, apStack1, "malloc", &MallocFunctionId, false}, // malloc
    {kcRelease, apStack1, apNone, nullptr, nullptr, false}, // free
    {kcReallocate, apStack1, apStack2, "realloc", &ReallocFunctionId, false}, // realloc
    {kcReallocate, apStack1, apStack2, "_expand", &ExpandFunctionId, true}, // _expand
    {kcSize, apStack1, apNone, nullptr, nullptr, false}, // _msize
    {kcNone, apNone, apNone, nullptr, nullptr, false},
};

// The caller's registers saved below the entry stack pointer, and the stack arguments above it.
uint32_t& Arg(uint32_t* stack, TArgPlace place)
{
    switch (place) {
    case apEax:
        return stack[-3];
    case apEdx:
        return stack[-5];
    case apStack2:
        return stack[2];
    default:
        return stack[1];
    }
}

// Sizes a guarded block can be asked for: 0 stays 0, and the 8 bytes must not wrap the request (or
// turn a negative size positive).
bool Enlargeable(uint32_t size)
{
    return size != 0 && size <= 0x7FFFFFFFu - kGuardOverhead;
}

bool GuardSwitch()
{
    return GlobalVars && GlobalVars->GetCheckBounds();
}

void* AsPointer(uint32_t value)
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(value));
}

// Asked at every entry and exit: kept in line with them.
inline __attribute__((always_inline)) TMemThreadData* ThreadData(IUnknown* thread)
{
    if (!thread)
        return nullptr;
    IFlowThreadData* data = nullptr;
    if (FAILED(thread->QueryInterface(IID_IFlowThreadData, reinterpret_cast<void**>(&data))) || !data)
        return nullptr;
    void* block = nullptr;
    const HRESULT hr = data->GetHandlerData(&block);
    data->Release();
    return SUCCEEDED(hr) ? static_cast<TMemThreadData*>(block) : nullptr;
}

void ResetCall(TMemCallData& call)
{
    call.Pointer = 0;
    call.Size = -1;
}

int32_t FunctionId(const char* name)
{
    TWinAPIDatabaseSeam* database = WinAPIDatabaseSeam();
    return database ? database->GetWinAPIFunctionID(name, "") : -1;
}

} // namespace

TMemFunctionHandler::TMemFunctionHandler(IGVResourceManager* resourceManager)
    : resourceManager_(resourceManager)
    , stackTraces_(false)
{
    resourceManager_->AddRef();
    stackTraces_ = resourceManager_->GetStackTraceEnabled();
    GetMemFunctionId = FunctionId("GetMem");
    ReallocMemFunctionId = FunctionId("ReallocMem");
    SysGetMemFunctionId = FunctionId("SysGetMem");
    SysReallocMemFunctionId = FunctionId("SysReallocMem");
    MallocFunctionId = FunctionId("malloc");
    ReallocFunctionId = FunctionId("realloc");
    ExpandFunctionId = FunctionId("_expand");
    threadDataSize_ = sizeof(TMemThreadData);
    callDataSize_ = sizeof(TMemCallData);
    extraDataSize_ = 0;
}

TMemFunctionHandler::~TMemFunctionHandler()
{
    resourceManager_->Release();
}

HRESULT __stdcall TMemFunctionHandler::OnEnter(
    void* stackPointer, int32_t, TFlowCallContext* context, IUnknown* thread, int32_t, int32_t)
{
    const TLastErrorKeeper keep;
    auto& call = *static_cast<TMemCallData*>(context->CallData);
    // Memory tracking off (or the item not yet registered): nothing is recorded, nothing changed.
    if (VclMemoryItemId <= 0) {
        call.Pointer = 0;
        return S_OK;
    }
    TMemThreadData* t = ThreadData(thread);
    // Kept for the exit, which then need not ask the thread argument again; a reallocation's entry step
    // puts its block there instead.
    call.Pointer = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(t));
    if (!t)
        return S_OK;
    if (t->CurrentKind != mkNone) {
        if (t->Nesting != 0xFFFF)
            ++t->Nesting;
        return S_OK;
    }
    const uint32_t kind = context->Kind & 15;
    try {
        Enter(static_cast<uint32_t*>(stackPointer), context, *t, kind);
    } catch (...) {
        *t = {};
        return E_UNEXPECTED;
    }
    t->CurrentKind = static_cast<uint8_t>(kind);
    return S_OK;
}

HRESULT __stdcall TMemFunctionHandler::OnLeave(
    int16_t flag, TFlowCallContext* context, uint32_t* exitRegisters, IUnknown* thread, int32_t, int32_t)
{
    const TLastErrorKeeper keep;
    const uint32_t kept = static_cast<TMemCallData*>(context->CallData)->Pointer;
    TMemThreadData* t = kept && kKinds[context->Kind & 15].Class != kcReallocate
        ? reinterpret_cast<TMemThreadData*>(static_cast<uintptr_t>(kept))
        : ThreadData(thread);
    if (!t)
        return S_OK;
    if (t->Nesting) {
        --t->Nesting;
        return S_OK;
    }
    if ((context->Kind & 15) != t->CurrentKind || t->CurrentKind == mkNone)
        return S_OK;
    HRESULT hr = S_OK;
    if (flag == FlowLeaveAbandoned) {
        // The routine raised (the VCL's GetMem when the heap is full) or was left by a long jump: it
        // handed nothing out, and the thread's next call is an outer call again.
        Abandon(context, *t);
    } else {
        try {
            Leave(context, exitRegisters, *t);
        } catch (...) {
            hr = E_UNEXPECTED;
        }
    }
    *t = {};
    return hr;
}

void TMemFunctionHandler::Abandon(TFlowCallContext* context, TMemThreadData& t)
{
    auto& call = *static_cast<TMemCallData*>(context->CallData);
    // ReallocMem leaves the caller's variable as it was when it raises: a guarded block's variable was
    // moved to the runtime's address on entry, and goes back to the address the caller knows.
    if ((context->Kind & 15) == mkReallocMem && t.VarAddress && call.Pointer) {
        auto* variable = reinterpret_cast<uint32_t*>(AsPointer(t.VarAddress));
        if (*variable == call.Pointer - kGuardSize)
            *variable = call.Pointer;
    }
    ResetCall(call);
}

TResourceRecord* TMemFunctionHandler::FindRecord(uint32_t block)
{
    if (!block || !guardedRecords_.load(std::memory_order_acquire))
        return nullptr;
    // The guards sit at the block's start: their line comes in while the lookup runs.
    MemHelpers::Prefetch(AsPointer(block - kGuardSize));
    return resourceManager_->FindResource(static_cast<int32_t>(block), VclMemoryGroupId);
}

bool TMemFunctionHandler::StripGuards(uint32_t& block, TFlowCallContext* context)
{
    TResourceRecord* record = FindRecord(block);
    if (!record)
        return false;
    if (!(record->Flags & kRecordGuarded))
        return false;
    const int32_t size = record->Size;
    const uint32_t user = block;
    // Moved first: whatever the checks meet, the runtime gets its own address back.
    block -= kGuardSize;
    TResourceRecord* error = MemHelpers::CheckGuards(resourceManager_, AsPointer(user), size, context->Frame);
    if (error && stackTraces_)
        MemHelpers::AddCallerToStack(error, static_cast<TMemCallData*>(context->CallData)->CallSite);
    return true;
}

__attribute__((always_inline)) inline void TMemFunctionHandler::Enter(
    uint32_t* stack, TFlowCallContext* context, TMemThreadData& t, uint32_t kind)
{
    const TKindInfo& info = kKinds[kind];
    if (info.Class == kcNone)
        return;
    auto& call = *static_cast<TMemCallData*>(context->CallData);
    call.CallSite = *context->ReturnSlot - 5;
    switch (info.Class) {
    case kcAllocate: {
        uint32_t& size = Arg(stack, info.Size);
        call.Size = static_cast<int32_t>(size);
        t.Guarded = GuardSwitch() && Enlargeable(size);
        if (t.Guarded)
            size += kGuardOverhead;
        break;
    }
    case kcRelease: {
        uint32_t& block = Arg(stack, info.Block);
        // The record goes before the runtime has the block back: once released, the address may be
        // handed out and recorded on another thread, and a removal after the call would take that
        // newer record instead.
        if (block) {
            const uint32_t user = block;
            StripGuards(block, context);
            resourceManager_->RemoveResource(static_cast<int32_t>(user), VclMemoryGroupId);
        }
        break;
    }
    case kcReallocate: {
        // ReallocMem takes the caller's pointer variable: that variable itself moves.
        uint32_t* variable = nullptr;
        if (kind == mkReallocMem)
            variable = reinterpret_cast<uint32_t*>(AsPointer(Arg(stack, apEax)));
        uint32_t& block = variable ? *variable : Arg(stack, info.Block);
        uint32_t& size = Arg(stack, info.Size);
        call.Pointer = block;
        call.Size = static_cast<int32_t>(size);
        t.VarAddress = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(variable));
        // A new block keeps the old one's layout: the runtime copies the old bytes, guard included.
        const bool guarded = block ? StripGuards(block, context) : GuardSwitch();
        // _expand never releases: a guarded block stays guarded at any size, 0 included.
        t.Guarded = guarded && (Enlargeable(size) || (kind == mkExpand && call.Pointer && size == 0));
        if (t.Guarded)
            size += kGuardOverhead;
        break;
    }
    case kcSize: {
        uint32_t& block = Arg(stack, info.Block);
        TResourceRecord* record = FindRecord(block);
        t.Guarded = record && (record->Flags & kRecordGuarded);
        if (t.Guarded)
            block -= kGuardSize;
        break;
    }
    default:
        break;
    }
}

__attribute__((always_inline)) inline void TMemFunctionHandler::Leave(
    TFlowCallContext* context, uint32_t* exitRegisters, TMemThreadData& t)
{
    const uint32_t kind = context->Kind & 15;
    const TKindInfo& info = kKinds[kind];
    auto& call = *static_cast<TMemCallData*>(context->CallData);
    uint32_t& result = exitRegisters[FlowExitEax];
    switch (info.Class) {
    case kcAllocate:
        if (!result)
            break;
        if (!t.Guarded) {
            Report(info.Name, *info.FunctionId, result, false, info.CallSiteFirst, context, exitRegisters);
            break;
        }
        {
            // The guards go in once the record is made, the line of the upper one fetched meanwhile: a
            // fresh block's end is seldom in the cache. A guarded block nobody recorded would come back
            // 4 bytes high and be released there: the caller gets the runtime's own address instead,
            // and its release passes through.
            const uint32_t user = result + kGuardSize;
            MemHelpers::Prefetch(AsPointer(user + static_cast<uint32_t>(call.Size)));
            if (Report(info.Name, *info.FunctionId, user, true, info.CallSiteFirst, context, exitRegisters)) {
                void* p = AsPointer(result);
                MemHelpers::SetGuards(p, call.Size);
                result = user;
            }
        }
        break;
    case kcRelease:
        ResetCall(call);
        break;
    case kcReallocate: {
        auto* variable = reinterpret_cast<uint32_t*>(AsPointer(t.VarAddress));
        // The VCL's routines release the block for a size of 0 or less, realloc for 0 only (its size
        // is unsigned; realloc(nil, 0) is malloc(0)), _expand never.
        const bool releases = kind == mkExpand ? false
            : kind == mkRealloc                 ? call.Size == 0 && call.Pointer
                                                : call.Size <= 0;
        if (!result && !releases) {
            // Nothing moved (no room, or _expand could not grow the block where it is): the runtime
            // kept the old block, so its record stays and the caller's variable gets its address back.
            if (variable && call.Pointer)
                *variable = call.Pointer;
            ResetCall(call);
            break;
        }
        const uint32_t block = variable ? *variable : result; // where the runtime put it
        const bool guarded = t.Guarded && block;
        const uint32_t user = guarded ? block + kGuardSize : block;
        if (guarded)
            MemHelpers::Prefetch(AsPointer(user + static_cast<uint32_t>(call.Size)));
        if (call.Pointer)
            resourceManager_->RemoveResource(static_cast<int32_t>(call.Pointer), VclMemoryGroupId);
        // The C-style routines hand out blocks of 0 bytes (realloc(nil, 0), _expand(p, 0)): every block
        // handed out is recorded, as malloc(0)'s is.
        const bool recorded = block && (call.Size != 0 || kind >= mkRealloc)
            && Report(
                info.Name, *info.FunctionId, user, t.Guarded, info.CallSiteFirst, context, exitRegisters);
        if (guarded) {
            if (recorded) {
                void* p = AsPointer(block);
                MemHelpers::SetGuards(p, call.Size);
                if (variable) {
                    *variable = user;
                    result += kGuardSize;
                } else {
                    result = user;
                }
            } else {
                // As for an allocation, an unrecorded block goes back at the runtime's address. The
                // runtime moved the old block as it was, its lower guard before the caller's bytes: they
                // move down into the guard's place.
                std::memmove(AsPointer(block), AsPointer(user), static_cast<size_t>(call.Size));
            }
        }
        ResetCall(call);
        break;
    }
    case kcSize:
        if (t.Guarded && result >= static_cast<uint32_t>(kGuardOverhead))
            result -= kGuardOverhead;
        break;
    default:
        break;
    }
}

bool TMemFunctionHandler::Report(const char* name, int32_t functionId, uint32_t block, bool guarded,
    bool callSiteFirst, TFlowCallContext* context, uint32_t* exitRegisters)
{
    auto& call = *static_cast<TMemCallData*>(context->CallData);
    // Dword 2 carries the caller's return address while the block is recorded.
    struct TRestore {
        uint32_t& slot;
        uint32_t saved;
        ~TRestore() { slot = saved; }
    } restore{exitRegisters[FlowExitEcx], exitRegisters[FlowExitEcx]};
    exitRegisters[FlowExitEcx] = context->ReturnAddress;
    TResourceRecord* record = resourceManager_->AddResource(name, static_cast<int32_t>(block), call.Size,
        VclMemoryGroupId, VclMemoryItemId, functionId, 0, context->Frame);
    if (!record)
        return false;
    if (guarded) {
        record->Flags |= kRecordGuarded;
        guardedRecords_.store(true, std::memory_order_release);
    } else {
        record->Flags &= ~kRecordGuarded;
    }
    if (callSiteFirst && stackTraces_)
        MemHelpers::AddCallerToStack(record, call.CallSite);
    return true;
}
