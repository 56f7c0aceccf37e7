// Per-thread blocks of the threads that start after the library loaded, and the hook data kept for the
// hook manager.
#pragma once

#include <cstdint>
#include <vector>

struct IHookManager;
class TIntegerList;

constexpr uint32_t kThreadBlockSize = 268;

// Thread attach: the first call allocates the thread-local slot; each call gives the calling thread a
// zeroed block in it (an allocation failure leaves the thread without one).
void ThreadAttach();
// Thread detach: frees the calling thread's block, if it has one.
void ThreadDetach();
// The calling thread's block, or nil (threads that existed before the load never get one).
void* CurrentThreadBlock();
// Unload: gives the slot back (the blocks of threads still running are the process heap's then).
void FreeThreadSlot();

// Hook data: the hook manager's interface (no counted reference), process-heap blocks and owned
// objects (integer list whose entries point to THookDataObject), released together.
struct THookDataObject {
    virtual ~THookDataObject() = default;
};
struct THookData {
    IHookManager* Manager = nullptr;
    std::vector<void*>* HeapBlocks = nullptr;
    TIntegerList* Objects = nullptr;
};
const THookData& HookData();
// Releases what was kept, then keeps Manager with two empty lists.
void InitHookData(IHookManager* manager);
// Frees every heap block and owned object, both lists, and forgets the interface. Also the unit's
// finalization; running it twice does nothing more.
void ReleaseHookData();
