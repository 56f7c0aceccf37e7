/*
 * Keeps one binding for znComm.dll; the cast matches the interface id Get queries.
 */
#include "runtime/znComm_EXP.h"

#include "runtime/znModuleIntf_EXP.h"

namespace {
TModuleBinding g_comm("znComm.dll");
}

ICommModule* GetCommIntf()
{
    return static_cast<ICommModule*>(g_comm.Get(IID_ICommModule));
}

void FinalizeCommBinding()
{
    g_comm.Finalize();
}
