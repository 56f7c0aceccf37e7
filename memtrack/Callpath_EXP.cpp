/*
 * Hands out the engine's module interface through one shared binding, which
 * FinalizeCallpathBinding drops at unload.
 */
#include "memtrack/Callpath_EXP.h"

#include "runtime/znModuleIntf_EXP.h"

namespace {
TModuleBinding g_callpath("Callpath.dll");
}

ICallrouteModule* GetCallrouteModule()
{
    return static_cast<ICallrouteModule*>(g_callpath.Get(IID_ICallrouteModule));
}

void FinalizeCallpathBinding()
{
    g_callpath.Finalize();
}
