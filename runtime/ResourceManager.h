// The resource manager: every live resource, error and warning that a hook reports, kept as a 1024-byte
// record in its catalogue group's sorted list, with per-item counters that are published in the item's
// counter block and signalled through the item's change event.
#pragma once

#include "runtime/HookType.h"
#include "runtime/RecordPool.h"
#include "runtime/ReentrantLock.h"
#include "runtime/ResList.h"
#include "runtime/WiretapSharedVars.h"

#include <windows.h>

#include <cstdint>
#include <deque>
#include <string>

class TResourceCatalog;

class TGVResourceManager final : public IGVResourceManager {
public:
    // Takes the stack-trace switches and depth from the per-process block (nil: all off). The object
    // starts with one reference, the caller's.
    static TGVResourceManager* Create(TSharedVariables* sharedVars);

    // Once, at the end of start-up: the options from the global block, counters and a list for every
    // catalogued item and group, the change events. Nil does nothing. Raises when the database cannot
    // be prepared for checks and names.
    void Initialize(TResourceCatalog* catalog);

    // DumpResources as the library's own callers use it: a failing file or name lookup raises.
    // Returns the dump file's name.
    std::string WriteDump(int32_t itemIdx, bool flag);

    // The stack depth the host asked for, clamped to what a record holds.
    int32_t GetMaxStackDepth() const { return maxStackDepth_; }

    // IUnknown (no interface id of its own: only IUnknown is answered).
    HRESULT __stdcall QueryInterface(REFIID iid, void** obj) override;
    ULONG __stdcall AddRef() override;
    ULONG __stdcall Release() override;

    // IGVResourceManager; no exception leaves these.
    TResourceRecord* __stdcall AddError(
        int32_t Handle, int32_t Size, const char* Text, int32_t Owner, int32_t FuncId, void* Frame) override;
    TResourceRecord* __stdcall AddWarning(
        int32_t Handle, int32_t Size, const char* Text, int32_t Owner, int32_t FuncId, void* Frame) override;
    TResourceRecord* __stdcall AddResource(const char* Name, int32_t Handle, int32_t Size, int32_t GroupIdx,
        int32_t ItemIdx, int32_t FuncId, int32_t Owner, void* Frame) override;
    void __stdcall AddUncountedResource(const char* Name, int32_t Handle, int32_t GroupIdx, int32_t ItemIdx,
        int32_t FuncId, int32_t Owner) override;
    int32_t __stdcall GetResourceSize(int32_t Handle, int32_t GroupIdx) override;
    bool __attribute__((regparm(3), stdcall))
    ResourceExists(int32_t Handle, int32_t GroupIdx, int32_t Size) override;
    void __stdcall RemoveResource(int32_t Handle, int32_t GroupIdx) override;
    void __stdcall RemoveResourceRange(int32_t Start, int32_t Length, int32_t GroupIdx) override;
    void __stdcall RemoveOwnedResources(int32_t Owner, int32_t GroupIdx, bool Recursive) override;
    void __stdcall SetResourceOwner(int32_t Handle, int32_t Owner, int32_t GroupIdx) override;
    TResourceRecord* __stdcall FindResource(int32_t Handle, int32_t GroupIdx) override;
    void __stdcall PublishCounters() override;
    int32_t __stdcall GetOption(const char* Name) override;
    bool __stdcall IsReportingEnabled() override;
    uint8_t __stdcall GetAuxOption() override;
    uint8_t __stdcall GetTranslateParams() override;
    bool __stdcall GetPublishCounters() override;
    void __stdcall SetPublishCounters(bool Value) override;
    bool __stdcall GetStackTraceEnabled() override;
    void __stdcall ClearFlagsByOwner(int32_t GroupIdx, int32_t Owner, int32_t Mask) override;
    void __stdcall DumpResources(int32_t ItemIdx, bool Flag) override;

private:
    struct TItemState {
        bool Known = false;
        int32_t ImageIndex = -1;
        ShortString<64> RecordName = {}; // the item name as records carry it
        uint32_t Template = 0; // the record pool's id for the image index and name, 0 for none
        // Ids for those with a text: the hooks give the records of one item a few texts at most.
        struct TTextTemplate {
            uint32_t Id = 0;
            uint8_t Text[129] = {};
        };
        TTextTemplate TextTemplates[4];
        // The id for records of this item with this length-prefixed text; 0 when there is none.
        uint32_t TextTemplateFor(const uint8_t* text);
        TCounterRecord Counters = {};
        HANDLE Event = nullptr;
    };
    struct TGroupState {
        TResourceList* List = nullptr;
        int32_t Flags = 0;
        std::string UnknownReleaseText; // the warning for releasing a handle the group does not hold
    };
    using TLock = TReentrantLockHolder;

    explicit TGVResourceManager(TSharedVariables* sharedVars);
    ~TGVResourceManager();

    TItemState* Item(int32_t itemId);
    TGroupState* Group(int32_t groupId);
    void AddItemsUpTo(int32_t count);
    void AddGroupsUpTo(int32_t count);

    TResourceRecord* MakeRecord(const char* text, bool textMayBeAtom, int32_t handle, int32_t size,
        TGroupState& group, TItemState& item, int32_t itemId, int32_t funcId, int32_t owner, void* frame,
        int32_t origin, bool counted);
    TResourceRecord* AddProblem(int32_t origin, int32_t handle, int32_t size, const char* text, int32_t owner,
        int32_t funcId, void* frame);
    void Uncount(TResourceList::TTally tally);
    TResourceList::TPosition RemoveAt(TGroupState& group, TResourceList::TPosition pos);
    void RemoveByHandle(int32_t handle, int32_t groupIdx, void* frame);
    void Count(int32_t itemId, TItemState& item, int32_t size);
    void UpdateItemBlock(int32_t itemId, TItemState& item);
    bool WarningsOn() const;

    volatile LONG refCount_ = 1;
    bool stackTraces_ = false;
    bool stackWithFrames_ = false;
    int32_t maxStackDepth_ = 0;
    bool reportErrors_ = false;
    bool reportWarnings_ = false;
    uint8_t translateParams_ = 0;
    uint8_t auxOption_ = 0;
    volatile bool publish_ = false;

    TResourceCatalog* catalog_ = nullptr;
    int32_t errorGroup_ = -1, errorItem_ = -1, warningGroup_ = -1, warningItem_ = -1;
    // Deques: state that an operation holds on to stays put while late registrations are appended.
    std::deque<TItemState> items_;
    std::deque<TGroupState> groups_;
    int32_t sequence_ = 0;
    // Each record is put together here, in the cache, and then copied whole into its place: a reused
    // record is not read back. Between records all zero but the last item's image index and name; used
    // under the lock.
    alignas(16) TResourceRecord stage_ = {};
    const TItemState* stageItem_ = nullptr; // whose image index and name the stage holds
    bool staging_ = false;
    TReentrantLock lock_; // taken on every operation: re-entered by the stack walker's own allocations
    // The records of every group; the manager's lock guards it. The destructor deletes the lists, which
    // free their records into it, before it ends.
    TRecordPool records_{false};
};
