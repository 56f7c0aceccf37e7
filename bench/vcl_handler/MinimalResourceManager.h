// The least a resource manager does for the allocation handler: one 1024-byte record per live block,
// found by its handle under a lock, with the item's count and size. Stands in for TGVResourceManager
// until the library has one; errors and warnings are only counted.
#pragma once

#include "runtime/HookType.h"
#include "tests/StubResourceManager.h"

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

// Keeps the records in an open-addressed hash table: a handle hashes to its home slot and is
// searched for from there to the first empty slot. Records of removed handles go to a spare list
// and are reused by later additions, so the C heap is called only while the number of live records
// grows. The table never grows, so at least one slot must stay empty or a search for an absent
// handle would not end. The table, the spare list and the totals change together under one lock.
class TMinimalResourceManager final : public TStubResourceManager {
public:
    // The table gets a power of two of slots, so that the mask can wrap an index: 18 bits give
    // 262,144 slots and the mask 0x3FFFF.
    explicit TMinimalResourceManager(uint32_t capacityBits)
        : mask_((1u << capacityBits) - 1)
        , slots_(mask_ + 1)
    {
        InitializeCriticalSection(&lock_);
    }
    ~TMinimalResourceManager()
    {
        // A record is either in a slot or on the spare list, so none is freed twice; empty slots
        // hold null, which free accepts.
        for (TSlot& s : slots_)
            std::free(s.Record);
        for (TResourceRecord* r : spare_)
            std::free(r);
        DeleteCriticalSection(&lock_);
    }

    int32_t Count = 0;
    int64_t Size = 0;
    // Also counts removals of a handle that has no record.
    int32_t Problems = 0;

    ULONG __stdcall AddRef() override { return 2; }
    ULONG __stdcall Release() override { return 1; }

    TResourceRecord* __stdcall AddError(int32_t, int32_t, const char*, int32_t, int32_t, void*) override
    {
        ++Problems;
        return nullptr;
    }
    TResourceRecord* __stdcall AddWarning(int32_t, int32_t, const char*, int32_t, int32_t, void*) override
    {
        ++Problems;
        return nullptr;
    }
    TResourceRecord* __stdcall AddResource(const char*, int32_t handle, int32_t size, int32_t,
        int32_t itemIdx, int32_t funcId, int32_t owner, void*) override
    {
        Lock hold(lock_);
        TResourceRecord* r
            = spare_.empty() ? static_cast<TResourceRecord*>(std::malloc(sizeof(TResourceRecord))) : Pop();
        if (!r)
            return nullptr;
        r->Handle = handle;
        r->Size = size;
        r->ItemId = itemIdx;
        r->FuncId = funcId;
        r->Owner = owner;
        r->StackCount = 0;
        r->Flags = kRecordLive;
        TSlot& s = slots_[Probe(handle)];
        // Drop takes the old record out of both totals, so the additions below leave Count
        // unchanged and Size differing only by the two sizes.
        if (s.Record) // a handle recorded twice: the newer record wins
            Drop(s.Record);
        s = {handle, r};
        ++Count;
        Size += size;
        return r;
    }
    int32_t __stdcall GetResourceSize(int32_t handle, int32_t) override
    {
        TResourceRecord* r = FindResource(handle, 0);
        return r ? r->Size : 0;
    }
    bool __attribute__((regparm(3), stdcall)) ResourceExists(int32_t handle, int32_t, int32_t) override
    {
        return FindResource(handle, 0) != nullptr;
    }
    void __stdcall RemoveResource(int32_t handle, int32_t) override
    {
        Lock hold(lock_);
        uint32_t i = Probe(handle);
        if (!slots_[i].Record) {
            ++Problems;
            return;
        }
        Drop(slots_[i].Record);
        // Linear probing without markers: later entries of the run move back into the gap.
        for (uint32_t j = (i + 1) & mask_; slots_[j].Record; j = (j + 1) & mask_) {
            const uint32_t home = Home(slots_[j].Handle);
            // An entry moves only if the gap lies between its home and its present slot. With the
            // gap at 3 and an entry at 5, home 2 gives 3 >= 2 and it moves; home 4 gives 1 < 2 and
            // it stays, since a search from 4 would miss slot 3.
            if (((j - home) & mask_) >= ((j - i) & mask_)) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i] = {};
    }
    TResourceRecord* __stdcall FindResource(int32_t handle, int32_t) override
    {
        Lock hold(lock_);
        return slots_[Probe(handle)].Record;
    }

private:
    struct TSlot {
        int32_t Handle = 0;
        TResourceRecord* Record = nullptr;
    };
    struct Lock {
        CRITICAL_SECTION& cs;
        explicit Lock(CRITICAL_SECTION& c)
            : cs(c)
        {
            EnterCriticalSection(&cs);
        }
        ~Lock() { LeaveCriticalSection(&cs); }
    };

    uint32_t Home(int32_t handle) const { return (static_cast<uint32_t>(handle) * 2654435761u >> 7) & mask_; }
    // The slot holding Handle, else the empty slot that ends its run.
    uint32_t Probe(int32_t handle) const
    {
        uint32_t i = Home(handle);
        while (slots_[i].Record && slots_[i].Handle != handle)
            i = (i + 1) & mask_;
        return i;
    }
    TResourceRecord* Pop()
    {
        TResourceRecord* r = spare_.back();
        spare_.pop_back();
        return r;
    }
    // Leaves the slot alone: the caller, holding the lock, must overwrite or close it.
    void Drop(TResourceRecord* r)
    {
        --Count;
        Size -= r->Size;
        spare_.push_back(r);
    }

    uint32_t mask_;
    std::vector<TSlot> slots_;
    std::vector<TResourceRecord*> spare_;
    CRITICAL_SECTION lock_;
};
