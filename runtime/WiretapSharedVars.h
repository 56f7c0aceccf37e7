// The global settings block, the per-item counter blocks and the file-names block shared with the
// host, and the unit globals that hold them.
#pragma once

#include "runtime/FunctionProfileSharedVars.h"
#include "runtime/Lists.h"
#include "runtime/ShortString.h"
#include "runtime/sharedmemory.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#pragma pack(push, 1)
// A module that links the debug C runtime statically, as the host names it.
struct TCrtModuleRecord {
    ShortString<67> ModuleName;
    int32_t CrtSetAllocHookOffset; // address of the module's _CrtSetAllocHook relative to its base
    int32_t Reserved;
};
static_assert(offsetof(TCrtModuleRecord, ModuleName) == 0);
static_assert(offsetof(TCrtModuleRecord, CrtSetAllocHookOffset) == 68);
static_assert(offsetof(TCrtModuleRecord, Reserved) == 72);
static_assert(sizeof(TCrtModuleRecord) == 76);

// The part of "MEMTRACK_GLOBVARS" that the library maps: one page.
struct TGlobalVarsBlock {
    static constexpr int kMaxModuleRecords = 8; // the records that fit before SharedPath
    static constexpr int kMaxExtensionNames = 10; // the names that fit in the page

    uint8_t Unused0[4];
    uint8_t CheckBounds;
    uint8_t Unused5[3];
    int32_t SmartStackWalking;
    uint8_t Unused12[4];
    ShortString<255> RemoteModuleName;
    int32_t ReplacedProcAddress;
    uint8_t Unused276[4];
    int32_t RemoteHookProc;
    uint8_t Unused284[4];
    int32_t TranslateParams;
    uint8_t AuxOption;
    uint8_t ReportErrors;
    uint8_t ReportWarnings;
    uint8_t PublishCounters;
    uint8_t Unused296[6];
    uint8_t MemoryTracking;
    uint8_t Unused303[9];
    int32_t ModuleRecordCount;
    TCrtModuleRecord ModuleRecords[kMaxModuleRecords];
    ShortString<255> SharedPath;
    uint8_t Unused1180[256];
    int32_t ExtensionCount;
    ShortString<255> ExtensionNames[kMaxExtensionNames];
    uint8_t Unused4000[96];
};
static_assert(offsetof(TGlobalVarsBlock, CheckBounds) == 4);
static_assert(offsetof(TGlobalVarsBlock, SmartStackWalking) == 8);
static_assert(offsetof(TGlobalVarsBlock, RemoteModuleName) == 16);
static_assert(offsetof(TGlobalVarsBlock, ReplacedProcAddress) == 272);
static_assert(offsetof(TGlobalVarsBlock, RemoteHookProc) == 280);
static_assert(offsetof(TGlobalVarsBlock, TranslateParams) == 288);
static_assert(offsetof(TGlobalVarsBlock, AuxOption) == 292);
static_assert(offsetof(TGlobalVarsBlock, ReportErrors) == 293);
static_assert(offsetof(TGlobalVarsBlock, ReportWarnings) == 294);
static_assert(offsetof(TGlobalVarsBlock, PublishCounters) == 295);
static_assert(offsetof(TGlobalVarsBlock, MemoryTracking) == 302);
static_assert(offsetof(TGlobalVarsBlock, ModuleRecordCount) == 312);
static_assert(offsetof(TGlobalVarsBlock, ModuleRecords) == 316);
static_assert(offsetof(TGlobalVarsBlock, SharedPath) == 924);
static_assert(offsetof(TGlobalVarsBlock, ExtensionCount) == 1436);
static_assert(offsetof(TGlobalVarsBlock, ExtensionNames) == 1440);
static_assert(offsetof(TGlobalVarsBlock, ExtensionNames[9]) + sizeof(ShortString<255>) == 4000);
static_assert(sizeof(TGlobalVarsBlock) == 4096);

// An item's counters: the first 276 bytes of its counter block.
struct TCounterRecord {
    int32_t ImageIndex;
    ShortString<255> Name;
    int32_t Count;
    int32_t PeakCount;
    int32_t Size;
    int32_t PeakSize;
};
static_assert(offsetof(TCounterRecord, ImageIndex) == 0);
static_assert(offsetof(TCounterRecord, Name) == 4);
static_assert(offsetof(TCounterRecord, Count) == 260);
static_assert(offsetof(TCounterRecord, PeakCount) == 264);
static_assert(offsetof(TCounterRecord, Size) == 268);
static_assert(offsetof(TCounterRecord, PeakSize) == 272);
static_assert(sizeof(TCounterRecord) == 276);

// "KESTR_TRACK_RES_" + item id. The limit fields belong to the host (or an extension); the library
// writes only the counters and the limit-reached bit.
struct TSharedResourceBlock {
    static constexpr int32_t kLimitReached = 1;

    TCounterRecord Counters;
    int32_t Flags;
    int32_t Limit; // 0: none
    uint8_t LimitCheck; // non-zero: on
    uint8_t Unused285[3];
};
static_assert(offsetof(TSharedResourceBlock, Counters) == 0);
static_assert(offsetof(TSharedResourceBlock, Flags) == 276);
static_assert(offsetof(TSharedResourceBlock, Limit) == 280);
static_assert(offsetof(TSharedResourceBlock, LimitCheck) == 284);
static_assert(sizeof(TSharedResourceBlock) == 288);
#pragma pack(pop)

// "MEMTRACK_GLOBVARS", written by the host before the library loads. Counts the host writes are
// clamped to what the mapped page holds, so a bad count never sends a reader past the view.
class TGlobalVars : public TMMFile {
public:
    static constexpr const char* Name = "MEMTRACK_GLOBVARS";
    static constexpr uint32_t Size = 4; // the view is still one whole page

    TGlobalVars();

    TGlobalVarsBlock* GetBlock() const { return static_cast<TGlobalVarsBlock*>(GetMemory()); }

    bool GetCheckBounds() const;
    int32_t GetSmartStackWalking() const;
    std::string GetRemoteModuleName() const;
    // The host writes its answer while the library waits for it: read afresh at every call.
    void* GetReplacedProcAddress() const;
    void SetReplacedProcAddress(void* Address);
    void SetRemoteHookProc(void* Address);
    int32_t GetTranslateParams() const;
    uint8_t GetAuxOption() const;
    bool GetReportErrors() const;
    bool GetReportWarnings() const;
    bool GetPublishCounters() const;
    bool GetMemoryTracking() const;
    // 0 to kMaxModuleRecords.
    int32_t GetModuleRecordCount() const;
    // A copy of record Index; a zeroed record when Index is outside 0 to GetModuleRecordCount() - 1.
    TCrtModuleRecord GetModuleRecord(int32_t Index) const;
    std::string GetSharedPath() const;
    // Cut to 255 characters.
    void SetSharedPath(std::string_view Path);
    // 0 to kMaxExtensionNames.
    int32_t GetExtensionCount() const;
    // Empty when Index is outside 0 to GetExtensionCount() - 1.
    std::string GetExtensionName(int32_t Index) const;
};

// The counter block of one catalogue item.
class TSharedResource : public TMMFile {
public:
    static constexpr uint32_t Size = sizeof(TSharedResourceBlock);

    explicit TSharedResource(int32_t Id);

    // "KESTR_TRACK_RES_" + the decimal id, a leading "-" written as "_".
    static std::string BlockName(int32_t Id);
    TSharedResourceBlock* GetBlock() const { return static_cast<TSharedResourceBlock*>(GetMemory()); }

    void GetInfo(TCounterRecord& Record) const;
    // Writes the counters and keeps the limit-reached bit in step with them while a limit is set and
    // checked; the flags, limit and limit-check fields never come from Record.
    void SetInfo(const TCounterRecord& Record);
    // The flags field, followed by the limit and the limit check.
    int32_t* GetFlagsPtr() const { return &GetBlock()->Flags; }
};

// "MEMTRACK_FILENAMES_" and its mutex. The library creates and frees them and uses nothing in them.
class TModulesFileNames : public TMMFile {
public:
    static constexpr const char* Name = "MEMTRACK_FILENAMES_";
    static constexpr const char* MutexName = "MEMTRACK_MODULESFILENAMES";
    static constexpr uint32_t Size = 4 + 4301 * 256;

    TModulesFileNames();
    ~TModulesFileNames() override;

    HANDLE GetMutex() const { return FMutex; }
    TIntegerList* GetList() const { return FList.get(); }
    int32_t GetIndex() const { return FIndex; }
    void* GetData() const { return FData; }

private:
    HANDLE FMutex = nullptr;
    std::unique_ptr<TIntegerList> FList;
    int32_t FIndex = -1;
    void* FData = nullptr;
};
static_assert(TModulesFileNames::Size == 1101060);

// Counter blocks by item id (item ids are dense from 0).
using TSharedResources = std::vector<std::unique_ptr<TSharedResource>>;

extern TSharedVariables* SharedVars;
extern TGlobalVars* GlobalVars;
extern TSharedResources* SharedResources;
extern TModulesFileNames* ModulesFileNames;

// Opens the global block, creates the empty list of counter blocks and the file-names block. Raises when
// a block cannot be opened; what was made before stays set for FreeGlobals.
void CreateGlobals();
// Frees the counter blocks, their list, the global block and the file-names block, clearing each global.
void FreeGlobals();
