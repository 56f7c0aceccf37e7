/*
 * Writes a dump of resource records to a temporary file through a 64 KiB buffer. The constructor
 * makes the file, publishes its name and buffers the header; each record then passes through Write
 * into the buffer, and Flush empties that to disk. A caller must end with Close, since the
 * destructor only closes the handle and writes nothing that is still buffered.
 */
#include "runtime/ResManager.h"

#include "runtime/Errors.h"
#include "runtime/WiretapSharedVars.h"

#include <cstring>

#pragma pack(push, 1)
struct TDumpHeader {
    int32_t Count;
    int32_t ItemIdx;
    int32_t Flag;
};
#pragma pack(pop)
static_assert(offsetof(TDumpHeader, Count) == 0);
static_assert(offsetof(TDumpHeader, ItemIdx) == 4);
static_assert(offsetof(TDumpHeader, Flag) == 8);
static_assert(sizeof(TDumpHeader) == 12);

TResourceDump::TResourceDump(int32_t count, bool flag, int32_t itemIdx)
{
    char folder[256];
    DWORD n = GetTempPathA(sizeof(folder), folder);
    // GetTempPathA returns 0 on failure and the size it needs when the buffer is too small.
    if (n == 0 || n >= sizeof(folder))
        throw Exception("Could not find the temporary folder for a resource dump");
    char name[MAX_PATH];
    if (GetTempFileNameA(folder, "$", 0, name) == 0)
        throw Exception(std::string("Could not create a resource dump file in ") + folder);
    fileName_ = name;
    // The host reads the name from the global block; the file is made under the name as it stands
    // there, so that the two cannot differ. Once the block is released at unload nobody reads it.
    if (TGlobalVars* globals = GlobalVars) {
        globals->SetSharedPath(fileName_);
        fileName_ = globals->GetSharedPath();
    }
    file_ = CreateFileA(fileName_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE)
        throw Exception("Could not create resource dump file " + fileName_);
    TDumpHeader header{count, itemIdx, flag ? 1 : 0};
    Write(&header, sizeof(header));
}

TResourceDump::~TResourceDump()
{
    if (file_ != INVALID_HANDLE_VALUE)
        CloseHandle(file_);
}

void TResourceDump::WriteRecord(const TResourceRecord& record)
{
    Write(&record, sizeof(record));
}

void TResourceDump::Write(const void* data, size_t size)
{
    // Header and 63 records fill 64,524 bytes; the 64th would reach 65,548, past 65,536, so the
    // buffer is emptied first. One piece must not exceed the buffer.
    if (used_ + size > kBufferSize)
        Flush();
    memcpy(buffer_ + used_, data, size);
    used_ += size;
}

void TResourceDump::Flush()
{
    DWORD written = 0;
    if (used_ != 0 && (!WriteFile(file_, buffer_, used_, &written, nullptr) || written != used_))
        throw Exception("Could not write resource dump file " + fileName_);
    used_ = 0;
}

void TResourceDump::Close()
{
    // If Flush raises, file_ is still set and the destructor closes it.
    Flush();
    CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
}
