// The per-process block "FunctionSharedVars" + process id, which the host writes before the library
// loads.
#pragma once

#include "runtime/ShortString.h"
#include "runtime/sharedmemory.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The longest product folder the library takes from the block.
constexpr unsigned kMaxProductPath = 260;

#pragma pack(push, 1)
struct TSharedVarsBlock {
    uint8_t Unused0[8];
    int32_t FlowParameter; // parameter of the function-flow object
    int32_t FlowModuleValue1; // written by start-up: the flow module's first value
    int32_t FlowModuleValue2; // written by start-up: the flow module's second value
    int32_t ChannelId; // first 32-bit field of the host channel's GUID
    uint8_t Unused24[8];
    uint8_t StackTraces; // non-zero: records carry call stacks
    uint8_t Unused33;
    uint8_t FrameStackWalk; // non-zero: the frame-based stack walker
    uint8_t Unused35;
    int32_t MaxStackDepth;
    uint8_t Unused40[272];
    int32_t CatalogItemCount; // written by start-up
    ShortString<255> CatalogFileName;
    uint8_t Unused572[265];
    char ProductPath[263]; // NUL-terminated as the host writes it; read as at most 260 characters
};
#pragma pack(pop)

static_assert(offsetof(TSharedVarsBlock, FlowParameter) == 8);
static_assert(offsetof(TSharedVarsBlock, FlowModuleValue1) == 12);
static_assert(offsetof(TSharedVarsBlock, FlowModuleValue2) == 16);
static_assert(offsetof(TSharedVarsBlock, ChannelId) == 20);
static_assert(offsetof(TSharedVarsBlock, StackTraces) == 32);
static_assert(offsetof(TSharedVarsBlock, FrameStackWalk) == 34);
static_assert(offsetof(TSharedVarsBlock, MaxStackDepth) == 36);
static_assert(offsetof(TSharedVarsBlock, CatalogItemCount) == 312);
static_assert(offsetof(TSharedVarsBlock, CatalogFileName) == 316);
static_assert(offsetof(TSharedVarsBlock, ProductPath) == 837);
static_assert(sizeof(TSharedVarsBlock) == 1100);

class TSharedVariables : public TMMFile {
public:
    static constexpr uint32_t Size = sizeof(TSharedVarsBlock);

    // Opens (or creates zero-filled) "FunctionSharedVars" + the decimal ProcessId.
    explicit TSharedVariables(DWORD ProcessId);

    static std::string BlockName(DWORD ProcessId);
    TSharedVarsBlock* GetBlock() const { return static_cast<TSharedVarsBlock*>(GetMemory()); }
    // The product folder: the text at ProductPath up to its NUL, and never more than kMaxProductPath
    // characters, also when the host left no NUL.
    std::string GetProductPath() const;
};
