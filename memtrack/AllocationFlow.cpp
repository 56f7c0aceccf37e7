/*
 * Starts and stops the function flow through the global CallpathWrapper, which is set before the
 * later checks can throw, so closing also cleans up a start that stopped halfway.
 */
#include "memtrack/AllocationFlow.h"

#include "memtrack/MemoryUsageMonitor.h"
#include "memtrack/UCallpathWrapper.h"
#include "runtime/Errors.h"
#include "runtime/znModuleIntf_EXP.h"

void StartAllocationFlow(TSharedVarsBlock& sharedVars, IGVResourceManager* resourceManager)
{
    CallpathWrapper = TCallpathWrapper::Create(sharedVars.FlowParameter, 0, 0);
    ICallrouteModule* module = CallpathWrapper->Module();
    ICallroute* flow = CallpathWrapper->Flow();
    if (!module || !flow)
        throw Exception("Callpath.dll provides no function flow");
    int32_t value = 0;
    CheckSafecall(module->GetVersion(&value));
    sharedVars.FlowModuleValue1 = value;
    CheckSafecall(module->GetKnownFlowParams(&value));
    sharedVars.FlowModuleValue2 = value;

    if (!resourceManager)
        throw Exception("No resource manager for the allocation handler");
    auto* handler = new TMemFunctionHandler(resourceManager);
    // The result is held back until after Release, so a failed add still drops the creation
    // reference before the exception.
    const HRESULT added = flow->AddHandler(handler);
    handler->Release(); // the flow holds its own reference
    CheckSafecall(added);
    // Started last, once the handler is in place.
    CheckSafecall(flow->Start());
}

void CloseAllocationFlow()
{
    TCallpathWrapper* wrapper = CallpathWrapper;
    if (!wrapper)
        return;
    // Cleared before Close can throw, so a repeated call finds null and cannot release the wrapper
    // twice.
    CallpathWrapper = nullptr;
    try {
        wrapper->Close();
    } catch (...) {
        wrapper->Release();
        throw;
    }
    wrapper->Release();
}
