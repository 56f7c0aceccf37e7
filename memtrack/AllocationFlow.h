// The library's function-flow set-up: start-up runs the flow with the allocation handler, unload
// closes it.
#pragma once

#include "runtime/FunctionProfileSharedVars.h"
#include "runtime/HookType.h"

// Start-up steps 11 to 13: CallpathWrapper := a wrapper whose flow is made with the flow parameter at
// offset 8 of the per-process block; the engine's version (module slot 10) and the flow parameter bits
// it knows (slot 13) go to offsets 12 and 16 of the block for the host; the allocation handler,
// reporting to ResourceManager (the hook manager's; the handler takes its own reference), is added to
// the flow and the flow started. Raises when the engine cannot be loaded, gives no module interface,
// or one of its calls fails; the wrapper made by then stays in CallpathWrapper for unload.
void StartAllocationFlow(TSharedVarsBlock& sharedVars, IGVResourceManager* resourceManager);

// Unload: closes and releases CallpathWrapper, then clears it; nothing when there is none. Raises when a
// module call fails (the wrapper is released and cleared all the same).
void CloseAllocationFlow();
