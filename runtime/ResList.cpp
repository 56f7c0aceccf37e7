#include "runtime/ResList.h"

#include "runtime/RecordPool.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {
// The table is at most half full, so a probe seldom leaves the line its key hashes to; it never shrinks
// below its first size, so a group that holds a few records at a time allocates nothing.
constexpr uint32_t kMinCapacity = 64;

constinit TRecordPool records;
static_assert(TRecordPool::RecordSize == TResourceList::RecordSize);
static_assert(TRecordPool::LineSize == TResourceList::LineSize);
static_assert(TResourceList::LinesOf(0, 1) == 1 && TResourceList::LinesOf(63, 2) == 3
    && TResourceList::LinesOf(1020, 4) == 0x8000 && TResourceList::LinesOf(0, 1024) == 0xFFFF);

int32_t HandleOf(const TResourceRecord* record)
{
    int32_t handle;
    std::memcpy(&handle, record, sizeof handle);
    return handle;
}
} // namespace

TResourceRecord* TResourceList::NewRecord()
{
    return records.Allocate();
}

void TResourceList::FreeRecord(TResourceRecord* Record)
{
    records.Free(Record, true);
}

int32_t TResourceList::LiveRecords()
{
    return records.LiveCount();
}

void TResourceList::NoteWrittenLines(TLines Lines)
{
    pool_->NoteWrittenLines(Lines);
}

// A record that a caller handed over came from the process's pool (NewRecord).
void TResourceList::FreeEntryRecord(uintptr_t entryRecord)
{
    if ((entryRecord & 1) != 0)
        records.Free(RecordOf(entryRecord), true);
    else
        pool_->Free(RecordOf(entryRecord), false, (entryRecord >> 1) & TRecordPool::MaxTemplate);
}

uint32_t TResourceList::NewTemplate()
{
    return TRecordPool::NewTemplate();
}

TResourceList::TResourceList(int32_t Flags, TRecordPool* Pool)
    : flags_(Flags)
    , pool_(Pool != nullptr ? Pool : &records)
{
}

TResourceList::~TResourceList()
{
    for (uint32_t i = 0; i < capacity_; ++i) {
        if (table_[i].Record != 0)
            FreeEntryRecord(table_[i].Record);
    }
    for (auto& [key, entries] : older_) {
        for (const TEntry& e : entries)
            FreeEntryRecord(e.Record);
    }
    ::operator delete(tableBlock_);
    // The pages go back once the last list is gone, as when the resource manager ends at unload.
    pool_->Trim();
    records.Trim();
}

// ---- The table --------------------------------------------------------------------------------------

// Handles are addresses, mostly multiples of 8 or 16: the multiplier spreads them, and the top bits of the
// product are the best mixed.
uint32_t TResourceList::Home(int32_t key) const
{
    return (static_cast<uint32_t>(key) * 0x9E3779B1u) >> shift_;
}

uint32_t TResourceList::Probe(int32_t key) const
{
    const uint32_t mask = capacity_ - 1;
    uint32_t i = Home(key);
    while (table_[i].Record != 0 && table_[i].Key != key)
        i = (i + 1) & mask;
    return i;
}

void TResourceList::Resize(uint32_t capacity)
{
    const size_t bytes = sizeof(TEntry) * capacity;
    void* block = ::operator new(bytes + 64);
    TEntry* table = reinterpret_cast<TEntry*>((reinterpret_cast<uintptr_t>(block) + 63) & ~uintptr_t(63));
    std::memset(static_cast<void*>(table), 0, bytes);
    TEntry* old = table_;
    const uint32_t oldCapacity = capacity_;
    void* oldBlock = tableBlock_;
    table_ = table;
    tableBlock_ = block;
    capacity_ = capacity;
    shift_ = 32 - __builtin_ctz(capacity);
    for (uint32_t i = 0; i < oldCapacity; ++i) {
        if (old[i].Record != 0)
            table_[Probe(old[i].Key)] = old[i];
    }
    ::operator delete(oldBlock);
}

// Linear probing without markers: the later entries of the run move back into the gap, each as far as its
// home slot allows.
void TResourceList::RemoveSlot(uint32_t i)
{
    const uint32_t mask = capacity_ - 1;
    for (uint32_t j = (i + 1) & mask; table_[j].Record != 0; j = (j + 1) & mask) {
        const uint32_t home = Home(table_[j].Key);
        if (((j - home) & mask) >= ((j - i) & mask)) {
            table_[i] = table_[j];
            i = j;
        }
    }
    table_[i].Record = 0;
    --used_;
    // A table that has emptied out shrinks, so that a target past its peak gives the memory back; when
    // that memory cannot be had, the table simply stays as large as it is.
    if (capacity_ > kMinCapacity && static_cast<uint32_t>(used_) * 8 < capacity_) {
        try {
            Resize(capacity_ / 2);
        } catch (...) {
        }
    }
}

void TResourceList::Insert(int32_t key, uintptr_t record, TTally tally)
{
    // Room first: running out of memory leaves the list as it was.
    if (capacity_ == 0 || (static_cast<uint32_t>(used_) + 1) * 2 > capacity_)
        Resize(capacity_ == 0 ? kMinCapacity : capacity_ * 2);
    const uint32_t slot = Probe(key);
    TEntry& e = table_[slot];
    if (e.Record != 0) {
        std::vector<TEntry>& hidden = older_[key];
        try {
            hidden.push_back(e);
        } catch (...) {
            if (hidden.empty())
                older_.erase(key);
            throw;
        }
    } else {
        ++used_;
    }
    e = {key, record, tally};
    ++count_;
    Changed();
}

void TResourceList::UnlinkSlot(uint32_t slot)
{
    auto hidden = older_.empty() ? older_.end() : older_.find(table_[slot].Key);
    if (hidden != older_.end()) {
        table_[slot] = hidden->second.back();
        hidden->second.pop_back();
        if (hidden->second.empty())
            older_.erase(hidden);
    } else {
        RemoveSlot(slot);
    }
    --count_;
}

std::vector<TResourceList::TEntry>::iterator TResourceList::FindOlder(
    std::vector<TEntry>& entries, uintptr_t record)
{
    return std::find_if(entries.begin(), entries.end(),
        [record](const TEntry& e) { return RecordOf(e.Record) == RecordOf(record); });
}

uintptr_t TResourceList::Unlink(int32_t key, uintptr_t record)
{
    if (capacity_ == 0)
        return 0;
    const uint32_t slot = Probe(key);
    const uintptr_t held = table_[slot].Record;
    if (held == 0)
        return 0;
    if (RecordOf(held) == RecordOf(record)) {
        UnlinkSlot(slot);
        return held;
    }
    auto hidden = older_.find(key);
    if (hidden == older_.end())
        return 0;
    std::vector<TEntry>& entries = hidden->second;
    auto it = FindOlder(entries, record);
    if (it == entries.end())
        return 0;
    const uintptr_t found = it->Record;
    entries.erase(it);
    if (entries.empty())
        older_.erase(hidden);
    --count_;
    return found;
}

TResourceList::TEntry* TResourceList::EntryOf(int32_t key, uintptr_t record)
{
    if (capacity_ == 0)
        return nullptr;
    TEntry& e = table_[Probe(key)];
    if (e.Record == 0)
        return nullptr;
    if (RecordOf(e.Record) == RecordOf(record))
        return &e;
    auto hidden = older_.find(key);
    if (hidden == older_.end())
        return nullptr;
    auto it = FindOlder(hidden->second, record);
    return it != hidden->second.end() ? &*it : nullptr;
}

// ---- Adding, finding, removing by handle ------------------------------------------------------------

void TResourceList::AddResource(TResourceRecord* Record, TTally Tally)
{
    // The caller has had the record: it may hold something in any line.
    Insert(HandleOf(Record), reinterpret_cast<uintptr_t>(Record) | 1, Tally);
}

TResourceRecord* TResourceList::AddResource(
    const TResourceRecord& Image, TTally Tally, TLines ImageLines, uint32_t Template, TLines TemplateLines)
{
    if (Template > TRecordPool::MaxTemplate)
        Template = 0;
    TResourceRecord* record = pool_->AllocateCopy(Image, ImageLines, Template, TemplateLines);
    try {
        Insert(HandleOf(&Image), reinterpret_cast<uintptr_t>(record) | (Template << 1), Tally);
    } catch (...) {
        pool_->Free(record, false, Template);
        throw;
    }
    return record;
}

TResourceRecord* TResourceList::FindResource(int32_t Key) const
{
    if (count_ == 0)
        return nullptr;
    const TEntry& e = table_[Probe(Key)];
    return e.Record != 0 ? RecordOf(e.Record) : nullptr;
}

bool TResourceList::DeleteNewestResource(int32_t Key, TTally& Tally)
{
    if (count_ == 0)
        return false;
    const uint32_t slot = Probe(Key);
    const TEntry e = table_[slot];
    if (e.Record == 0)
        return false;
    Tally = e.Tally;
    UnlinkSlot(slot);
    FreeEntryRecord(e.Record);
    Changed();
    return true;
}

bool TResourceList::DeleteResource(TResourceRecord* Record)
{
    if (Record == nullptr)
        return false;
    const uintptr_t tagged = Unlink(HandleOf(Record), reinterpret_cast<uintptr_t>(Record));
    if (tagged == 0)
        return false;
    FreeEntryRecord(tagged);
    Changed();
    return true;
}

// ---- The ordered view -------------------------------------------------------------------------------

void TResourceList::DropView()
{
    viewValid_ = false;
    std::vector<TViewEntry>().swap(view_);
}

void TResourceList::BuildView() const
{
    std::vector<TViewEntry> view;
    view.reserve(count_);
    for (uint32_t i = 0; i < capacity_; ++i) {
        const TEntry& e = table_[i];
        if (e.Record != 0)
            view.push_back({e.Key, 0, e.Record, e.Tally});
    }
    for (const auto& [key, entries] : older_) {
        const int32_t n = static_cast<int32_t>(entries.size());
        for (int32_t i = 0; i < n; ++i)
            view.push_back({key, n - i, entries[i].Record, entries[i].Tally});
    }
    std::sort(view.begin(), view.end(),
        [](const TViewEntry& a, const TViewEntry& b) { return a.Key != b.Key ? a.Key < b.Key : a.Rank < b.Rank; });
    view_ = std::move(view);
    viewValid_ = true;
}

TResourceList::TPosition TResourceList::LiveFrom(int32_t index) const
{
    const int32_t n = static_cast<int32_t>(view_.size());
    while (index < n && view_[index].Record == 0)
        ++index;
    return index < n ? TPosition(index) : TPosition();
}

TResourceList::TPosition TResourceList::LowerBound(int32_t key) const
{
    const std::vector<TViewEntry>& view = View();
    auto it = std::lower_bound(
        view.begin(), view.end(), key, [](const TViewEntry& e, int32_t k) { return e.Key < k; });
    return LiveFrom(static_cast<int32_t>(it - view.begin()));
}

TResourceRecord* TResourceList::FindResource(int32_t Key, TPosition& Pos) const
{
    Pos = LowerBound(Key);
    return !Pos.AtEnd() && Key == view_[Pos.index_].Key ? Record(Pos) : nullptr;
}

TResourceRecord* TResourceList::FindNearestResource(int32_t Key, TPosition& Pos) const
{
    Pos = LowerBound(Key);
    return Pos.AtEnd() ? nullptr : Record(Pos);
}

TResourceList::TPosition TResourceList::First() const
{
    View();
    return LiveFrom(0);
}

TResourceList::TPosition TResourceList::Next(TPosition Pos) const
{
    return LiveFrom(Pos.index_ + 1);
}

TResourceRecord* TResourceList::Record(TPosition Pos) const
{
    return RecordOf(view_[Pos.index_].Record);
}

int32_t TResourceList::Key(TPosition Pos) const
{
    return view_[Pos.index_].Key;
}

TResourceList::TTally TResourceList::Tally(TPosition Pos) const
{
    return view_[Pos.index_].Tally;
}

void TResourceList::SetTally(TPosition Pos, TTally Tally)
{
    TViewEntry& v = view_[Pos.index_];
    v.Tally = Tally;
    if (TEntry* e = EntryOf(v.Key, v.Record))
        e->Tally = Tally;
}

TResourceList::TPosition TResourceList::PositionOf(TResourceRecord* Record) const
{
    const int32_t key = HandleOf(Record);
    for (TPosition pos = LowerBound(key); !pos.AtEnd() && Key(pos) == key; pos = Next(pos)) {
        if (this->Record(pos) == Record)
            return pos;
    }
    return {};
}

// The view keeps its order: the entry is only marked deleted, and the walk steps over it.
TResourceList::TPosition TResourceList::DeleteResource(TPosition Pos)
{
    TViewEntry& v = view_[Pos.index_];
    const uintptr_t tagged = v.Record;
    Unlink(v.Key, tagged);
    FreeEntryRecord(tagged);
    v.Record = 0;
    return Next(Pos);
}
