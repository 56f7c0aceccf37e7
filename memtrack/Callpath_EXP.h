// Binding of the function-flow engine Callpath.dll.
#pragma once

#include "memtrack/Callroute.h"

// The engine's module interface (counted), the library loaded on first use from the product folder or
// its "Extensions" folder; nil when the library gave no module interface. Raises when the library
// cannot be found or its module interface is no ICallrouteModule.
ICallrouteModule* GetCallrouteModule();
// Unit finalization, after unload: Unload on the proxy and drop it.
void FinalizeCallpathBinding();
