// Allocation loop over 100,000 live blocks of vclmm.dll (random sizes 16 to 256, a random block
// replaced each round), first with direct calls, then with GetMem and FreeMem intercepted by
// Callpath.dll and an empty handler. Prints
//   flow_engine live=<N> raw_ns=<x> thunk_ns=<y> slowdown=<y/x>
// with the time of one round (a release and an allocation).
#include "bench/BenchSupport.h"
#include "bench/IdleFlowHandler.h"
#include "memtrack/Callroute.h"
#include "tests/BesideThisProgram.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using bench::FreeMemProc;
using bench::GetMemProc;

constexpr int Live = 100000;
constexpr int Rounds = 2000000;

} // namespace

int main()
{
    HMODULE manager = LoadLibraryA(BesideThisProgram("vclmm.dll").c_str());
    HMODULE engine = LoadLibraryA(BesideThisProgram("Callpath.dll").c_str());
    if (!manager || !engine) {
        std::fprintf(stderr, "flow_engine: vclmm.dll or Callpath.dll not found\n");
        return 1;
    }
    auto getMem = reinterpret_cast<GetMemProc>(reinterpret_cast<void*>(GetProcAddress(manager, "GetMem")));
    auto freeMem = reinterpret_cast<FreeMemProc>(reinterpret_cast<void*>(GetProcAddress(manager, "FreeMem")));
    auto getModule = reinterpret_cast<HRESULT(__stdcall*)(IUnknown**)>(
        reinterpret_cast<void*>(GetProcAddress(engine, "GetModuleIntf")));

    bench::RunAllocationLoop(getMem, freeMem, Live, Rounds); // warms the heap up
    const double raw = bench::RunAllocationLoop(getMem, freeMem, Live, Rounds);

    IUnknown* unknown = nullptr;
    ICallrouteModule* module = nullptr;
    ICallroute* flow = nullptr;
    bench::TIdleFlowHandler handler;
    if (!getModule || FAILED(getModule(&unknown))
        || FAILED(unknown->QueryInterface(IID_ICallrouteModule, reinterpret_cast<void**>(&module)))
        || FAILED(module->CreateFlow(CallpathFlowVclMemory, 0, 0, 0, &flow))
        || FAILED(flow->AddHandler(&handler)) || FAILED(flow->Start())) {
        std::fprintf(stderr, "flow_engine: the engine did not start\n");
        return 1;
    }
    unknown->Release();
    const double thunk = bench::RunAllocationLoop(getMem, freeMem, Live, Rounds);

    flow->Release();
    module->FinalizeModule();
    module->Release();
    FreeLibrary(engine);
    FreeLibrary(manager);
    std::printf(
        "flow_engine live=%d raw_ns=%.1f thunk_ns=%.1f slowdown=%.2f\n", Live, raw, thunk, thunk / raw);
    return 0;
}
