// The demo target's allocation loop over 100,000 live blocks of vclmm.dll (random sizes 16 to 256, a
// random block replaced each round): first untracked, then with Callpath.dll intercepting the memory
// manager and the allocation handler tracking every block under "VCL Memory", guard bytes on and stack
// traces off, once with a resource manager that only keeps the records (the engine's and the handler's
// own share) and once with the library's resource manager. Prints
//   vcl_handler_minimal_rm live=<N> raw_ns=<x> tracked_ns=<y> slowdown=<y/x>
//   vcl_handler live=<N> raw_ns=<x> tracked_ns=<y> slowdown=<y/x>
// with the time of one round (a release and an allocation).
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

typedef void*(__attribute__((regparm(3))) * GetMemProc)(int);
typedef int(__attribute__((regparm(3))) * FreeMemProc)(void*);

constexpr int Live = 100000;
constexpr int Rounds = 1000000;

// Nanoseconds per round of the loop.
double RunLoop(GetMemProc getMem, FreeMemProc freeMem)
{
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    std::vector<void*> live(Live);
    for (void*& p : live)
        p = getMem(16 + static_cast<int>(next() % 241));
    LARGE_INTEGER frequency, start, stop;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (int i = 0; i < Rounds; ++i) {
        void*& p = live[next() % Live];
        freeMem(p);
        p = getMem(16 + static_cast<int>(next() % 241));
    }
    QueryPerformanceCounter(&stop);
    for (void* p : live)
        freeMem(p);
    return static_cast<double>(stop.QuadPart - start.QuadPart) * 1e9 / static_cast<double>(frequency.QuadPart)
        / Rounds;
}

// Errors, Warnings and the "VCL Memory" item, as start-up registers them.
class TBenchCatalog final : public TResourceCatalog {
public:
    int32_t GetItemCount() override { return 3; }
    int32_t GetGroupCount() override { return 3; }
    bool GetItemInfo(int32_t id, std::string& name, int32_t& image) override
    {
        static const char* const names[] = {"Error", "Warning", "VCL Memory"};
        if (id < 0 || id > 2)
            return false;
        name = names[id];
        image = id;
        return true;
    }
    int32_t GetItemGroupId(int32_t id) override { return id >= 0 && id <= 2 ? id : -1; }
    bool GetGroupInfo(int32_t id, std::string& name, int32_t& flags) override
    {
        int32_t image;
        flags = 0;
        return GetItemInfo(id, name, image); // each group holds the item of its name
    }
    bool FindItemFunctionNames(int32_t, std::string&, std::string&) override { return false; }
    int32_t ErrorGroupId() override { return 0; }
    int32_t ErrorItemId() override { return 0; }
    int32_t WarningGroupId() override { return 1; }
    int32_t WarningItemId() override { return 1; }
};

// Nanoseconds per round with the engine and the handler reporting to Resources; every block the loop
// frees must have been found (nothing left live, no warning).
double RunTracked(IGVResourceManager* resources, GetMemProc getMem, FreeMemProc freeMem)
{
    TSharedVarsBlock sharedVars{};
    sharedVars.FlowParameter = CallpathFlowVclMemory;
    StartAllocationFlow(sharedVars, resources);
    const double ns = RunLoop(getMem, freeMem);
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

    RunLoop(getMem, freeMem); // warms the heap up
    const double raw = RunLoop(getMem, freeMem);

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

        TBenchCatalog catalog;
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
