// Keeps N live blocks of random sizes 16 to 256 from the process heap and replaces random ones (free, then
// allocate), once raw and once reporting every block to the resource manager as the memory hooks do
// (stack traces and publishing off). Each figure is the best of three runs. Prints per replacement:
//   resource_manager live=<N> raw_ns=<x> tracked_ns=<y> slowdown=<y/x>
//   resource_manager live=<N> peak_ws_per_block=<bytes>
#include "bench/BenchSupport.h"
#include "runtime/HookSeams.h"
#include "runtime/ResourceManager.h"

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int32_t kGroup = 2, kItem = 2;
constexpr int kRuns = 3;

struct Random {
    uint32_t state;
    uint32_t Next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

size_t PeakWorkingSet()
{
    PROCESS_MEMORY_COUNTERS c{};
    c.cb = sizeof(c);
    GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof(c));
    return c.PeakWorkingSetSize;
}

int32_t RandomSize(Random& r)
{
    return 16 + int32_t(r.Next() % 241);
}

// Nanoseconds per replacement; rm nil runs the loop raw.
double Run(HANDLE heap, int32_t live, int64_t replacements, IGVResourceManager* rm)
{
    Random rnd{0x9E3779B9u ^ uint32_t(live)};
    std::vector<void*> blocks(live);
    for (void*& b : blocks) {
        int32_t size = RandomSize(rnd);
        b = HeapAlloc(heap, 0, size);
        if (rm != nullptr)
            rm->AddResource(nullptr, int32_t(uintptr_t(b)), size, kGroup, kItem, 17, 0, nullptr);
    }
    double start = bench::NowNs() * 1e-9;
    for (int64_t n = 0; n < replacements; ++n) {
        void*& b = blocks[rnd.Next() % uint32_t(live)];
        if (rm != nullptr)
            rm->RemoveResource(int32_t(uintptr_t(b)), kGroup);
        HeapFree(heap, 0, b);
        int32_t size = RandomSize(rnd);
        b = HeapAlloc(heap, 0, size);
        if (rm != nullptr)
            rm->AddResource(nullptr, int32_t(uintptr_t(b)), size, kGroup, kItem, 17, 0, nullptr);
    }
    double elapsed = bench::NowNs() * 1e-9 - start;
    for (void* b : blocks) {
        if (rm != nullptr)
            rm->RemoveResource(int32_t(uintptr_t(b)), kGroup);
        HeapFree(heap, 0, b);
    }
    return elapsed * 1e9 / double(replacements);
}

} // namespace

// Arguments, when given, replace the three sizes (for profiling one of them).
int main(int argc, char** argv)
{
    std::vector<int32_t> sizes = {1000, 100000, 500000};
    if (argc > 1)
        sizes.assign(argc - 1, 0);
    for (int i = 1; i < argc; ++i)
        sizes[i - 1] = atoi(argv[i]);
    HANDLE heap = GetProcessHeap();
    bench::TBenchCatalog catalog;
    size_t baseline = PeakWorkingSet();
    for (int32_t live : sizes) {
        const int64_t replacements = 2000000;
        TGVResourceManager* rm = TGVResourceManager::Create(nullptr); // stack traces off
        rm->Initialize(&catalog); // no global block: publishing off
        // The machine may be shared: each figure is the best of a few runs, raw and tracked taking turns,
        // so that a burst of load elsewhere shows in neither.
        double raw = 1e300, tracked = 1e300;
        for (int run = 0; run < kRuns; ++run) {
            raw = std::min(raw, Run(heap, live, replacements, nullptr));
            tracked = std::min(tracked, Run(heap, live, replacements, rm));
        }
        size_t peak = PeakWorkingSet();
        rm->Release();
        printf("resource_manager live=%d raw_ns=%.1f tracked_ns=%.1f slowdown=%.2f\n", live, raw, tracked,
            tracked / raw);
        printf("resource_manager live=%d peak_ws_per_block=%.0f\n", live,
            double(peak > baseline ? peak - baseline : 0) / double(live));
        fflush(stdout);
    }
    return 0;
}
