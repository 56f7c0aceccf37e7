/*
 * Creates or opens a named mapping, maps a view of it and releases both again.
 */
#include "runtime/sharedmemory.h"

#include "runtime/Errors.h"
#include "runtime/SecurityUtils.h"

TMMFile::~TMMFile()
{
    CloseMapping();
}

void TMMFile::OpenMapping(const std::string& Name, uint32_t Size)
{
    CloseMapping();
    FName = Name;
    FHandle = CreateFileMappingA(
        INVALID_HANDLE_VALUE, GetSecurityAttributes(), PAGE_READWRITE, 0, Size, Name.c_str());
    if (!FHandle)
        throw Exception("Could not create memory mapped file " + Name);
    FView = MapViewOfFile(FHandle, FILE_MAP_ALL_ACCESS, 0, 0, Size);
    if (!FView) {
        // The destructor does not run when a derived constructor fails before its base is built,
        // but here the handle is dropped at once, so a caught failure leaves the object closed.
        CloseHandle(FHandle);
        FHandle = nullptr;
        throw Exception("Could not Map View of memory mapped file " + Name);
    }
    FViewSize = static_cast<int32_t>(Size);
}

void TMMFile::CloseMapping()
{
    if (FView)
        UnmapViewOfFile(FView);
    if (FHandle)
        CloseHandle(FHandle);
    // Cleared fields make a repeated close harmless, as when ~TModulesFileNames closes before the
    // base destructor.
    FView = nullptr;
    FHandle = nullptr;
    FViewSize = 0;
}
