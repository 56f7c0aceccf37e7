#include "runtime/Lists.h"

#include "runtime/Errors.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

TIntegerList::~TIntegerList()
{
    std::free(items_);
}

void TIntegerList::CheckIndex(int32_t Index) const
{
    if (Index < 0 || Index >= count_) {
        char text[48];
        std::snprintf(text, sizeof text, "List index out of bounds (%d)", static_cast<int>(Index));
        throw Exception(text);
    }
}

void TIntegerList::SetCapacity(int32_t NewCapacity)
{
    if (NewCapacity < count_)
        NewCapacity = count_;
    if (NewCapacity == capacity_)
        return;
    if (NewCapacity == 0) {
        std::free(items_);
        items_ = nullptr;
    } else {
        void* p = std::realloc(items_, sizeof(TIntegerItem) * static_cast<size_t>(NewCapacity));
        if (!p)
            throw std::bad_alloc();
        items_ = static_cast<TIntegerItem*>(p);
    }
    capacity_ = NewCapacity;
}

void TIntegerList::Grow()
{
    int32_t delta = capacity_ > 64 ? capacity_ / 4 : capacity_ > 8 ? 16 : 4;
    SetCapacity(capacity_ + delta);
}

void TIntegerList::InsertItem(int32_t Index, int32_t Value)
{
    if (count_ == capacity_)
        Grow();
    std::memmove(items_ + Index + 1, items_ + Index, sizeof(TIntegerItem) * (count_ - Index));
    items_[Index] = {Value, nullptr};
    ++count_;
}

int32_t TIntegerList::Add(int32_t Value)
{
    int32_t index;
    if (!sorted_) {
        index = count_;
    } else if (Find(Value, index)) {
        if (duplicates_ == dupIgnore)
            return index;
        if (duplicates_ == dupError)
            throw Exception("String list does not allow duplicates");
    }
    InsertItem(index, Value);
    return index;
}

int32_t TIntegerList::AddObject(int32_t Value, void* Data)
{
    int32_t index = Add(Value);
    items_[index].Data = Data;
    return index;
}

void TIntegerList::Delete(int32_t Index)
{
    CheckIndex(Index);
    --count_;
    std::memmove(items_ + Index, items_ + Index + 1, sizeof(TIntegerItem) * (count_ - Index));
}

bool TIntegerList::Find(int32_t Value, int32_t& Index) const
{
    bool found = false;
    int32_t l = 0;
    int32_t h = count_ - 1;
    while (l <= h) {
        int32_t i = static_cast<int32_t>(static_cast<uint32_t>(l + h) >> 1);
        if (items_[i].Value < Value) {
            l = i + 1;
        } else {
            h = i - 1;
            if (items_[i].Value == Value) {
                found = true;
                if (duplicates_ != dupAccept)
                    l = i;
            }
        }
    }
    Index = l;
    return found;
}

bool TIntegerList::FindNearest(int32_t Value, int32_t& Index) const
{
    Index = -1;
    int32_t l = 0;
    int32_t h = count_ - 1;
    while (l <= h) {
        int32_t i = static_cast<int32_t>(static_cast<uint32_t>(l + h) >> 1);
        if (Value <= items_[i].Value) {
            h = i - 1;
            Index = i;
            if (items_[i].Value == Value)
                break;
        } else {
            l = i + 1;
        }
    }
    return Index >= 0;
}

int32_t TIntegerList::GetValue(int32_t Index) const
{
    CheckIndex(Index);
    return items_[Index].Value;
}

void* TIntegerList::GetObject(int32_t Index) const
{
    CheckIndex(Index);
    return items_[Index].Data;
}

void TIntegerList::PutObject(int32_t Index, void* Data)
{
    CheckIndex(Index);
    items_[Index].Data = Data;
}

void TIntegerList::SetSorted(bool Value)
{
    if (Value == sorted_)
        return;
    if (Value)
        Sort();
    sorted_ = Value;
}

void TIntegerList::Sort()
{
    if (!sorted_ && count_ >= 2)
        QuickSort(0, count_ - 1);
}

void TIntegerList::QuickSort(int32_t L, int32_t R)
{
    // The partitions are disjoint, so taking the smaller one by recursion and the larger one by the loop
    // gives the same order as any other visiting order while keeping the stack depth logarithmic.
    while (L < R) {
        int32_t pivot = items_[static_cast<uint32_t>(L + R) >> 1].Value;
        int32_t i = L;
        int32_t j = R;
        do {
            while (items_[i].Value < pivot)
                ++i;
            while (items_[j].Value > pivot)
                --j;
            if (i <= j) {
                std::swap(items_[i], items_[j]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (j - L < R - i) {
            if (L < j)
                QuickSort(L, j);
            L = i;
        } else {
            if (i < R)
                QuickSort(i, R);
            R = j;
        }
    }
}
