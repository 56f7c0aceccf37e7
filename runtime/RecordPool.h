// TRecordPool: the 1024-byte resource records. Every live heap block of a profiled target owns one, so
// records come from large chunks of pages rather than from the heap: no heap header or heap lock per
// record, and a record freed by a removal is the one the next addition gets, while its lines are still
// in the cache.
//
// Records are handed out zero-filled: fresh pages are zero already, a reused record is cleared. A record
// stays valid until it is freed; the pool gives its pages back only through Trim, once no record is out.
// Allocate and Free may be called from any thread.
#pragma once

#include <windows.h>

#include <cstdint>

struct TResourceRecord;

class TRecordPool {
public:
    static constexpr int32_t RecordSize = 1024;

    constexpr TRecordPool() = default;
    // Nothing is released here: records still out may be freed by objects destroyed later.
    ~TRecordPool() = default;
    TRecordPool(const TRecordPool&) = delete;
    TRecordPool& operator=(const TRecordPool&) = delete;

    // A zero-filled record; raises std::bad_alloc when no pages can be had.
    TResourceRecord* Allocate();
    // A record that holds a copy of Image, written without reading the record's old lines; raises
    // std::bad_alloc when no pages can be had.
    TResourceRecord* AllocateCopy(const TResourceRecord& Image);
    // Takes a record of this pool back; nil is ignored.
    void Free(TResourceRecord* Record);
    // The records handed out and not yet freed.
    int32_t LiveCount() const { return live_; }
    // Gives every page back when no record is out.
    void Trim();

private:
    class TGuard;
    struct TChunk;
    void AddChunk();
    TResourceRecord* Take(bool& fresh);
    void ReserveFreeSlots(int32_t count);

    LONG lock_ = 0;
    TChunk* chunks_ = nullptr;
    char* fresh_ = nullptr; // never handed out since its pages were committed: still zero
    char* freshEnd_ = nullptr;
    // Freed records, the last freed on top. Kept apart from the records, so that neither freeing nor
    // handing out a record waits for one that has dropped out of the cache; there is room for every record
    // ever carved, so Free cannot fail.
    TResourceRecord** free_ = nullptr;
    int32_t freeCount_ = 0;
    int32_t freeCapacity_ = 0;
    int32_t carved_ = 0;
    int32_t live_ = 0;
};
