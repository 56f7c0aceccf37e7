// Hooks of the VCL memory manager's routines as the VCL runtime packages and the shared memory-manager
// libraries export them. The catalogue lists one replacement per export; the host redirects the
// target's calls to them and fills the variables with the real routines. Every block is reported under
// the "VCL Memory" item, with guard bytes around it while the guard switch is on.
#pragma once

#include "runtime/HookType.h"

#include <cstdint>

// Registers, as free functions of the catalogue, the twelve memory exports of each of the seven runtime
// packages, then the three of "borlndmm.dll" and the three of "bcbmm.dll". The replacements reach the
// resource manager through Manager, which must outlive them; they record nothing until the "VCL Memory"
// item is live (VclMemoryItemId above 0).
void InstallPackageHooks(IHookManager* manager);

namespace VclPackageHooks {

// Database ids of the reporting routines, as the last registration of each gave them; -1 until then.
extern int32_t GetMemoryId;
extern int32_t ReallocMemoryId;
extern int32_t GetMemId;
extern int32_t ReallocMemId;
extern int32_t SysGetMemId;
extern int32_t SysReallocMemId;

} // namespace VclPackageHooks
