/*
 * Gives typed access to the named memory blocks shared with the host. Each class opens its mapping
 * in its constructor, and its accessors then work directly on the mapped view, so a value the host
 * changes shows at the next call. Scalar settings pass through the volatile helpers, while strings
 * and records are handed over as copies. CreateGlobals has to succeed before the accessors are
 * reached through the globals, and FreeGlobals undoes it.
 */
#include "runtime/WiretapSharedVars.h"

#include <algorithm>
#include <cstring>

// Made by SetProductPathVariable, not by CreateGlobals; FreeGlobals leaves it alone.
TSharedVariables* SharedVars = nullptr;
TGlobalVars* GlobalVars = nullptr;
TSharedResources* SharedResources = nullptr;
TModulesFileNames* ModulesFileNames = nullptr;

namespace {

// The host writes these fields while the library runs: every read goes to the block.
template <typename T> T ReadShared(const T& field)
{
    // The volatile access stops the compiler from reusing a value it loaded earlier, which matters
    // when a caller polls a field in a loop.
    return *static_cast<const volatile T*>(&field);
}

template <typename T> void WriteShared(T& field, T value)
{
    *static_cast<volatile T*>(&field) = value;
}

int32_t ClampCount(int32_t count, int32_t max)
{
    // With a maximum of 8, a count of 20 becomes 8 and a count of -3 becomes 0.
    return std::clamp(count, 0, max);
}

} // namespace

TGlobalVars::TGlobalVars()
{
    // Only 4 bytes are requested, yet the accessors reach offsets up to 4095; this relies on the
    // view covering a whole page.
    OpenMapping(Name, Size);
}

bool TGlobalVars::GetCheckBounds() const
{
    return ReadShared(GetBlock()->CheckBounds) != 0;
}

int32_t TGlobalVars::GetSmartStackWalking() const
{
    return ReadShared(GetBlock()->SmartStackWalking);
}

std::string TGlobalVars::GetRemoteModuleName() const
{
    return GetBlock()->RemoteModuleName.Get();
}

void* TGlobalVars::GetReplacedProcAddress() const
{
    return reinterpret_cast<void*>(ReadShared(GetBlock()->ReplacedProcAddress));
}

void TGlobalVars::SetReplacedProcAddress(void* Address)
{
    // The field is 32 bits wide; the pointer-size assertion in sharedmemory.h ensures that the
    // cast drops no address bits.
    WriteShared(GetBlock()->ReplacedProcAddress, static_cast<int32_t>(reinterpret_cast<uintptr_t>(Address)));
}

void TGlobalVars::SetRemoteHookProc(void* Address)
{
    WriteShared(GetBlock()->RemoteHookProc, static_cast<int32_t>(reinterpret_cast<uintptr_t>(Address)));
}

int32_t TGlobalVars::GetTranslateParams() const
{
    return ReadShared(GetBlock()->TranslateParams);
}

uint8_t TGlobalVars::GetAuxOption() const
{
    return ReadShared(GetBlock()->AuxOption);
}

bool TGlobalVars::GetReportErrors() const
{
    return ReadShared(GetBlock()->ReportErrors) != 0;
}

bool TGlobalVars::GetReportWarnings() const
{
    return ReadShared(GetBlock()->ReportWarnings) != 0;
}

bool TGlobalVars::GetPublishCounters() const
{
    return ReadShared(GetBlock()->PublishCounters) != 0;
}

bool TGlobalVars::GetMemoryTracking() const
{
    return ReadShared(GetBlock()->MemoryTracking) != 0;
}

int32_t TGlobalVars::GetModuleRecordCount() const
{
    return ClampCount(ReadShared(GetBlock()->ModuleRecordCount), TGlobalVarsBlock::kMaxModuleRecords);
}

TCrtModuleRecord TGlobalVars::GetModuleRecord(int32_t Index) const
{
    TCrtModuleRecord record{};
    // The test uses the clamped count, so index 8 is refused even when the host wrote 20.
    if (Index >= 0 && Index < GetModuleRecordCount())
        std::memcpy(&record, &GetBlock()->ModuleRecords[Index], sizeof(record));
    return record;
}

std::string TGlobalVars::GetSharedPath() const
{
    return GetBlock()->SharedPath.Get();
}

void TGlobalVars::SetSharedPath(std::string_view Path)
{
    GetBlock()->SharedPath.Set(Path);
}

int32_t TGlobalVars::GetExtensionCount() const
{
    return ClampCount(ReadShared(GetBlock()->ExtensionCount), TGlobalVarsBlock::kMaxExtensionNames);
}

std::string TGlobalVars::GetExtensionName(int32_t Index) const
{
    if (Index < 0 || Index >= GetExtensionCount())
        return {};
    return GetBlock()->ExtensionNames[Index].Get();
}

TSharedResource::TSharedResource(int32_t Id)
{
    OpenMapping(BlockName(Id), Size);
}

std::string TSharedResource::BlockName(int32_t Id)
{
    std::string id = std::to_string(Id);
    // Id 7 gives "KESTR_TRACK_RES_7" and id -7 gives "KESTR_TRACK_RES__7".
    if (id[0] == '-')
        id[0] = '_';
    return "KESTR_TRACK_RES_" + id;
}

void TSharedResource::GetInfo(TCounterRecord& Record) const
{
    std::memcpy(&Record, &GetBlock()->Counters, sizeof(Record));
}

void TSharedResource::SetInfo(const TCounterRecord& Record)
{
    TSharedResourceBlock* block = GetBlock();
    int32_t limit = ReadShared(block->Limit);
    // With a limit of 100, a count of 100 sets the bit and 99 clears it again. Flags are written
    // only when that state changes, and their other bits are kept. With the check off or a limit
    // of 0, the bit stays as it was.
    if (ReadShared(block->LimitCheck) != 0 && limit != 0) {
        int32_t flags = ReadShared(block->Flags);
        bool reached = (flags & TSharedResourceBlock::kLimitReached) != 0;
        if (!reached && Record.Count >= limit)
            WriteShared(block->Flags, flags | TSharedResourceBlock::kLimitReached);
        else if (reached && Record.Count < limit)
            WriteShared(block->Flags, flags & ~TSharedResourceBlock::kLimitReached);
    }
    std::memcpy(&block->Counters, &Record, sizeof(Record));
}

TModulesFileNames::TModulesFileNames()
{
    OpenMapping(Name, Size);
    // The data pointer skips the first 4 bytes, leaving 4301 * 256 bytes behind it.
    FData = static_cast<char*>(GetMemory()) + 4;
    FList = std::make_unique<TIntegerList>();
    // Last: nothing after it can raise, so a failing constructor never leaves the mutex open.
    FMutex = CreateMutexA(nullptr, FALSE, MutexName);
}

TModulesFileNames::~TModulesFileNames()
{
    FList.reset();
    if (FMutex)
        CloseHandle(FMutex);
    CloseMapping();
}

void CreateGlobals()
{
    // Expects the three globals to be null, because old pointers are overwritten without being
    // freed.
    GlobalVars = new TGlobalVars();
    SharedResources = new TSharedResources();
    ModulesFileNames = new TModulesFileNames();
}

void FreeGlobals()
{
    // Each global is cleared before its object is deleted, so code testing the pointer during
    // destruction finds null. A second call does nothing.
    if (TSharedResources* resources = SharedResources) {
        SharedResources = nullptr;
        delete resources;
    }
    if (TGlobalVars* globals = GlobalVars) {
        GlobalVars = nullptr;
        delete globals;
    }
    if (TModulesFileNames* names = ModulesFileNames) {
        ModulesFileNames = nullptr;
        delete names;
    }
}
