// The demo target's allocation loop over 100,000 live blocks of vclmm.dll (random sizes 16 to 256, a
// random block replaced each round): first untracked, then with Callpath.dll intercepting the memory
// manager and the allocation handler tracking every block under "VCL Memory", guard bytes on and stack
// traces off, once with a resource manager that only keeps the records (the engine's and the handler's
// own share) and once with the library's resource manager. Prints
//   vcl_handler_minimal_rm live=<N> raw_ns=<x> tracked_ns=<y> slowdown=<y/x>
//   vcl_handler live=<N> raw_ns=<x> tracked_ns=<y> slowdown=<y/x>
// with the time of one round (a release and an allocation).
#include "bench/BenchSupport.h"
#include "bench/vcl_handler/MinimalResourceManager.h"
#include "memtrack/AllocationFlow.h"
#include "memtrack/Callpath_EXP.h"
#include "memtrack/VCLMemoryIds.h"
#include "runtime/HookSeams.h"
#include "runtime/ResourceManager.h"
#include "runtime/WiretapSharedVars.h"
#include "tests/BesideThisProgram.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using bench::FreeMemProc;
using bench::GetMemProc;

constexpr int Live = 100000;
constexpr int Rounds = 1000000;

// Nanoseconds per round with the engine and the handler reporting to Resources; every block the loop
// frees must have been found (nothing left live, no warning).
double RunTracked(IGVResourceManager* resources, GetMemProc getMem, FreeMemProc freeMem)
{
    TSharedVarsBlock sharedVars{};
    sharedVars.FlowParameter = CallpathFlowVclMemory;
    StartAllocationFlow(sharedVars, resources);
    const double ns = bench::RunAllocationLoop(getMem, freeMem, Live, Rounds);
    CloseAllocationFlow();
    FinalizeCallpathBinding();
    return ns;
}

} // namespace

int main()
{
    HMODULE manager = LoadLibraryA(BesideThisProgram("vclmm.dll").c_str());
    if (!manager) {
        std::fprintf(stderr, "vcl_handler: vclmm.dll not found\n");
        return 1;
    }
    auto getMem = reinterpret_cast<GetMemProc>(reinterpret_cast<void*>(GetProcAddress(manager, "GetMem")));
    auto freeMem = reinterpret_cast<FreeMemProc>(reinterpret_cast<void*>(GetProcAddress(manager, "FreeMem")));

    bench::RunAllocationLoop(getMem, freeMem, Live, Rounds); // warms the heap up
    const double raw = bench::RunAllocationLoop(getMem, freeMem, Live, Rounds);

    try {
        GlobalVars = new TGlobalVars;
        GlobalVars->GetBlock()->CheckBounds = 1;
        GlobalVars->GetBlock()->PublishCounters = 0;
        VclMemoryGroupId = 2;
        VclMemoryItemId = 2;

        // The engine and the handler alone: a resource manager that only keeps the records.
        TMinimalResourceManager minimal(18); // room for the live blocks at a load below one half
        const double handler = RunTracked(&minimal, getMem, freeMem);
        if (minimal.Count != 0 || minimal.Problems != 0) {
            std::fprintf(
                stderr, "vcl_handler: %d blocks and %d problems left\n", minimal.Count, minimal.Problems);
            return 1;
        }
        std::printf("vcl_handler_minimal_rm live=%d raw_ns=%.1f tracked_ns=%.1f slowdown=%.2f\n", Live, raw,
            handler, handler / raw);

        bench::TBenchCatalog catalog;
        TGVResourceManager* resources = TGVResourceManager::Create(nullptr); // stack traces off
        resources->Initialize(&catalog);
        const double tracked = RunTracked(resources, getMem, freeMem);
        resources->Release();
        std::printf("vcl_handler live=%d raw_ns=%.1f tracked_ns=%.1f slowdown=%.2f\n", Live, raw, tracked,
            tracked / raw);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vcl_handler: %s\n", e.what());
        return 1;
    }
    return 0;
}
