// A file's version as four numbers.
#pragma once

#include <cstdint>
#include <string>

// False when the file has no version information, the outputs then left as they were; otherwise the
// four parts of the file version (Major and Minor from its high dword, Release and Build from its low
// dword) and True. Raises the system error when the information is there but cannot be read.
bool GetFileVersion(
    const std::string& FileName, int32_t& Major, int32_t& Minor, int32_t& Release, int32_t& Build);
