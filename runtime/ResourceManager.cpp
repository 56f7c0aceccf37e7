#include "runtime/ResourceManager.h"

#include "runtime/FunctionProfileSharedVars.h"
#include "runtime/HookSeams.h"
#include "runtime/MemoryProbe.h"
#include "runtime/ResList.h"
#include "runtime/ResManager.h"
#include "runtime/WiretapSharedVars.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace {

constexpr const char kUnknownReleaseText[] = "Attempt to free a resource that does not exist in group ";
constexpr const char kChangedEventPrefix[] = "KESTR_RESOURCES_CHANGED";

// The record's length-prefixed fields as texts of their width.
template <unsigned N> ShortString<N - 1>& Short(uint8_t (&field)[N])
{
    // A field of N bytes is one length byte followed by N - 1 characters, so a 64-byte field is
    // used in place as a ShortString<63>, without a copy.
    return *reinterpret_cast<ShortString<N - 1>*>(field);
}

// Only a may be nil; b is read without a check, so callers pass their own constant there.
bool EqualsIgnoringAsciiCase(const char* a, const char* b)
{
    if (a == nullptr)
        return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (lower(*a) != lower(*b))
            return false;
    }
    // The loop ends as soon as either text does, so this holds only when both end together:
    // "Translate" against "TranslateParams" compares the terminator with 'P' and gives false.
    return *a == *b;
}

// Names a record's creating function for a dump: the catalogue's own item functions first, then the
// signature database. Id -1 (errors, warnings, untraced calls) has no names.
void NameCreatingFunction(TResourceRecord& r, TResourceCatalog* catalog)
{
    std::string funcName, libName;
    if (r.FuncId != -1
        && !(catalog != nullptr && catalog->FindItemFunctionNames(r.FuncId, funcName, libName))) {
        if (TWinAPIDatabaseSeam* database = WinAPIDatabaseSeam())
            database->GetFunctionNames(r.FuncId, funcName, libName);
    }
    Short(r.FuncName).Set(funcName);
    Short(r.LibName).Set(libName);
}

// What every record holds: the fields before the stack and the flags, and the item's image index and name.
constexpr TResourceList::TLines kHeaderLines = TResourceList::LinesOf(0, offsetof(TResourceRecord, Stack))
    | TResourceList::LinesOf(offsetof(TResourceRecord, Flags), sizeof(int32_t));
constexpr TResourceList::TLines kTemplateLines
    = TResourceList::LinesOf(offsetof(TResourceRecord, ImageIndex), sizeof(int32_t))
    | TResourceList::LinesOf(offsetof(TResourceRecord, ItemName), sizeof(TResourceRecord::ItemName));

// Those and the text, as far as a text can reach.
constexpr TResourceList::TLines kTextTemplateLines
    = kTemplateLines | TResourceList::LinesOf(offsetof(TResourceRecord, Text), sizeof(TResourceRecord::Text));

// The names a dump writes into the live records it selects.
constexpr TResourceList::TLines kNameLines = TResourceList::LinesOf(
    offsetof(TResourceRecord, FuncName), offsetof(TResourceRecord, Flags) - offsetof(TResourceRecord, FuncName));

// A Frame of 0 means the frame pointer that the operation saved on entry: that of the code that called
// it, so the walk starts with the hook's caller. A macro, because it must expand in the slot's own frame.
#define CallerFrame() (*static_cast<void**>(__builtin_frame_address(0)))

// The item's counter block, nil once FreeGlobals has released them at unload.
TSharedResource* CounterBlock(int32_t itemId)
{
    TSharedResources* blocks = SharedResources;
    if (blocks == nullptr || itemId < 0 || static_cast<size_t>(itemId) >= blocks->size())
        return nullptr;
    return (*blocks)[itemId].get();
}

} // namespace

// ---- Lock -------------------------------------------------------------------------------------------

class TGVResourceManager::TLock {
public:
    explicit TLock(CRITICAL_SECTION& cs)
        : cs_(cs)
    {
        // A critical section may be entered again by the thread that holds it. SetResourceOwner
        // relies on this when it calls FindResource, and RemoveByHandle when it calls AddProblem.
        EnterCriticalSection(&cs_);
    }
    ~TLock() { LeaveCriticalSection(&cs_); }
    TLock(const TLock&) = delete;
    TLock& operator=(const TLock&) = delete;

private:
    CRITICAL_SECTION& cs_;
};

// ---- Creation ---------------------------------------------------------------------------------------

TGVResourceManager* TGVResourceManager::Create(TSharedVariables* sharedVars)
{
    return new TGVResourceManager(sharedVars);
}

TGVResourceManager::TGVResourceManager(TSharedVariables* sharedVars)
{
    // A thread that finds the lock taken spins up to 4000 times before it sleeps, which suits the
    // short time most operations hold it.
    InitializeCriticalSectionAndSpinCount(&lock_, 4000);
    if (sharedVars != nullptr) {
        const TSharedVarsBlock* block = sharedVars->GetBlock();
        stackTraces_ = block->StackTraces != 0;
        stackWithFrames_ = block->FrameStackWalk != 0;
        // The depth is held between 0 and kMaxStackEntries, the room a record has for its stack.
        maxStackDepth_ = std::clamp<int32_t>(block->MaxStackDepth, 0, kMaxStackEntries);
    }
}

TGVResourceManager::~TGVResourceManager()
{
    // Deleting a list frees the records it still holds. A group the catalogue did not know has a
    // nil List, for which delete does nothing.
    for (TGroupState& g : groups_)
        delete g.List;
    for (TItemState& i : items_) {
        if (i.Event != nullptr)
            CloseHandle(i.Event);
    }
    DeleteCriticalSection(&lock_);
}

void TGVResourceManager::Initialize(TResourceCatalog* catalog)
{
    // Binding happens once: a second call, or one without a catalogue, changes nothing.
    if (catalog == nullptr || catalog_ != nullptr)
        return;
    TLock lock(lock_);
    if (TGlobalVars* globals = GlobalVars) {
        reportErrors_ = globals->GetReportErrors();
        reportWarnings_ = globals->GetReportWarnings();
        translateParams_ = static_cast<uint8_t>(globals->GetTranslateParams());
        auxOption_ = globals->GetAuxOption();
        publish_ = globals->GetPublishCounters();
    }
    // The signature database is prepared only when errors or warnings are to be reported.
    if (reportErrors_ || reportWarnings_) {
        if (TWinAPIDatabaseSeam* database = WinAPIDatabaseSeam())
            database->PrepareForCheckAndNames();
    }
    // Must be set before the two calls below, which read item and group data through catalog_.
    catalog_ = catalog;
    errorGroup_ = catalog->ErrorGroupId();
    errorItem_ = catalog->ErrorItemId();
    warningGroup_ = catalog->WarningGroupId();
    warningItem_ = catalog->WarningItemId();
    AddItemsUpTo(catalog->GetItemCount());
    AddGroupsUpTo(catalog->GetGroupCount());
}

// Items and groups that the catalogue gained since the last look get their state now, so that an
// extension may register at any time; ids beyond the catalogue are refused.
void TGVResourceManager::AddItemsUpTo(int32_t count)
{
    for (int32_t id = static_cast<int32_t>(items_.size()); id < count; ++id) {
        TItemState& item = items_.emplace_back();
        std::string name;
        int32_t image = -1;
        item.Known = catalog_->GetItemInfo(id, name, image);
        char eventName[sizeof(kChangedEventPrefix) + 12];
        snprintf(eventName, sizeof(eventName), "%s%d", kChangedEventPrefix, static_cast<int>(id));
        item.Event = CreateEventA(nullptr, FALSE, FALSE, eventName);
        if (!item.Known) {
            item.Counters.ImageIndex = -1;
            continue;
        }
        item.ImageIndex = image;
        item.RecordName.Set(name);
        item.Template = TResourceList::NewTemplate();
        item.Counters.ImageIndex = image;
        item.Counters.Name.Set(name);
        if (TSharedResource* block = CounterBlock(id)) {
            TCounterRecord info;
            block->GetInfo(info);
            info.ImageIndex = image;
            block->SetInfo(info);
        }
    }
}

void TGVResourceManager::AddGroupsUpTo(int32_t count)
{
    for (int32_t id = static_cast<int32_t>(groups_.size()); id < count; ++id) {
        TGroupState& group = groups_.emplace_back();
        std::string name;
        if (!catalog_->GetGroupInfo(id, name, group.Flags))
            continue;
        group.List = new TResourceList(group.Flags, &records_);
        group.UnknownReleaseText = kUnknownReleaseText + name;
    }
}

uint32_t TGVResourceManager::TItemState::TextTemplateFor(const uint8_t* text)
{
    const size_t bytes = 1 + text[0];
    for (TTextTemplate& t : TextTemplates) {
        if (t.Id == 0) {
            // The item's first few texts each get an id; the id is 0 once the pool has none left.
            memcpy(t.Text, text, bytes);
            t.Id = TResourceList::NewTemplate();
            return t.Id;
        }
        if (memcmp(t.Text, text, bytes) == 0)
            return t.Id;
    }
    return 0;
}

// Resolves an id to its state, or nil for a negative or unknown id. With 10 items held and 12 in
// the catalogue, id 11 first adds items 10 and 11, while id 12 is refused. The caller must hold
// the lock, as items_ may grow here.
TGVResourceManager::TItemState* TGVResourceManager::Item(int32_t itemId)
{
    if (itemId < 0 || catalog_ == nullptr)
        return nullptr;
    if (static_cast<size_t>(itemId) >= items_.size()) {
        if (itemId >= catalog_->GetItemCount())
            return nullptr;
        AddItemsUpTo(itemId + 1);
    }
    if (!items_[itemId].Known)
        return nullptr;
    return &items_[itemId];
}

// Works as Item does, with a nil List as the mark of an unknown group. A group returned from here
// therefore has a list that callers use without a check.
TGVResourceManager::TGroupState* TGVResourceManager::Group(int32_t groupId)
{
    if (groupId < 0 || catalog_ == nullptr)
        return nullptr;
    if (static_cast<size_t>(groupId) >= groups_.size()) {
        if (groupId >= catalog_->GetGroupCount())
            return nullptr;
        AddGroupsUpTo(groupId + 1);
    }
    if (groups_[groupId].List == nullptr)
        return nullptr;
    return &groups_[groupId];
}

// ---- IUnknown ---------------------------------------------------------------------------------------

HRESULT __stdcall TGVResourceManager::QueryInterface(REFIID iid, void** obj)
{
    if (obj == nullptr)
        return E_POINTER;
    // IUnknown is the only interface offered; the caller receives a reference of its own and must
    // release it.
    if (IsEqualIID(iid, IID_IUnknown)) {
        *obj = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    *obj = nullptr;
    return E_NOINTERFACE;
}

ULONG __stdcall TGVResourceManager::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&refCount_));
}

ULONG __stdcall TGVResourceManager::Release()
{
    LONG n = InterlockedDecrement(&refCount_);
    if (n == 0)
        delete this;
    // n is a local copy, so returning it does not touch the object that may just have been
    // deleted.
    return static_cast<ULONG>(n);
}

// ---- Making records ---------------------------------------------------------------------------------

TResourceRecord* TGVResourceManager::MakeRecord(const char* text, bool textMayBeAtom, int32_t handle,
    int32_t size, TGroupState& group, TItemState& item, int32_t itemId, int32_t funcId, int32_t owner,
    void* frame, int32_t origin, bool counted)
{
    // Zero-filled: fields an operation does not write must not carry an earlier record's bytes into dumps.
    // A record made while another is being put together (a stack walker that allocates through a hooked
    // routine) takes a stage of its own.
    alignas(16) TResourceRecord nestedStage;
    const bool nested = staging_;
    if (nested)
        memset(&nestedStage, 0, sizeof(nestedStage));
    TResourceRecord* const stage = nested ? &nestedStage : &stage_;
    staging_ = true;
    TResourceRecord* r = stage;
    r->Handle = handle;
    r->Size = size;
    r->ItemId = itemId;
    r->Sequence = ++sequence_;
    r->Owner = owner;
    r->Origin = origin;
    r->ThreadId = static_cast<int32_t>(GetCurrentThreadId());
    r->FuncId = funcId;
    // The stage keeps the item's image index and name for the next record of the same item.
    if (nested || stageItem_ != &item) {
        r->ImageIndex = item.ImageIndex;
        memcpy(r->ItemName, &item.RecordName, sizeof(r->ItemName));
        if (!nested)
            stageItem_ = &item;
    }
    // A resource name below 64 KiB is an atom or an ordinal, not a text.
    bool hasText = text != nullptr && !(textMayBeAtom && (reinterpret_cast<uintptr_t>(text) >> 16) == 0);
    if (hasText)
        r->Text[0]
            = static_cast<uint8_t>(GuardedReadText(text, Short(r->Text).Chars, ShortString<128>::Width));
    r->Flags = counted ? kRecordLive : 0;
    bool walked = false;
    if (stackTraces_ && frame != nullptr) {
        const TStackWalkers& walkers = StackWalkers();
        TStackWalkProc walk = stackWithFrames_ ? walkers.WithFrames : walkers.NoFrames;
        if (walk != nullptr) {
            walk(frame, &r->StackCount, r->Stack);
            r->StackCount = std::clamp<int32_t>(r->StackCount, 0, kMaxStackEntries);
            walked = true;
        }
    }
    // The stage back to the item's template: the fields before the stack, the stack when the walker wrote
    // into it, and the text. The flags are written for every record.
    auto clearStage = [this, walked, nested, hasText] {
        staging_ = nested;
        if (nested)
            return;
        memset(&stage_, 0, walked ? offsetof(TResourceRecord, ImageIndex) : offsetof(TResourceRecord, Stack));
        if (hasText)
            memset(stage_.Text, 0, sizeof(stage_.Text));
    };
    // What the removal will take off the item's counters. The live bit belongs to the manager (the hooks
    // own the other flags), so the tally follows it. Errors and warnings never add their size to the item.
    TResourceList::TTally tally;
    if (counted)
        tally = {itemId, origin == 0 ? size : 0};
    // The lines the stage may hold something in; the record is written in those (and in whatever lines
    // the pool's earlier records held), no others.
    TResourceList::TLines lines = kHeaderLines | kTemplateLines;
    if (walked) // all the room the walker had, whatever count it reported
        lines |= TResourceList::LinesOf(offsetof(TResourceRecord, Stack), sizeof(r->Stack));
    // The item's lines are the same in all its records, and so are the text's lines in those that carry
    // one of the item's few texts; a stack walk's room reaches into them.
    uint32_t recordTemplate = 0;
    TResourceList::TLines templateLines = kTemplateLines;
    if (!walked) {
        if (r->Text[0] == 0) {
            recordTemplate = item.Template;
        } else {
            recordTemplate = item.TextTemplateFor(r->Text);
            templateLines = kTextTemplateLines;
        }
    }
    if (hasText)
        lines |= TResourceList::LinesOf(offsetof(TResourceRecord, Text), 1 + r->Text[0]);
    try {
        r = group.List->AddResource(*stage, tally, lines, recordTemplate, templateLines);
    } catch (...) {
        clearStage();
        throw;
    }
    clearStage();
    return r;
}

void TGVResourceManager::UpdateItemBlock(int32_t itemId, TItemState& item)
{
    // After FreeGlobals at unload the counter blocks are gone: nothing is published any more.
    TSharedResource* block = CounterBlock(itemId);
    if (block == nullptr)
        return;
    // The block is written before the event is set, so that a waiter who wakes finds the new
    // values.
    block->SetInfo(item.Counters);
    if (item.Event != nullptr)
        SetEvent(item.Event);
}

void TGVResourceManager::Count(int32_t itemId, TItemState& item, int32_t size)
{
    TCounterRecord& c = item.Counters;
    c.Count++;
    // Peaks follow each rise and are not lowered by Uncount: from count 5 and peak 5, one removal
    // and one addition leave the peak at 5, and a further addition makes it 6.
    c.PeakCount = std::max(c.PeakCount, c.Count);
    c.Size += size;
    c.PeakSize = std::max(c.PeakSize, c.Size);
    // With publishing off the totals are still kept here, and PublishCounters can write them out
    // later.
    if (publish_)
        UpdateItemBlock(itemId, item);
}

bool TGVResourceManager::WarningsOn() const
{
    // The host may switch warnings while the target runs; once the global block is released at unload,
    // the switch as it was at start-up stands.
    if (TGlobalVars* globals = GlobalVars)
        return globals->GetReportWarnings();
    return reportWarnings_;
}

// Files an error or warning as a counted record in the catalogue's group for it. Gives nil when
// the catalogue is not bound yet or does not know that group or item.
TResourceRecord* TGVResourceManager::AddProblem(int32_t origin, int32_t handle, int32_t size,
    const char* text, int32_t owner, int32_t funcId, void* frame)
{
    TLock lock(lock_);
    int32_t itemId = origin == kOriginError ? errorItem_ : warningItem_;
    TGroupState* group = Group(origin == kOriginError ? errorGroup_ : warningGroup_);
    TItemState* item = Item(itemId);
    if (group == nullptr || item == nullptr)
        return nullptr;
    TResourceRecord* r
        = MakeRecord(text, false, handle, size, *group, *item, itemId, funcId, owner, frame, origin, true);
    Count(itemId, *item, 0); // the size of an error or warning is no size of the item's
    return r;
}

TResourceRecord* __stdcall TGVResourceManager::AddError(
    int32_t Handle, int32_t Size, const char* Text, int32_t Owner, int32_t FuncId, void* Frame)
{
    try {
        // Errors follow the switch read in Initialize, whereas warnings ask for the present
        // setting.
        if (!reportErrors_)
            return nullptr;
        return AddProblem(
            kOriginError, Handle, Size, Text, Owner, FuncId, Frame != nullptr ? Frame : CallerFrame());
    } catch (...) {
        return nullptr;
    }
}

TResourceRecord* __stdcall TGVResourceManager::AddWarning(
    int32_t Handle, int32_t Size, const char* Text, int32_t Owner, int32_t FuncId, void* Frame)
{
    try {
        if (!WarningsOn())
            return nullptr;
        return AddProblem(
            kOriginWarning, Handle, Size, Text, Owner, FuncId, Frame != nullptr ? Frame : CallerFrame());
    } catch (...) {
        return nullptr;
    }
}

TResourceRecord* __stdcall TGVResourceManager::AddResource(const char* Name, int32_t Handle, int32_t Size,
    int32_t GroupIdx, int32_t ItemIdx, int32_t FuncId, int32_t Owner, void* Frame)
{
    try {
        // Taken here, before any further call, so that it is the frame of the code that called
        // this slot.
        if (Frame == nullptr)
            Frame = CallerFrame();
        TLock lock(lock_);
        TGroupState* group = Group(GroupIdx);
        TItemState* item = Item(ItemIdx);
        if (group == nullptr || item == nullptr)
            return nullptr;
        TResourceRecord* r
            = MakeRecord(Name, true, Handle, Size, *group, *item, ItemIdx, FuncId, Owner, Frame, 0, true);
        // Counted only once the record is in the list. If MakeRecord raises, the counters have not
        // moved and the caller gets nil.
        Count(ItemIdx, *item, Size);
        return r;
    } catch (...) {
        return nullptr;
    }
}

// Adds a record without the live flag, with size 0 and an empty tally. Lookups and removals find
// it, while the counters ignore it and dumps leave it out.
void __stdcall TGVResourceManager::AddUncountedResource(
    const char* Name, int32_t Handle, int32_t GroupIdx, int32_t ItemIdx, int32_t FuncId, int32_t Owner)
{
    try {
        TLock lock(lock_);
        TGroupState* group = Group(GroupIdx);
        TItemState* item = Item(ItemIdx);
        if (group == nullptr || item == nullptr)
            return;
        // No frame: uncounted records carry no stack.
        MakeRecord(Name, true, Handle, 0, *group, *item, ItemIdx, FuncId, Owner, nullptr, 0, false);
    } catch (...) {
    }
}

// ---- Finding ----------------------------------------------------------------------------------------

int32_t __stdcall TGVResourceManager::GetResourceSize(int32_t Handle, int32_t GroupIdx)
{
    // -1 stands for no such record, so that a resource of size 0 can be told from a missing one.
    TResourceRecord* r = FindResource(Handle, GroupIdx);
    return r != nullptr ? r->Size : -1;
}

bool __attribute__((regparm(3), stdcall))
TGVResourceManager::ResourceExists(int32_t Handle, int32_t GroupIdx, int32_t Size)
{
    try {
        TLock lock(lock_);
        TGroupState* group = Group(GroupIdx);
        if (group == nullptr)
            return false;
        TResourceRecord* r = group->List->FindResource(Handle);
        // A Size of -1 accepts any size. Only the newest record under the handle is compared; an
        // older one of the right size does not count.
        return r != nullptr && (Size == -1 || r->Size == Size);
    } catch (...) {
        return false;
    }
}

TResourceRecord* __stdcall TGVResourceManager::FindResource(int32_t Handle, int32_t GroupIdx)
{
    try {
        TLock lock(lock_);
        TGroupState* group = Group(GroupIdx);
        if (group == nullptr)
            return nullptr;
        return group->List->FindResource(Handle);
    } catch (...) {
        return nullptr;
    }
}

void __stdcall TGVResourceManager::SetResourceOwner(int32_t Handle, int32_t Owner, int32_t GroupIdx)
{
    try {
        TLock lock(lock_);
        // The lock taken above is still held after FindResource gives up its own hold, so no other
        // thread can free the record before the owner is written.
        if (TResourceRecord* r = FindResource(Handle, GroupIdx))
            r->Owner = Owner;
    } catch (...) {
    }
}

// ---- Removing ---------------------------------------------------------------------------------------

void TGVResourceManager::Uncount(TResourceList::TTally tally)
{
    // An ItemId of -1 gives nil here, which is how records that count for no item pass without
    // effect.
    TItemState* item = Item(tally.ItemId);
    if (item == nullptr)
        return;
    item->Counters.Count--;
    item->Counters.Size -= tally.Size;
    if (publish_)
        UpdateItemBlock(tally.ItemId, *item);
}

// Removes one record and settles its item's counters. Returns the position after it, the only one
// still valid, from which a caller can go on.
TResourceList::TPosition TGVResourceManager::RemoveAt(TGroupState& group, TResourceList::TPosition pos)
{
    // Must be read first: deleting the record makes pos invalid.
    TResourceList::TTally tally = group.List->Tally(pos);
    pos = group.List->DeleteResource(pos);
    Uncount(tally);
    return pos;
}

void TGVResourceManager::RemoveByHandle(int32_t handle, int32_t groupIdx, void* frame)
{
    TGroupState* group = Group(groupIdx);
    if (group == nullptr)
        return;
    TResourceList::TTally tally;
    if (group->List->DeleteNewestResource(handle, tally)) {
        Uncount(tally);
        return;
    }
    if (FlagsContain(group->Flags, kGroupNoUnknownReleaseWarning) || !WarningsOn())
        return;
    AddProblem(kOriginWarning, handle, 0, group->UnknownReleaseText.c_str(), 0, -1, frame);
}

void __stdcall TGVResourceManager::RemoveResource(int32_t Handle, int32_t GroupIdx)
{
    try {
        TLock lock(lock_);
        RemoveByHandle(Handle, GroupIdx, CallerFrame());
    } catch (...) {
    }
}

void __stdcall TGVResourceManager::RemoveResourceRange(int32_t Start, int32_t Length, int32_t GroupIdx)
{
    try {
        TLock lock(lock_);
        TGroupState* group = Group(GroupIdx);
        if (group == nullptr)
            return;
        // Summed wide so that a range near the top of the signed range does not wrap round.
        const int64_t last = int64_t(Start) + Length;
        TResourceList::TPosition pos;
        // Start itself need not be in the list: the walk begins at the first record with that
        // handle or a greater one.
        TResourceRecord* r = group->List->FindNearestResource(Start, pos);
        if (r == nullptr || r->Handle > last)
            return;
        for (;;) {
            // Read before RemoveAt frees r. The walk goes on only while the next record has the
            // same item, so a record of another item ends it even inside the range.
            int32_t itemId = r->ItemId;
            pos = RemoveAt(*group, pos);
            if (pos.AtEnd())
                break;
            r = group->List->Record(pos);
            if (r->Handle > last || r->ItemId != itemId)
                break;
        }
    } catch (...) {
    }
}

void __stdcall TGVResourceManager::RemoveOwnedResources(int32_t Owner, int32_t GroupIdx, bool Recursive)
{
    try {
        TLock lock(lock_);
        TGroupState* group = Group(GroupIdx);
        if (group == nullptr)
            return;
        // The group's records by owner, in list order, gathered once: walking the whole list again for
        // every removed record takes quadratic time on the large groups that unload clears this way.
        std::unordered_map<int32_t, std::vector<TResourceRecord*>> byOwner;
        // Only this pass reads the owners. The pointers stay good through the removals, since the
        // lock keeps others out and each record stands in exactly one owner's vector.
        for (auto pos = group->List->First(); !pos.AtEnd(); pos = group->List->Next(pos)) {
            TResourceRecord* r = group->List->Record(pos);
            byOwner[r->Owner].push_back(r);
        }
        // Depth first in removal order, with an explicit stack: ownership chains can be longer than the
        // target thread's stack allows for recursion.
        std::vector<int32_t> pending{Owner};
        std::vector<int32_t> removed;
        while (!pending.empty()) {
            // An owner with nothing to remove is skipped, which also covers one that was dealt
            // with before.
            auto owned = byOwner.find(pending.back());
            pending.pop_back();
            if (owned == byOwner.end())
                continue;
            std::vector<TResourceRecord*> records = std::move(owned->second);
            // Taking the entry out means each owner is handled once, so owners that own each other
            // in a circle cannot keep the loop going.
            byOwner.erase(owned);
            removed.clear();
            for (TResourceRecord* r : records) {
                // The handle is kept before the record is freed, because it may itself be the
                // owner of further records.
                removed.push_back(r->Handle);
                // Looked up afresh for each record, as every removal invalidates the positions
                // taken earlier. PositionOf finds this very record even when others share its
                // handle.
                TResourceList::TPosition pos = group->List->PositionOf(r);
                if (!pos.AtEnd())
                    RemoveAt(*group, pos);
            }
            // Pushed in reverse, as the last entry is taken first: after removing 5 and then 7 the
            // stack ends in 7, 5, so what 5 owns goes before what 7 owns.
            if (Recursive)
                pending.insert(pending.end(), removed.rbegin(), removed.rend());
        }
    } catch (...) {
    }
}

void __stdcall TGVResourceManager::ClearFlagsByOwner(int32_t GroupIdx, int32_t Owner, int32_t Mask)
{
    try {
        TLock lock(lock_);
        TGroupState* group = Group(GroupIdx);
        if (group == nullptr)
            return;
        for (auto pos = group->List->First(); !pos.AtEnd(); pos = group->List->Next(pos)) {
            TResourceRecord* r = group->List->Record(pos);
            if (r->Owner == Owner) {
                r->Flags = ExcludeFlags(r->Flags, Mask);
                // Clearing the live bit leaves the counters as they stand, and the empty tally
                // keeps a later removal from lowering them. SetTally does not disturb pos, so the
                // walk can continue.
                if (FlagsContain(Mask, kRecordLive))
                    group->List->SetTally(pos, {});
            }
        }
    } catch (...) {
    }
}

// ---- Counters and options ---------------------------------------------------------------------------

void __stdcall TGVResourceManager::PublishCounters()
{
    try {
        TLock lock(lock_);
        // Runs whether or not publish_ is set, so current totals can be asked for while automatic
        // publishing is off. Events are signalled here too.
        for (size_t id = 0; id < items_.size(); ++id) {
            if (items_[id].Known)
                UpdateItemBlock(static_cast<int32_t>(id), items_[id]);
        }
    } catch (...) {
    }
}

int32_t __stdcall TGVResourceManager::GetOption(const char* Name)
{
    // One option is known; other names, and nil, give -1.
    if (!EqualsIgnoringAsciiCase(Name, "TranslateParams"))
        return -1;
    // The present setting is preferred, with the value from start-up as the fallback.
    // GetTranslateParams below gives the start-up value only.
    if (TGlobalVars* globals = GlobalVars)
        return globals->GetTranslateParams();
    return translateParams_;
}

bool __stdcall TGVResourceManager::IsReportingEnabled()
{
    // Answers from the switches as Initialize read them, so a later change of the warning switch
    // does not show here.
    return reportErrors_ || reportWarnings_;
}
uint8_t __stdcall TGVResourceManager::GetAuxOption()
{
    return auxOption_;
}
uint8_t __stdcall TGVResourceManager::GetTranslateParams()
{
    return translateParams_;
}
bool __stdcall TGVResourceManager::GetPublishCounters()
{
    return publish_;
}
void __stdcall TGVResourceManager::SetPublishCounters(bool Value)
{
    // Changes made while this was off reach a block with the item's next change or with
    // PublishCounters, since each update writes the full totals.
    publish_ = Value;
}
bool __stdcall TGVResourceManager::GetStackTraceEnabled()
{
    return stackTraces_;
}

// ---- Dumps ------------------------------------------------------------------------------------------

std::string TGVResourceManager::WriteDump(int32_t itemIdx, bool flag)
{
    TLock lock(lock_);
    std::vector<TResourceRecord*> selected;
    selected.reserve(4096);
    auto collect = [&](TGroupState& group, int32_t onlyItem) {
        group.List->NoteWrittenLines(kNameLines);
        for (auto pos = group.List->First(); !pos.AtEnd(); pos = group.List->Next(pos)) {
            TResourceRecord* r = group.List->Record(pos);
            if (FlagsContain(r->Flags, kRecordLive) && (onlyItem < 0 || r->ItemId == onlyItem)) {
                NameCreatingFunction(*r, catalog_);
                selected.push_back(r);
            }
        }
    };
    if (itemIdx > 0) {
        // An item the catalogue does not know selects nothing: the dump is written empty.
        if (catalog_ != nullptr && Item(itemIdx) != nullptr) {
            if (TGroupState* group = Group(catalog_->GetItemGroupId(itemIdx)))
                collect(*group, itemIdx);
        }
    } else if (catalog_ != nullptr) {
        AddGroupsUpTo(catalog_->GetGroupCount());
        for (size_t id = 0; id < groups_.size(); ++id) {
            TGroupState* group = Group(static_cast<int32_t>(id));
            if (group != nullptr && !FlagsContain(group->Flags, kGroupNotInFullDump))
                collect(*group, -1);
        }
    }
    TResourceDump dump(static_cast<int32_t>(selected.size()), flag, itemIdx);
    for (TResourceRecord* r : selected)
        dump.WriteRecord(*r);
    dump.Close();
    return dump.FileName();
}

void __stdcall TGVResourceManager::DumpResources(int32_t ItemIdx, bool Flag)
{
    try {
        WriteDump(ItemIdx, Flag);
    } catch (...) {
    }
}
