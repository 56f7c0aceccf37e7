// TRecordPool: the 1024-byte resource records. Every live heap block of a profiled target owns one, so
// records come from large chunks of pages rather than from the heap: no heap header or heap lock per
// record, and a record freed by a removal is the one the next addition gets.
//
// A record costs what is written into it: once the records outgrow the caches, every line stored is a
// line of memory traffic. Most lines of a record stay zero (no stack, short texts), so the pool keeps the
// union of the lines that records made from images have ever held (the dirty lines) and writes only those
// when it reuses such a record. A record that went out raw (Allocate), and may have been written
// anywhere, is freed as foreign and written whole when it is reused.
//
// Records are handed out zero-filled or as an exact copy of an image. A record stays valid until it is
// freed; the pool gives its pages back through Trim, and when it ends, once no record is out. A locked
// pool may be used from any thread at once; an unlocked one relies on its owner's lock.
#pragma once

#include <windows.h>

#include <cstdint>

struct TResourceRecord;

class TRecordPool {
public:
    static constexpr int32_t RecordSize = 1024;
    static constexpr int32_t LineSize = 64;
    static constexpr int32_t LinesPerRecord = RecordSize / LineSize;
    using TLines = uint16_t; // bit i: bytes 64 i to 64 i + 63

    constexpr explicit TRecordPool(bool Locked = true)
        : locked_(Locked)
    {
    }
    // The pages go back only when no record is out: those still out may be freed by objects destroyed
    // later.
    ~TRecordPool() { Trim(); }
    TRecordPool(const TRecordPool&) = delete;
    TRecordPool& operator=(const TRecordPool&) = delete;

    // A zero-filled record that the caller may write anywhere; raises std::bad_alloc when no pages can be
    // had. Free it as foreign.
    TResourceRecord* Allocate();
    // A record that holds a copy of Image, which is zero outside ImageLines. Only lines that may differ
    // are written, and none is read; raises std::bad_alloc when no pages can be had. Whoever changes the
    // record afterwards outside ImageLines and the last line says so through NoteWrittenLines first, or
    // frees it as foreign.
    //
    // Template, when not 0, names what Image holds in TemplateLines: the same bytes for every image of
    // that template, so that a reused record freed with the same template keeps those lines as they are.
    // Template ids come from NewTemplate; free the record with its template.
    TResourceRecord* AllocateCopy(
        const TResourceRecord& Image, TLines ImageLines, uint32_t Template = 0, TLines TemplateLines = 0);
    // A template id of its own for whoever asks, 0 once they run out.
    static uint32_t NewTemplate();
    static constexpr uint32_t MaxTemplate = 511;
    // Lines that writers other than AllocateCopy are about to change in records not freed as foreign.
    void NoteWrittenLines(TLines Lines);
    // Takes a record of this pool back; nil is ignored. Foreign: it may have been written anywhere.
    void Free(TResourceRecord* Record, bool Foreign, uint32_t Template = 0);
    // The records handed out and not yet freed.
    int32_t LiveCount() const { return live_; }
    // Gives every page back when no record is out.
    void Trim();

private:
    class TGuard;
    struct TChunk;
    enum class TKind { Fresh, Reused, Foreign };
    void AddChunk();
    TResourceRecord* Take(TKind& kind, TLines imageLines, TLines& dirty, TLines& noted, uint32_t& oldTemplate);
    void ReserveFreeSlots(int32_t count);

    const bool locked_;
    LONG lock_ = 0;
    TChunk* chunks_ = nullptr;
    char* fresh_ = nullptr; // never handed out since its pages were committed: still zero
    char* freshEnd_ = nullptr;
    // Freed records, the last freed on top, each with bit 0 set when it was freed as foreign and its
    // template in bits 1 to 9 (records lie at multiples of 1024 bytes). Kept apart
    // from the records, so that neither freeing nor handing out a record waits for one that has dropped
    // out of the cache; there is room for every record ever carved, so Free cannot fail.
    uintptr_t* free_ = nullptr;
    int32_t freeCount_ = 0;
    int32_t freeCapacity_ = 0;
    int32_t carved_ = 0;
    int32_t live_ = 0;
    TLines dirty_ = 1u << (LinesPerRecord - 1); // the last line holds the flags: always written
    TLines noted_ = 0; // lines that others write into held records: no template keeps them
};
