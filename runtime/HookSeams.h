// Seams between the hook runtime and what it consults: the API signature database, the catalogue as the
// resource manager sees it, and the stack walker. Each can be replaced, so the catalogue and the resource
// manager can be tested before and without the database and the companion libraries.
#pragma once

#include <cstdint>
#include <string>

struct IGVWinAPIDatabase;
struct TStackEntry;

// What the catalogue and the resource manager need of the API signature database. Until a database is
// installed the answers are "none": id -1, no names, nil interface.
class TWinAPIDatabaseSeam {
public:
    virtual ~TWinAPIDatabaseSeam() = default;
    // Id of the Functions row for (function, library), -1 when none.
    virtual int32_t GetWinAPIFunctionID(const std::string& funcName, const std::string& libName) = 0;
    // Function and library names of a Functions row; raises when the lookup fails.
    virtual void GetFunctionNames(int32_t funcId, std::string& funcName, std::string& libName) = 0;
    // The process-wide database interface as a counted reference, or nil.
    virtual IGVWinAPIDatabase* GetWinAPIDatabase() = 0;
    // Prepares the database for call checks and for names; raises on failure.
    virtual void PrepareForCheckAndNames() = 0;
};

// The installed database, or nil while there is none (callers then answer -1, empty names, nil).
TWinAPIDatabaseSeam* WinAPIDatabaseSeam();
void SetWinAPIDatabaseSeam(TWinAPIDatabaseSeam* seam);

// The catalogue as the resource manager reads it: item and group counts, names, flags and images, and the
// names of catalogued functions for dumps. The hook manager implements it.
class TResourceCatalog {
public:
    virtual ~TResourceCatalog() = default;
    virtual int32_t GetItemCount() = 0;
    virtual int32_t GetGroupCount() = 0;
    // False when the item does not exist.
    virtual bool GetItemInfo(int32_t itemId, std::string& name, int32_t& imageIndex) = 0;
    // 0 for item 0, the item's group id, -1 when unknown.
    virtual int32_t GetItemGroupId(int32_t itemId) = 0;
    virtual bool GetGroupInfo(int32_t groupId, std::string& name, int32_t& flags) = 0;
    // Names of the item function with that database id: its function name and the file name of its
    // item's hook library. False when the catalogue has no item function with that id.
    virtual bool FindItemFunctionNames(int32_t funcId, std::string& funcName, std::string& libName) = 0;
    // Ids of the built-in "Errors" / "Warnings" groups and "Error" / "Warning" items.
    virtual int32_t ErrorGroupId() = 0;
    virtual int32_t ErrorItemId() = 0;
    virtual int32_t WarningGroupId() = 0;
    virtual int32_t WarningItemId() = 0;
};

// Stack walker: fills a resource record's entry count and entries starting at Frame, writing at most
// kMaxStackEntries pairs. The default walkers are those of the stack-walk companion library.
using TStackWalkProc = void(__stdcall*)(void* frame, int32_t* count, TStackEntry* entries);
struct TStackWalkers {
    TStackWalkProc NoFrames = nullptr;
    TStackWalkProc WithFrames = nullptr;
};
TStackWalkers& StackWalkers();
