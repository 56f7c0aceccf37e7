// Dump files of live resource records: a temporary "$" file whose name the host finds at offset 924 of
// the global block. Layout: record count, item index as requested, flag, then the 1024-byte records.
#pragma once

#include "runtime/HookType.h"

#include <windows.h>

#include <cstdint>
#include <string>

class TResourceDump {
public:
    // Makes the file, publishes its name and writes the header; raises when the file cannot be made.
    TResourceDump(int32_t count, bool flag, int32_t itemIdx);
    TResourceDump(const TResourceDump&) = delete;
    TResourceDump& operator=(const TResourceDump&) = delete;
    ~TResourceDump(); // closes the file; a file already made stays

    void WriteRecord(const TResourceRecord& record); // raises when the write fails
    void Close(); // flushes and closes; raises when the write fails

    const std::string& FileName() const { return fileName_; }

private:
    void Write(const void* data, size_t size);
    void Flush();

    HANDLE file_ = INVALID_HANDLE_VALUE;
    std::string fileName_;
    // Records are written in batches: a dump of every live block can hold hundreds of thousands.
    static constexpr size_t kBufferSize = 64 * 1024;
    char buffer_[kBufferSize];
    size_t used_ = 0;
};
