// Redirecting a routine's entry to the engine: the entry decoder, the code arena and the patch table.
#pragma once

#include "memtrack/Callroute.h"

#include <cstdint>

namespace callpath {

// Bytes of whole instructions at Entry that cover at least the 5 bytes of a jump and can run from
// another address (rel32 calls and jumps are moved); 0 when they cannot.
uint32_t DisplacedLength(const uint8_t* Entry);

// The engine's export CallpathInterceptRoutines, also used for the flow parameter's routine sets.
HRESULT InterceptRoutines(HMODULE Module, const TCallpathRoutine* Routines, int32_t Count);

// Intercepts the VCL memory routines in every loaded module that is a VCL memory manager.
HRESULT InterceptVclMemoryManagers();

// Gives every intercepted routine its entry back and frees the code made for it (engine unload).
void RestoreRoutines();

} // namespace callpath
