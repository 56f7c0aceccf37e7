// The demo target's allocation loop over 100,000 live blocks of vclmm.dll (random sizes 16 to 256, a
// random block replaced each round): untracked, then with Callpath.dll intercepting the memory manager,
// layer by layer: the engine with a handler that does nothing, the allocation handler with a resource
// manager that keeps nothing, with one that only keeps the records, and with the library's resource
// manager ("VCL Memory", guard bytes on, stack traces off). Prints, with the time of one round (a
// release and an allocation),
//   vcl_handler_engine live=<N> raw_ns=<x> tracked_ns=<y> slowdown=<y/x>
//   vcl_handler_null_rm live=<N> raw_ns=<x> tracked_ns=<y> slowdown=<y/x>
//   vcl_handler_minimal_rm live=<N> raw_ns=<x> tracked_ns=<y> slowdown=<y/x>
//   vcl_handler live=<N> raw_ns=<x> tracked_ns=<y> slowdown=<y/x> over_minimal=<y/minimal tracked_ns>
// The machine may be shared: each figure is the best of a few runs, the untracked loop run beside each
// tracked one, so that a burst of load elsewhere shows in neither. With VCL_HANDLER_LAYER set to one of
// the names, only that layer runs (for a profiler).
#include "bench/BenchSupport.h"
#include "bench/IdleFlowHandler.h"
#include "bench/vcl_handler/MinimalResourceManager.h"
#include "memtrack/AllocationFlow.h"
#include "memtrack/Callpath_EXP.h"
#include "memtrack/UCallpathWrapper.h"
#include "memtrack/VCLMemoryIds.h"
#include "runtime/HookSeams.h"
#include "runtime/ResourceManager.h"
#include "runtime/WiretapSharedVars.h"
#include "tests/BesideThisProgram.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using bench::FreeMemProc;
using bench::GetMemProc;

constexpr int Live = 100000;
constexpr int Rounds = 1000000;
constexpr int Runs = 3;

// The handler's own share: no record is kept, so every block goes back unguarded and unchecked.
class TNullResourceManager final : public TStubResourceManager {
public:
    ULONG __stdcall AddRef() override { return 2; }
    ULONG __stdcall Release() override { return 1; }
};

void Check(HRESULT hr, const char* what)
{
    if (FAILED(hr))
        throw std::runtime_error(what);
}

double RunEngineOnly(GetMemProc getMem, FreeMemProc freeMem)
{
    TCallpathWrapper* wrapper = TCallpathWrapper::Create(CallpathFlowVclMemory, 0, 0);
    if (!wrapper->Flow())
        throw std::runtime_error("Callpath.dll provides no function flow");
    static bench::TIdleFlowHandler handler;
    Check(wrapper->Flow()->AddHandler(&handler), "AddHandler failed");
    Check(wrapper->Flow()->Start(), "Start failed");
    const double ns = bench::RunAllocationLoop(getMem, freeMem, Live, Rounds);
    wrapper->Close();
    wrapper->Release();
    FinalizeCallpathBinding();
    return ns;
}

// Nanoseconds per round with the engine and the handler reporting to Resources.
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

// The best of a few runs of Tracked, each beside an untracked run, printed as one line; with Minimal (the
// minimal manager's time, when it ran), also the ratio to it. Returns the tracked time, 0 when the layer
// did not run.
double Report(const char* name, GetMemProc getMem, FreeMemProc freeMem, const std::function<double()>& tracked,
    double minimal = 0)
{
    const char* only = std::getenv("VCL_HANDLER_LAYER");
    if (only && *only && std::strcmp(only, name) != 0)
        return 0;
    double raw = 1e300;
    double best = 1e300;
    for (int i = 0; i < Runs; ++i) {
        raw = std::min(raw, bench::RunAllocationLoop(getMem, freeMem, Live, Rounds));
        best = std::min(best, tracked());
    }
    std::printf("%s live=%d raw_ns=%.1f tracked_ns=%.1f slowdown=%.2f", name, Live, raw, best, best / raw);
    if (minimal > 0)
        std::printf(" over_minimal=%.2f", best / minimal);
    std::printf("\n");
    std::fflush(stdout);
    return best;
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

    try {
        GlobalVars = new TGlobalVars;
        GlobalVars->GetBlock()->CheckBounds = 1;
        GlobalVars->GetBlock()->PublishCounters = 0;
        VclMemoryGroupId = 2;
        VclMemoryItemId = 2;

        Report("vcl_handler_engine", getMem, freeMem, [&] { return RunEngineOnly(getMem, freeMem); });

        TNullResourceManager none;
        Report("vcl_handler_null_rm", getMem, freeMem, [&] { return RunTracked(&none, getMem, freeMem); });

        // Every block the loop frees must have been found: nothing left live, no warning.
        const double minimalNs = Report("vcl_handler_minimal_rm", getMem, freeMem, [&] {
            TMinimalResourceManager minimal(18); // room for the live blocks at a load below one half
            const double ns = RunTracked(&minimal, getMem, freeMem);
            if (minimal.Count != 0 || minimal.Problems != 0)
                throw std::runtime_error("blocks or problems left with the minimal resource manager");
            return ns;
        });

        bench::TBenchCatalog catalog;
        Report("vcl_handler", getMem, freeMem, [&] {
            TGVResourceManager* resources = TGVResourceManager::Create(nullptr); // stack traces off
            resources->Initialize(&catalog);
            const double ns = RunTracked(resources, getMem, freeMem);
            resources->Release();
            return ns;
        }, minimalNs);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vcl_handler: %s\n", e.what());
        return 1;
    }
    return 0;
}
