// The demo target's allocation loop over 100,000 live blocks of the stand-in package VCL60.bpl (random
// sizes 16 to 256, a random block replaced each round): first through the package's own GetMem and
// FreeMem, then through the package hooks reporting every block to the library's resource manager under
// "VCL Memory", guard bytes on and stack traces off. Prints
//   package_hooks live=<N> raw_ns=<x> tracked_ns=<y> slowdown=<y/x>
// with the time of one round (a release and an allocation).
#include "bench/BenchSupport.h"
#include "memtrack/VCLMemoryIds.h"
#include "memtrack/VCLPackageHookModule.h"
#include "runtime/ResourceManager.h"
#include "runtime/WiretapSharedVars.h"
#include "tests/BesideThisProgram.h"
#include "tests/memtrack/FakeHookManager.h"

#include <windows.h>

#include <cstdio>

namespace {

using bench::FreeMemProc;
using bench::GetMemProc;

constexpr int Live = 100000;
constexpr int Rounds = 1000000;

template <class F> F Export(HMODULE module, const char* name)
{
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

} // namespace

int main()
{
    HMODULE package = LoadLibraryA(BesideThisProgram("VCL60.bpl").c_str());
    if (!package) {
        std::fprintf(stderr, "package_hooks: VCL60.bpl not found\n");
        return 1;
    }
    const auto getMem = Export<GetMemProc>(package, "@System@@GetMem$qqri");
    const auto freeMem = Export<FreeMemProc>(package, "@System@@FreeMem$qqrpv");
    bench::RunAllocationLoop(getMem, freeMem, Live, Rounds); // warms the heap up
    const double raw = bench::RunAllocationLoop(getMem, freeMem, Live, Rounds);

    try {
        GlobalVars = new TGlobalVars;
        GlobalVars->GetBlock()->CheckBounds = 1;
        GlobalVars->GetBlock()->PublishCounters = 0;
        bench::TBenchCatalog catalog;
        TGVResourceManager* resources = TGVResourceManager::Create(nullptr); // stack traces off
        resources->Initialize(&catalog);
        TFakeHookManager hooks(resources);
        InstallPackageHooks(&hooks);
        hooks.ResolveFrom(package, "VCL60.bpl");
        VclMemoryGroupId = 2;
        VclMemoryItemId = 2;

        const double tracked
            = bench::RunAllocationLoop(hooks.Hook<GetMemProc>("@System@@GetMem$qqri", "VCL60.bpl"),
                hooks.Hook<FreeMemProc>("@System@@FreeMem$qqrpv", "VCL60.bpl"), Live, Rounds);
        VclMemoryItemId = 0;
        resources->Release();
        std::printf("package_hooks live=%d raw_ns=%.1f tracked_ns=%.1f slowdown=%.2f\n", Live, raw, tracked,
            tracked / raw);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "package_hooks: %s\n", e.what());
        return 1;
    }
    return 0;
}
