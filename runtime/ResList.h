// TResourceList: the resource records of one resource-manager group, keyed by the record's first Int32
// (the handle or address). Records with equal handles are kept newest first, so a lookup finds the record
// added last.
//
// Every live heap block of the target is added to such a list and removed from it again, so the list is
// built for that: an open-addressing hash table of (handle, record, tally) entries, four to a cache line,
// that neither reads nor moves records. Adding, finding and removing by handle cost one probe whatever the
// number of records. Walks in handle order (dumps, range and owner removals) are rarer: the first one after
// a change sorts the entries once into an ordered view, which positions then name.
//
// The list owns its records: AddResource takes a record over or makes one, DeleteResource frees it, and
// the list's destructor frees every record it still holds. Records are 1024-byte blocks from a record pool:
// the lists of one owner may share one that the owner's lock guards, other lists share the process's; the
// handle at offset 0 must not change while the record is in a list.
//
// Beside each record the list keeps its tally (TTally): what removing it takes off its item's counters.
// The owner reads it instead of the record, which for a large target has long dropped out of the cache;
// the owner keeps it in step with the record's live bit.
//
// A position names one record of the list in handle order. Any AddResource, DeleteNewestResource or
// DeleteResource(Record) leaves all positions undefined; DeleteResource(Pos) leaves the others valid and
// returns the position that follows.
#pragma once

// <windows.h> renames FindResource to its ANSI form; taking it in here makes every unit see the same name,
// whichever order it includes headers in.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

struct TResourceRecord;
class TRecordPool;

// What removing a record takes off its item's counters; ItemId -1: the record counts for no item.
struct TResourceTally {
    int32_t ItemId = -1;
    int32_t Size = 0;
};

class TResourceList {
public:
    static constexpr int32_t RecordSize = 1024;
    static constexpr int32_t LineSize = 64;
    // One bit per 64-byte line of a record, bit 0 for bytes 0 to 63.
    using TLines = uint16_t;
    static constexpr TLines AllLines = 0xFFFF;
    // The lines that bytes [Offset, Offset + Length) of a record lie in.
    static constexpr TLines LinesOf(int32_t Offset, int32_t Length)
    {
        if (Length <= 0)
            return 0;
        const int32_t first = Offset / LineSize, last = (Offset + Length - 1) / LineSize;
        return static_cast<TLines>(((2u << last) - 1) & ~((1u << first) - 1));
    }

    using TTally = TResourceTally;

    class TPosition {
    public:
        TPosition() = default;
        bool AtEnd() const { return index_ < 0; }
        bool operator==(const TPosition&) const = default;

    private:
        friend class TResourceList;
        explicit TPosition(int32_t index)
            : index_(index)
        {
        }
        int32_t index_ = -1;
    };

    // A zero-filled 1024-byte record that the caller may fill as it likes; raises std::bad_alloc when
    // memory is short.
    static TResourceRecord* NewRecord();
    // Frees a record made by NewRecord that no list holds.
    static void FreeRecord(TResourceRecord* Record);
    // Records of the process's pool made and not yet freed, in lists and outside them.
    static int32_t LiveRecords();

    // Pool: where the records made from images come from (nil: the process's pool); it must outlive the
    // list.
    explicit TResourceList(int32_t Flags, TRecordPool* Pool = nullptr);
    ~TResourceList();
    TResourceList(const TResourceList&) = delete;
    TResourceList& operator=(const TResourceList&) = delete;

    int32_t GetFlags() const { return flags_; }
    int32_t GetCount() const { return count_; }

    // Takes the record over; it goes before the records already held under the same handle. Raises
    // std::bad_alloc, with the list unchanged and the record still the caller's, when memory is short.
    void AddResource(TResourceRecord* Record, TTally Tally = {});
    // A new record that holds a copy of Image, added as above. Image is zero outside ImageLines. The
    // record is written without reading its old lines and is not read back, so a record that has dropped
    // out of the cache costs no wait; where Template (an id from NewTemplate, or 0) says that Image holds
    // in TemplateLines what every image of that template holds, a record reused from one of the same
    // template keeps those lines. Raises std::bad_alloc, with the list unchanged, when memory is short.
    TResourceRecord* AddResource(const TResourceRecord& Image, TTally Tally, TLines ImageLines = AllLines,
        uint32_t Template = 0, TLines TemplateLines = 0);
    // A template id that no one else in the process has; 0 once they run out (records are then written
    // whole).
    static uint32_t NewTemplate();
    // Records made from an image are written back only in the lines that may hold something. Whoever
    // writes into a held record outside the lines of its image and its Flags (the last line, which is
    // always written) says which lines first.
    void NoteWrittenLines(TLines Lines);

    // The record added last under Key, or nil.
    TResourceRecord* FindResource(int32_t Key) const;
    // As above; Pos: that record, else the first record with a greater handle (at the end when there is
    // none).
    TResourceRecord* FindResource(int32_t Key, TPosition& Pos) const;
    // The record added last under Key, else the first record with a greater handle; nil when every
    // handle is smaller. Pos names the record given (at the end for nil).
    TResourceRecord* FindNearestResource(int32_t Key, TPosition& Pos) const;

    // Positions in handle order; newest first among equal handles. The first walk after a change sorts
    // the list's entries, which may raise std::bad_alloc.
    TPosition First() const;
    TPosition Next(TPosition Pos) const;
    // The record at Pos; Pos must not be at the end.
    TResourceRecord* Record(TPosition Pos) const;
    int32_t Key(TPosition Pos) const;
    TTally Tally(TPosition Pos) const;
    void SetTally(TPosition Pos, TTally Tally);

    // Frees and removes the record added last under Key; false when there is none. Tally: what it was.
    bool DeleteNewestResource(int32_t Key, TTally& Tally);
    // Frees the record at Pos (not at the end) and removes it; returns the position of the record that
    // followed it.
    TPosition DeleteResource(TPosition Pos);
    // Frees and removes this very record, whatever other records share its handle. False (and nothing
    // freed) when the list does not hold it.
    bool DeleteResource(TResourceRecord* Record);
    // The position of this very record (at the end when the list does not hold it).
    TPosition PositionOf(TResourceRecord* Record) const;

private:
    // Record: the record's address, with bit 0 set when the record was handed over by a caller (which may
    // have written any of its lines) and its template in bits 1 to 9; 0 for an empty slot.
    struct TEntry {
        int32_t Key;
        uintptr_t Record;
        TTally Tally;
    };
    // An entry of the ordered view; Rank orders equal handles, 0 for the newest. Record 0: deleted.
    struct TViewEntry {
        int32_t Key;
        int32_t Rank;
        uintptr_t Record;
        TTally Tally;
    };

    static TResourceRecord* RecordOf(uintptr_t entryRecord)
    {
        return reinterpret_cast<TResourceRecord*>(entryRecord & ~uintptr_t(RecordSize - 1));
    }
    void FreeEntryRecord(uintptr_t entryRecord);

    uint32_t Home(int32_t key) const;
    // The slot that holds Key, else the empty slot where a probe for it ends; the table must not be empty.
    uint32_t Probe(int32_t key) const;
    void Insert(int32_t key, uintptr_t record, TTally tally);
    void Resize(uint32_t capacity);
    void RemoveSlot(uint32_t slot);
    // Takes the entry at Slot out of the table (an older duplicate takes its place), without freeing its
    // record.
    void UnlinkSlot(uint32_t slot);
    // Takes one entry out of the table or the older duplicates, without freeing its record; returns the
    // entry's Record, 0 when the list does not hold it.
    uintptr_t Unlink(int32_t key, uintptr_t record);
    static std::vector<TEntry>::iterator FindOlder(std::vector<TEntry>& entries, uintptr_t record);
    TEntry* EntryOf(int32_t key, uintptr_t record);

    void Changed()
    {
        if (viewValid_ || !view_.empty())
            DropView();
    }
    void DropView();
    void BuildView() const;
    const std::vector<TViewEntry>& View() const
    {
        if (!viewValid_)
            BuildView();
        return view_;
    }
    TPosition LiveFrom(int32_t index) const;
    TPosition LowerBound(int32_t key) const;

    TEntry* table_ = nullptr; // capacity_ entries, a power of two, aligned to a cache line; nil when empty
    void* tableBlock_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t shift_ = 32;
    int32_t used_ = 0; // slots in use
    int32_t count_ = 0; // records, older duplicates included
    // The records under a handle that a newer record has hidden, oldest first. Rare: a handle recorded
    // twice means a release that was not seen, or an extension that files several records per handle.
    std::unordered_map<int32_t, std::vector<TEntry>> older_;
    mutable std::vector<TViewEntry> view_;
    mutable bool viewValid_ = false;
    int32_t flags_;
    TRecordPool* pool_;
};
