#include "Flow.h"

#include "Interceptor.h"

#include <intrin.h>

#include <new>
#include <vector>

namespace callpath {

namespace {

SRWLOCK EngineLock = SRWLOCK_INIT;
// Never destroyed by the runtime, like the engine's other tables.
std::vector<Flow*>& Flows = *new std::vector<Flow*>;

void* const Making = reinterpret_cast<void*>(MakingThreadBlock);

// The TEB keeps the first 64 TLS slots at fs:[0xE10]: read there, the common case costs one load and
// leaves the thread's last error alone.
void* FastTlsGet(DWORD index)
{
    if (index < 64)
        return reinterpret_cast<void*>(__readfsdword(0xE10 + index * 4));
    // TlsGetValue clears the last error even when it succeeds, and the intercepted call must not
    // show that to its caller.
    const DWORD error = GetLastError();
    void* value = TlsGetValue(index);
    SetLastError(error);
    return value;
}

constexpr uint32_t Align8(uint32_t n)
{
    return (n + 7) & ~7u;
}

// Room for all MaxHandlers objects is set aside whatever the number added, so an offset given to
// one handler stays right when another is added.
constexpr uint32_t FirstThreadDataOffset = sizeof(ThreadBlock) + Flow::MaxHandlers * sizeof(ThreadDataObject);

// An SRW lock is not recursive: code running under it must not take it again.
struct Exclusive {
    Exclusive() { AcquireSRWLockExclusive(&EngineLock); }
    ~Exclusive() { ReleaseSRWLockExclusive(&EngineLock); }
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;
};

} // namespace

Flow::Flow(int32_t param)
    : Param(param)
    , ThreadBytes(FirstThreadDataOffset)
{
    Exclusive lock;
    // The list holds no reference, so a flow in it may already be on its way to destruction;
    // TryAddRef tells.
    Flows.push_back(this);
}

Flow::~Flow()
{
    Exclusive lock;
    std::erase(Flows, this);
}

HRESULT __stdcall Flow::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_ICallroute)) {
        *object = static_cast<ICallroute*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG __stdcall Flow::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&Refs));
}

ULONG __stdcall Flow::Release()
{
    const LONG n = InterlockedDecrement(&Refs);
    if (n == 0) {
        Stop();
        delete this;
    }
    return static_cast<ULONG>(n);
}

HRESULT __stdcall Flow::Start()
{
    DWORD tls;
    {
        Exclusive lock;
        if (Started || Stopped || ActiveFlow)
            return CallpathWrongState;
        tls = TlsAlloc();
        if (tls == TLS_OUT_OF_INDEXES)
            return E_OUTOFMEMORY;
        // Claims the start before the lock is let go: from here AddHandler and a second Start are
        // refused, so the data layout no longer changes.
        Started = true;
    }
    HRESULT hr = S_OK;
    if (Param & CallpathFlowVclMemory)
        hr = InterceptVclMemoryManagers();
    Exclusive lock;
    // The lock was free during the interception, so this flow may have been stopped, or another
    // one started, in the meantime.
    if (SUCCEEDED(hr) && (Stopped || ActiveFlow))
        hr = CallpathWrongState;
    if (FAILED(hr)) {
        TlsFree(tls);
        Started = false;
        return hr;
    }
    // Calls read ActiveFlow without the lock, so the slot is stored before the flow is published.
    Tls = tls;
    ActiveFlow = this;
    return S_OK;
}

HRESULT __stdcall Flow::AddHandler(IFlowHandler* handler)
{
    if (!handler)
        return E_POINTER;
    {
        Exclusive lock;
        if (Started || Stopped)
            return CallpathWrongState;
        if (HandlerCount == MaxHandlers)
            return E_OUTOFMEMORY;
    }
    // Set-up runs outside the lock: the handler may call back into the flow.
    int32_t threadSize = 0;
    HRESULT hr = handler->GetThreadDataSize(&threadSize);
    if (FAILED(hr))
        return hr;
    if (threadSize < 0 || threadSize > 0x10000)
        return E_INVALIDARG;
    int32_t extraSize = 0;
    // The extra data follows the thread data in the same area: a thread size of 20 puts it at 24,
    // and with 10 extra bytes the handler takes 40 in the block.
    const uint32_t extraOffset = Align8(static_cast<uint32_t>(threadSize));
    hr = handler->SetExtraDataOffset(static_cast<int32_t>(extraOffset), &extraSize);
    if (FAILED(hr))
        return hr;
    if (extraSize < 0 || extraSize > 0x10000)
        return E_INVALIDARG;
    int32_t callSize = 0;
    const uint32_t callOffset = offsetof(CallRecord, CallData) + CallDataUsed;
    hr = handler->SetCallDataOffset(static_cast<int32_t>(callOffset), &callSize);
    if (FAILED(hr))
        return hr;
    // Checked after rounding: with 200 bytes used, a request for 17 counts as 24 and exceeds the
    // 216 available.
    if (callSize < 0 || CallDataUsed + Align8(static_cast<uint32_t>(callSize)) > CallpathMaxCallData)
        return E_INVALIDARG;
    hr = handler->Initialize(static_cast<ICallroute*>(this));
    if (FAILED(hr)) {
        // It may have kept the flow before failing; Finalize lets it go again.
        handler->Finalize();
        return hr;
    }

    Exclusive lock;
    if (Started || Stopped || HandlerCount == MaxHandlers) {
        // Started or stopped by another thread meanwhile: the handler is not kept.
        handler->Finalize();
        return CallpathWrongState;
    }
    handler->AddRef();
    // The areas are reserved only now, so a handler refused earlier takes no space.
    Handlers[HandlerCount++] = {handler, callOffset, ThreadBytes};
    ThreadBytes += Align8(extraOffset + static_cast<uint32_t>(extraSize));
    CallDataUsed += Align8(static_cast<uint32_t>(callSize));
    return S_OK;
}

// Everything is taken out of the flow under the lock and given back after it, so a repeated or
// nested Stop finds nothing left to free or finalize.
void Flow::Stop()
{
    Handler taken[MaxHandlers];
    uint32_t takenCount = 0;
    ThreadBlock* blocks;
    DWORD tls;
    {
        Exclusive lock;
        Stopped = true;
        if (ActiveFlow == this)
            ActiveFlow = nullptr;
        for (uint32_t i = 0; i < HandlerCount; ++i)
            taken[takenCount++] = Handlers[i];
        HandlerCount = 0;
        blocks = Blocks;
        Blocks = nullptr;
        tls = Tls;
        Tls = TLS_OUT_OF_INDEXES;
    }
    while (blocks) {
        ThreadBlock* next = blocks->Next;
        HeapFree(GetProcessHeap(), 0, blocks);
        blocks = next;
    }
    if (tls != TLS_OUT_OF_INDEXES)
        TlsFree(tls);
    // The handlers may drop the last reference to this flow: nothing of it is touched from here on.
    for (uint32_t i = 0; i < takenCount; ++i) {
        taken[i].Intf->Finalize();
        taken[i].Intf->Release();
    }
}

ThreadBlock* Flow::ThreadBlockSlow()
{
    void* value = FastTlsGet(Tls);
    if (value == Making)
        return nullptr;
    if (value)
        return static_cast<ThreadBlock*>(value);
    return MakeThreadBlock();
}

ThreadBlock* Flow::MakeThreadBlock()
{
    const DWORD error = GetLastError();
    const DWORD tls = Tls;
    // The heap calls below may themselves reach an intercepted routine; the mark makes such a call
    // pass through instead of starting a second block.
    TlsSetValue(tls, Making);
    auto* block = static_cast<ThreadBlock*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, ThreadBytes));
    if (block) {
        for (uint32_t i = 0; i < HandlerCount; ++i) {
            // The zeroed memory has no virtual table pointer yet, so each object must be
            // constructed in place.
            auto* object = new (&block->Objects()[i]) ThreadDataObject;
            object->Data = reinterpret_cast<uint8_t*>(block) + Handlers[i].ThreadOffset;
        }
        Exclusive lock;
        // A changed slot means that Stop has already taken the list; a block linked now would miss
        // its clean-up.
        if (Tls == tls) {
            block->Next = Blocks;
            if (Blocks)
                Blocks->Prev = block;
            Blocks = block;
        } else {
            HeapFree(GetProcessHeap(), 0, block);
            block = nullptr;
        }
    }
    // After a failure this stores null in place of the mark, so the thread's next call tries
    // again.
    TlsSetValue(tls, block);
    SetLastError(error);
    return block;
}

// Raises the count only from a value above zero, since at zero Release is already destroying the
// flow. If another thread changes it between the read and the exchange, the loop goes on with the
// value it found.
bool Flow::TryAddRef()
{
    LONG n = Refs;
    while (n > 0) {
        const LONG was = InterlockedCompareExchange(&Refs, n + 1, n);
        if (was == n)
            return true;
        n = was;
    }
    return false;
}

void Flow::ReleaseThreadBlock()
{
    if (Tls == TLS_OUT_OF_INDEXES)
        return;
    auto* block = static_cast<ThreadBlock*>(TlsGetValue(Tls));
    if (!block || block == Making)
        return;
    // A block without a predecessor is the head of the list, so the head moves on instead.
    if (block->Prev)
        block->Prev->Next = block->Next;
    else
        Blocks = block->Next;
    if (block->Next)
        block->Next->Prev = block->Prev;
    TlsSetValue(Tls, nullptr);
    HeapFree(GetProcessHeap(), 0, block);
}

void StopAllFlows()
{
    std::vector<Flow*> flows;
    {
        Exclusive lock;
        for (Flow* f : Flows)
            if (f->TryAddRef())
                flows.push_back(f);
    }
    // Stop takes the engine lock itself, so it runs after the list has been copied; the added
    // reference keeps each flow alive until then.
    for (Flow* f : flows) {
        f->Stop();
        f->Release();
    }
}

void ReleaseThreadBlocks()
{
    Exclusive lock;
    for (Flow* f : Flows)
        f->ReleaseThreadBlock();
}

} // namespace callpath
