// Prints, for 1,000, 100,000 and 1,000,000 live records with random 32-bit handles, the nanoseconds per
// add+remove pair of TResourceList and of std::multimap doing the same work: each pair frees the record
// of one live handle and removes it, then makes a record under a fresh random handle and adds it.
#include "runtime/ResList.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace {

double Now()
{
    LARGE_INTEGER t, f;
    QueryPerformanceCounter(&t);
    QueryPerformanceFrequency(&f);
    return static_cast<double>(t.QuadPart) / static_cast<double>(f.QuadPart);
}

TResourceRecord* MakeRecord(int32_t handle)
{
    TResourceRecord* r = TResourceList::NewRecord();
    std::memcpy(r, &handle, sizeof handle);
    return r;
}

// Both structures see the same handles: the live set starts from one seed, the work from another.
struct Workload {
    std::vector<int32_t> live;
    std::mt19937 rng;
    Workload(int32_t n)
        : rng(2)
    {
        std::mt19937 fill(1);
        for (int32_t i = 0; i < n; ++i)
            live.push_back(static_cast<int32_t>(fill()));
    }
    // The slot of the live handle to remove next and the handle that replaces it.
    void Next(size_t& slot, int32_t& handle)
    {
        slot = rng() % live.size();
        handle = static_cast<int32_t>(rng());
    }
};

double ListNsPerPair(int32_t n, int32_t pairs)
{
    Workload w(n);
    TResourceList list(0);
    for (int32_t h : w.live)
        list.AddResource(MakeRecord(h));
    double start = Now();
    for (int32_t i = 0; i < pairs; ++i) {
        size_t slot;
        int32_t handle;
        w.Next(slot, handle);
        TResourceList::TTally tally;
        list.DeleteNewestResource(w.live[slot], tally);
        list.AddResource(MakeRecord(handle));
        w.live[slot] = handle;
    }
    return (Now() - start) * 1e9 / pairs;
}

double MultimapNsPerPair(int32_t n, int32_t pairs)
{
    Workload w(n);
    std::multimap<int32_t, TResourceRecord*> map;
    for (int32_t h : w.live)
        map.emplace(h, MakeRecord(h));
    double start = Now();
    for (int32_t i = 0; i < pairs; ++i) {
        size_t slot;
        int32_t handle;
        w.Next(slot, handle);
        auto it = map.find(w.live[slot]);
        TResourceList::FreeRecord(it->second);
        map.erase(it);
        map.emplace(handle, MakeRecord(handle));
        w.live[slot] = handle;
    }
    double ns = (Now() - start) * 1e9 / pairs;
    for (auto& [h, r] : map)
        TResourceList::FreeRecord(r);
    return ns;
}

} // namespace

int main()
{
    const int32_t pairs = 1000000;
    for (int32_t n : {1000, 100000, 1000000}) {
        double list = ListNsPerPair(n, pairs);
        double map = MultimapNsPerPair(n, pairs);
        std::printf("resource_list live=%d ns_per_pair=%.1f multimap_ns_per_pair=%.1f\n", n, list, map);
        std::fflush(stdout);
    }
    return 0;
}
