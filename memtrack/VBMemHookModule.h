// Hooks of the Visual Basic 6 runtime ("msvbvm60.dll"): the arrays, objects and strings it creates for
// the target are recorded under the "VB Memory" item and removed when the runtime releases them. The
// catalogue lists the seven replacements as item functions; the host redirects the target's calls to
// them and fills the variables with the real routines. These blocks carry no guard bytes.
#pragma once

#include "runtime/HookType.h"

#include <cstdint>

// Registers the replacements of "__vbaRedim", "__vbaAryDestruct", "__vbaFreeObj", "__vbaStrCopy",
// "__vbaFreeStr", "__vbaStrMove" and "__vbaNew", in this order, as item functions of ItemId; they report
// to GroupId through Manager, which must outlive them.
void InstallVbHooks(IHookManager* manager, int32_t groupId, int32_t itemId);

// Unload: removes every record of the group that has no owner, with everything those records own; the
// replacements record nothing from then on. Nothing when the hooks were not installed.
void UninstallVbHooks();
