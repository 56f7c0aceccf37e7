// TResourceList: the resource records of one resource-manager group, in ascending order of the record's
// first Int32 (the handle or address). Records with equal handles are kept newest first, so a lookup
// finds the record added last. Every live heap block of the target passes through such a list, so it is
// a B+ tree: adding, finding and removing cost O(log n) whatever the number of live records.
//
// The list owns its records: AddResource takes a record over, DeleteResource frees it, and the list's
// destructor frees every record it still holds. Records are zero-filled 1024-byte blocks made by
// NewRecord and freed by FreeRecord, from one pool that every list shares; the handle at offset 0 must
// not change while the record is in a list.
//
// Beside each record the list keeps its tally (TTally): what removing it takes off its item's counters.
// The owner reads it instead of the record, which for a large target has long dropped out of the cache;
// the owner keeps it in step with the record's live bit.
//
// A position names one record of the list. Any AddResource or DeleteResource leaves all positions
// undefined except the one DeleteResource returns.
#pragma once

// <windows.h> renames FindResource to its ANSI form; taking it in here makes every unit see the same name,
// whichever order it includes headers in.
#include <windows.h>

#include <cstddef>
#include <cstdint>

struct TResourceRecord;

// What removing a record takes off its item's counters; ItemId -1: the record counts for no item.
struct TResourceTally {
    int32_t ItemId = -1;
    int32_t Size = 0;
};

class TResourceList {
    struct Node;
    struct Leaf;
    struct Inner;

public:
    static constexpr int32_t RecordSize = 1024;

    using TTally = TResourceTally;

    class TPosition {
    public:
        TPosition() = default;
        bool AtEnd() const { return leaf_ == nullptr; }
        bool operator==(const TPosition&) const = default;

    private:
        friend class TResourceList;
        TPosition(Leaf* leaf, int32_t slot)
            : leaf_(leaf)
            , slot_(slot)
        {
        }
        Leaf* leaf_ = nullptr;
        int32_t slot_ = 0;
    };

    // A zero-filled 1024-byte record; raises std::bad_alloc when memory is short.
    static TResourceRecord* NewRecord();
    static void FreeRecord(TResourceRecord* Record);
    // Records made by NewRecord and not yet freed, in all lists and outside them.
    static int32_t LiveRecords();

    explicit TResourceList(int32_t Flags);
    ~TResourceList();
    TResourceList(const TResourceList&) = delete;
    TResourceList& operator=(const TResourceList&) = delete;

    int32_t GetFlags() const { return flags_; }
    int32_t GetCount() const { return count_; }

    // Takes the record over; it goes before the records already held under the same handle. Raises
    // std::bad_alloc, with the list unchanged and the record still the caller's, when memory is short.
    void AddResource(TResourceRecord* Record, TTally Tally = {});
    // A new record that holds a copy of Image, added as above. It is written without reading its old lines
    // and not read back, so a record that has dropped out of the cache costs no wait. Raises
    // std::bad_alloc, with the list unchanged, when memory is short.
    TResourceRecord* AddResource(const TResourceRecord& Image, TTally Tally);

    // The record added last under Key, or nil. Pos: that record, else the first record with a greater
    // handle (at the end when there is none).
    TResourceRecord* FindResource(int32_t Key) const;
    TResourceRecord* FindResource(int32_t Key, TPosition& Pos) const;
    // The record added last under Key, else the first record with a greater handle; nil when every
    // handle is smaller. Pos names the record given (at the end for nil).
    TResourceRecord* FindNearestResource(int32_t Key, TPosition& Pos) const;

    // Positions in handle order; newest first among equal handles.
    TPosition First() const;
    TPosition Next(TPosition Pos) const;
    // The record at Pos; Pos must not be at the end.
    TResourceRecord* Record(TPosition Pos) const;
    int32_t Key(TPosition Pos) const;
    TTally Tally(TPosition Pos) const;
    void SetTally(TPosition Pos, TTally Tally);

    // Frees the record at Pos (not at the end) and removes it; returns the position of the record that
    // followed it.
    TPosition DeleteResource(TPosition Pos);
    // Frees and removes this very record, whatever other records share its handle. False (and nothing
    // freed) when the list does not hold it. Costs O(log n) plus the number of records under its handle.
    bool DeleteResource(TResourceRecord* Record);
    // The position of this very record (at the end when the list does not hold it).
    TPosition PositionOf(TResourceRecord* Record) const;

private:
    template <class T> T* NewNode();
    void ReserveNodes(int32_t n);
    void Insert(int32_t key, TResourceRecord* record, TTally tally);
    void PushSpare(Node* node);
    void FreeNode(Node* node);
    void FreeTree(Node* node);
    TPosition LowerBound(int32_t Key, bool forInsert) const;
    void InsertIntoParent(Node* left, int32_t separator, Node* right);
    static int32_t ChildIndex(const Inner* parent, const Node* child);
    void MergeLeaves(Leaf* left, Leaf* right);
    void MergeInner(Inner* left, int32_t separator, Inner* right);
    void RemoveChild(Inner* node, int32_t i);

    static const size_t kNodeBytes;

    Node* root_ = nullptr;
    Node* spare_ = nullptr; // freed nodes kept for reuse, so splits and merges at a boundary do not churn
    int32_t spareCount_ = 0;
    int32_t count_ = 0;
    int32_t flags_;
};
