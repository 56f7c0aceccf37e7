// Binding of the communication library znComm.dll.
#pragma once

#include "runtime/znCommIntf.h"

// The library's module interface as ICommModule (counted), made on first use; nil when znComm.dll
// gave no module interface. Raises when the library cannot be found.
ICommModule* GetCommIntf();
// Unit finalization, after unload: Unload on the proxy and drop it.
void FinalizeCommBinding();
