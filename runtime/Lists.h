// TIntegerList: pairs of a signed 32-bit value and an untyped pointer, kept in insertion order or, when
// sorted, in ascending value order with binary search and a duplicates policy. The hook manager files
// its catalogue in it by id. The list owns its pair array, not what the data pointers point to.
#pragma once

// <windows.h> renames GetObject to its ANSI form; taking it in here makes every unit see the same name,
// whichever order it includes headers in.
#include <windows.h>

#include <cstdint>

enum TDuplicates : int32_t {
    dupIgnore = 0, // Add returns the index of the value already present and inserts nothing
    dupAccept = 1, // Add inserts before the equal values already present: the newest is found first
    dupError = 2, // Add raises
};

class TIntegerList {
public:
    struct TIntegerItem {
        int32_t Value;
        void* Data;
    };

    TIntegerList() = default;
    ~TIntegerList();
    TIntegerList(const TIntegerList&) = delete;
    TIntegerList& operator=(const TIntegerList&) = delete;

    // Unsorted: appends. Sorted: inserts at the place Find gives, under the duplicates policy. The new
    // pair's data is nil. Returns the pair's index.
    int32_t Add(int32_t Value);
    // Add, then sets the data of the returned index; with dupIgnore that is the pair already present.
    int32_t AddObject(int32_t Value, void* Data);
    void Delete(int32_t Index);

    // Binary search. Index: with dupAccept the first equal value, otherwise an equal value; when nothing
    // is equal, the insertion point (the first greater value, or the count).
    bool Find(int32_t Value, int32_t& Index) const;
    // Binary search for the first equal value it meets (not necessarily the first of a run of equals),
    // else the smallest greater value; False and -1 when every value is smaller.
    bool FindNearest(int32_t Value, int32_t& Index) const;

    int32_t GetCount() const { return count_; }
    int32_t GetCapacity() const { return capacity_; }
    int32_t GetValue(int32_t Index) const;
    void* GetObject(int32_t Index) const;
    void PutObject(int32_t Index, void* Data);

    bool GetSorted() const { return sorted_; }
    // Switching on sorts the list first; switching off keeps the order.
    void SetSorted(bool Value);
    TDuplicates GetDuplicates() const { return duplicates_; }
    void SetDuplicates(TDuplicates Value) { duplicates_ = Value; }
    // Only when not sorted and holding two pairs or more.
    void Sort();
    // Never below the count: a smaller figure is raised to the count, so no pair is lost.
    void SetCapacity(int32_t NewCapacity);

private:
    void CheckIndex(int32_t Index) const;
    void Grow();
    void InsertItem(int32_t Index, int32_t Value);
    void QuickSort(int32_t L, int32_t R);

    TIntegerItem* items_ = nullptr;
    int32_t count_ = 0;
    int32_t capacity_ = 0;
    bool sorted_ = false;
    TDuplicates duplicates_ = dupIgnore;
};
