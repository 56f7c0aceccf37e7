/*
 * Keeps two independent stores: a zeroed block for each attached thread, found through one shared
 * thread-local slot, and the hook data, which is released as a unit. A thread should attach once
 * and detach before FreeThreadSlot, since its block can be found only through the slot.
 */
#include "runtime/uGeneralAPIHook.h"

#include "runtime/Lists.h"

#include <windows.h>

namespace {

DWORD g_slot = TLS_OUT_OF_INDEXES;
bool g_slotAsked = false;
THookData g_hookData;

} // namespace

void ThreadAttach()
{
    // The flag is never reset, so a failed TlsAlloc is not retried, and an attach after
    // FreeThreadSlot gets no block.
    if (!g_slotAsked) {
        g_slotAsked = true;
        g_slot = TlsAlloc();
    }
    if (g_slot == TLS_OUT_OF_INDEXES)
        return;
    if (void* block = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, kThreadBlockSize))
        TlsSetValue(g_slot, block);
}

void ThreadDetach()
{
    if (g_slot == TLS_OUT_OF_INDEXES)
        return;
    if (void* block = TlsGetValue(g_slot)) {
        // Emptied before the free, so CurrentThreadBlock cannot return a freed block.
        TlsSetValue(g_slot, nullptr);
        HeapFree(GetProcessHeap(), 0, block);
    }
}

void* CurrentThreadBlock()
{
    return g_slot == TLS_OUT_OF_INDEXES ? nullptr : TlsGetValue(g_slot);
}

void FreeThreadSlot()
{
    if (g_slot != TLS_OUT_OF_INDEXES)
        TlsFree(g_slot);
    g_slot = TLS_OUT_OF_INDEXES;
}

const THookData& HookData()
{
    return g_hookData;
}

void InitHookData(IHookManager* manager)
{
    ReleaseHookData();
    g_hookData.HeapBlocks = new std::vector<void*>();
    g_hookData.Objects = new TIntegerList();
    g_hookData.Manager = manager;
}

void ReleaseHookData()
{
    if (g_hookData.HeapBlocks) {
        for (void* block : *g_hookData.HeapBlocks)
            HeapFree(GetProcessHeap(), 0, block);
        delete g_hookData.HeapBlocks;
        g_hookData.HeapBlocks = nullptr;
    }
    if (g_hookData.Objects) {
        // The list does not free its objects here by itself; each is deleted through
        // THookDataObject's virtual destructor.
        for (int32_t i = 0; i < g_hookData.Objects->GetCount(); ++i)
            delete static_cast<THookDataObject*>(g_hookData.Objects->GetObject(i));
        delete g_hookData.Objects;
        g_hookData.Objects = nullptr;
    }
    g_hookData.Manager = nullptr;
}

namespace {
struct HookDataFinalization {
    ~HookDataFinalization() { ReleaseHookData(); }
} g_hookDataFinalization;
} // namespace
