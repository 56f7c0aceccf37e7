// The demo target's allocation loop over 100,000 live blocks of vclmm.dll (random sizes 16 to 256, a
// random block replaced each round): first untracked, then with Callpath.dll intercepting the memory
// manager and the allocation handler tracking every block under "VCL Memory", guard bytes on and stack
// traces off. Prints
//   vcl_handler live=<N> raw_ns=<x> tracked_ns=<y> slowdown=<y/x>
// with the time of one round (a release and an allocation).
#include "bench/vcl_handler/MinimalResourceManager.h"
#include "memtrack/AllocationFlow.h"
#include "memtrack/Callpath_EXP.h"
#include "memtrack/VCLMemoryIds.h"
#include "runtime/WiretapSharedVars.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

typedef void*(__attribute__((regparm(3))) * GetMemProc)(int);
typedef int(__attribute__((regparm(3))) * FreeMemProc)(void*);

constexpr int Live = 100000;
constexpr int Rounds = 1000000;

std::string BesideThisProgram(const char* file)
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    return s.substr(0, s.find_last_of("\\/") + 1) + file;
}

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

// The hook manager as the allocation flow asks it: for its resource manager only.
struct TResourceManagerOnly {
    static void __stdcall GetResourceManager(IGVResourceManager** result, IHookManager* self)
    {
        *result = reinterpret_cast<TResourceManagerOnly*>(self)->ResourceManager;
        (*result)->AddRef();
    }
    static inline const IHookManagerVtbl kVtbl = [] {
        IHookManagerVtbl v{};
        v.GetResourceManager = &GetResourceManager;
        return v;
    }();

    const IHookManagerVtbl* Vtbl = &kVtbl;
    IGVResourceManager* ResourceManager;
    IHookManager* Interface() { return reinterpret_cast<IHookManager*>(this); }
};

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

    TMinimalResourceManager resources(18); // room for the live blocks at a load below one half
    TResourceManagerOnly hookManager{.ResourceManager = &resources};
    TSharedVarsBlock sharedVars{};
    sharedVars.FlowParameter = CallpathFlowVclMemory;
    double tracked = 0;
    try {
        GlobalVars = new TGlobalVars;
        GlobalVars->GetBlock()->CheckBounds = 1;
        VclMemoryGroupId = 2;
        VclMemoryItemId = 3;
        StartAllocationFlow(sharedVars, hookManager.Interface());
        tracked = RunLoop(getMem, freeMem);
        if (resources.Count != 0 || resources.Problems != 0) {
            std::fprintf(
                stderr, "vcl_handler: %d blocks and %d problems left\n", resources.Count, resources.Problems);
            return 1;
        }
        CloseAllocationFlow();
        FinalizeCallpathBinding();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vcl_handler: %s\n", e.what());
        return 1;
    }
    std::printf(
        "vcl_handler live=%d raw_ns=%.1f tracked_ns=%.1f slowdown=%.2f\n", Live, raw, tracked, tracked / raw);
    return 0;
}
