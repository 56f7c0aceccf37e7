// Named shared memory backed by the paging file: the base of every block the library exchanges with
// the host.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

static_assert(sizeof(void*) == 4, "the shared blocks hold 32-bit addresses");

class TMMFile {
public:
    TMMFile() = default;
    virtual ~TMMFile();
    TMMFile(const TMMFile&) = delete;
    TMMFile& operator=(const TMMFile&) = delete;

    // Creates the mapping Name with Size bytes (zero-filled) or opens it when it exists already, as
    // large as whoever made it first made it, and maps Size bytes of it from the start; the system maps
    // whole 4096-byte pages. Raises when the mapping cannot be created or opened, or the view fails.
    void OpenMapping(const std::string& Name, uint32_t Size);
    // Unmaps the view and closes the mapping; the destructor runs it too.
    void CloseMapping();

    HANDLE GetHandle() const { return FHandle; }
    void* GetMemory() const { return FView; }
    // The size asked of OpenMapping, 0 until a view exists.
    int32_t GetViewSize() const { return FViewSize; }
    const std::string& GetName() const { return FName; }

protected:
    HANDLE FHandle = nullptr;
    void* FView = nullptr;
    int32_t FViewSize = 0;
    std::string FName;
};
