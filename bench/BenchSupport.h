// What the benchmarks share: the demo's allocation loop over a VCL-style manager, and the catalogue
// that start-up makes with memory tracking on (Errors, Warnings, "VCL Memory").
#pragma once

#include "runtime/HookSeams.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// A monotonic clock in nanoseconds.
inline double NowNs()
{
    static const LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return double(t.QuadPart) * 1e9 / double(frequency.QuadPart);
}

typedef void*(__attribute__((regparm(3))) * GetMemProc)(int);
typedef int(__attribute__((regparm(3))) * FreeMemProc)(void*);

// Nanoseconds per round: Live blocks of random sizes 16 to 256 are kept, and each round releases a
// random one and allocates its replacement. The same seed gives every run the same sequence.
inline double RunAllocationLoop(GetMemProc getMem, FreeMemProc freeMem, int live, int rounds)
{
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    std::vector<void*> blocks(live);
    for (void*& p : blocks)
        p = getMem(16 + static_cast<int>(next() % 241));
    LARGE_INTEGER frequency, start, stop;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (int i = 0; i < rounds; ++i) {
        void*& p = blocks[next() % live];
        freeMem(p);
        p = getMem(16 + static_cast<int>(next() % 241));
    }
    QueryPerformanceCounter(&stop);
    for (void* p : blocks)
        freeMem(p);
    return static_cast<double>(stop.QuadPart - start.QuadPart) * 1e9 / static_cast<double>(frequency.QuadPart)
        / rounds;
}

// Errors, Warnings and the items named (by default the "VCL Memory" item), each in a group of its own
// name, ids 0 up.
class TBenchCatalog final : public TResourceCatalog {
public:
    explicit TBenchCatalog(std::vector<std::string> items = {"VCL Memory"})
        : names_{"Error", "Warning"}
    {
        names_.insert(names_.end(), items.begin(), items.end());
    }
    int32_t GetItemCount() override { return Count(); }
    int32_t GetGroupCount() override { return Count(); }
    bool GetItemInfo(int32_t id, std::string& name, int32_t& image) override
    {
        if (id < 0 || id >= Count())
            return false;
        name = names_[id];
        image = id;
        return true;
    }
    int32_t GetItemGroupId(int32_t id) override { return id >= 0 && id < Count() ? id : -1; }
    bool GetGroupInfo(int32_t id, std::string& name, int32_t& flags) override
    {
        int32_t image;
        flags = 0;
        return GetItemInfo(id, name, image);
    }
    bool FindItemFunctionNames(int32_t, std::string&, std::string&) override { return false; }
    int32_t ErrorGroupId() override { return 0; }
    int32_t ErrorItemId() override { return 0; }
    int32_t WarningGroupId() override { return 1; }
    int32_t WarningItemId() override { return 1; }

private:
    int32_t Count() const { return static_cast<int32_t>(names_.size()); }
    std::vector<std::string> names_;
};

} // namespace bench
