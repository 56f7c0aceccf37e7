/*
 * Opens the host's per-process block by its name and copies the product folder out of it, within
 * the field's limit.
 */
#include "runtime/FunctionProfileSharedVars.h"

#include <cstring>

TSharedVariables::TSharedVariables(DWORD ProcessId)
{
    OpenMapping(BlockName(ProcessId), Size);
}

std::string TSharedVariables::BlockName(DWORD ProcessId)
{
    // Process 1234 gives "FunctionSharedVars1234".
    return "FunctionSharedVars" + std::to_string(ProcessId);
}

std::string TSharedVariables::GetProductPath() const
{
    const char* text = GetBlock()->ProductPath;
    const void* end = std::memchr(text, 0, kMaxProductPath);
    return std::string(text, end ? static_cast<const char*>(end) - text : kMaxProductPath);
}
