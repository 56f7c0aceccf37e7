// Binding of the stack-walk library znstackw.dll: twelve entries looked up by name, four of them used.
#pragma once

#include "runtime/HookType.h"

#include <cstdint>

// Each wrapper loads the library and looks up its entries when its own entry is not known yet, then
// calls it. They raise when the library cannot be found or the entry is missing.
void SetMaxStackTrace(int32_t depth);
void SetSmartStackWalking(int32_t value);
void InProcessWalkStackNoFramesUseSharedMem(void* frame, int32_t* count, TStackEntry* entries);
void InProcessWalkStackWithStackFramesUseSharedMem(void* frame, int32_t* count, TStackEntry* entries);

// Makes the two walkers above the resource manager's stack walkers (StackWalkers() of HookSeams.h).
// The installed walkers never raise: a walk that cannot run records no entries.
void InstallStackWalkers();

// Unit finalization: forgets the entries and frees the library.
void FinalizeStackWalkBinding();
