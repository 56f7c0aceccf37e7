// Heap blocks of the C++Builder runtime library DLLs. The catalogue gets one replacement routine per
// memory export of every runtime DLL name, with the variable that is to receive the real routine; the
// host redirects the target's calls and fills the variables. Each replacement calls the real routine and
// reports to the resource manager under "BCB RTL Memory", with guard bytes around the block while the
// guard switch is on.
#pragma once

#include "runtime/HookType.h"

#include <cstdint>

// The runtime DLL names: multi-thread and single-thread build of each library.
inline constexpr int kBcbLibraryCount = 11;
extern const char* const BcbMultiThreadLibraries[kBcbLibraryCount];
extern const char* const BcbSingleThreadLibraries[kBcbLibraryCount];

// The memory exports of every runtime DLL, in registration order.
enum TBcbExport : int32_t {
    beMalloc,
    beCalloc,
    beFree,
    beRealloc,
    beExpand,
    beMsize,
    beDelete,
    beDeleteArray,
    beNew,
    beNewArray,
    beNewWhere,
    beNewArrayWhere,
    beExportCount,
};

// Database ids of the reporting exports, as the catalogue answered their registration (the last
// registration of a row wins); -1 when the signature database does not know the function.
extern int32_t BcbFunctionIds[beExportCount];

// Registers, for each multi-thread name and then each single-thread name, the 12 exports, each library
// with replacements and real-routine variables of its own; the replacements report under GroupId and
// ItemId.
void InstallBcbHooks(IHookManager* manager, int32_t groupId, int32_t itemId);
