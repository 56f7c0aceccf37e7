// Keeps N live blocks of random sizes 16 to 256 from the process heap and replaces random ones (free, then
// allocate): raw; with the floor, the stores that any manager keeping a 1024-byte record per block must
// make (the handle at offset 0 and the flags at offset 1020 of the replaced block's record, records
// reused as the record pool reuses them); and reporting every block to the resource manager as the
// memory hooks do (stack traces and publishing off). Each figure is the best of three runs, the three
// loops taking turns. Prints per replacement:
//   resource_manager live=<N> raw_ns=<x> floor_ns=<f> tracked_ns=<y> slowdown=<y/x> over_floor=<y/f>
//   resource_manager live=<N> peak_ws_per_block=<bytes>
// and then the time of a dump of 100,000 live records named through a signature database of 7,700
// functions:
//   resource_dump live=100000 ms=<t>
#include "apidb/UWinAPIDatabase.h"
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

// The floor's records: one 1024-byte slot per live block, in pages of their own as the record pool keeps
// them. A removal frees the block's slot and the next addition takes it back, so a replacement writes
// the slot that the replaced block had.
class TFloorRecords {
public:
    explicit TFloorRecords(int32_t live)
        : arena_(static_cast<char*>(
            VirtualAlloc(nullptr, size_t(live) * 1024, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)))
        , size_(size_t(live) * 1024)
    {
    }
    ~TFloorRecords() { VirtualFree(arena_, 0, MEM_RELEASE); }
    TFloorRecords(const TFloorRecords&) = delete;
    TFloorRecords& operator=(const TFloorRecords&) = delete;
    void Store(int32_t slot, void* block)
    {
        char* r = arena_ + size_t(slot) * 1024;
        *reinterpret_cast<void* volatile*>(r) = block;
        *reinterpret_cast<volatile int32_t*>(r + 1020) = 1;
    }
    bool Valid() const { return arena_ != nullptr && size_ != 0; }

private:
    char* arena_;
    size_t size_;
};

enum class TLoop { Raw, Floor, Tracked };

// Nanoseconds per replacement.
double Run(HANDLE heap, int32_t live, int64_t replacements, TLoop loop, IGVResourceManager* rm)
{
    Random rnd{0x9E3779B9u ^ uint32_t(live)};
    std::vector<void*> blocks(live);
    TFloorRecords floor(loop == TLoop::Floor ? live : 0);
    for (int32_t i = 0; i < live; ++i) {
        int32_t size = RandomSize(rnd);
        void*& b = blocks[i];
        b = HeapAlloc(heap, 0, size);
        if (loop == TLoop::Tracked)
            rm->AddResource(nullptr, int32_t(uintptr_t(b)), size, kGroup, kItem, 17, 0, nullptr);
        else if (loop == TLoop::Floor)
            floor.Store(i, b);
    }
    double start = bench::NowNs() * 1e-9;
    for (int64_t n = 0; n < replacements; ++n) {
        const uint32_t i = rnd.Next() % uint32_t(live);
        void*& b = blocks[i];
        if (loop == TLoop::Tracked)
            rm->RemoveResource(int32_t(uintptr_t(b)), kGroup);
        HeapFree(heap, 0, b);
        int32_t size = RandomSize(rnd);
        b = HeapAlloc(heap, 0, size);
        if (loop == TLoop::Tracked)
            rm->AddResource(nullptr, int32_t(uintptr_t(b)), size, kGroup, kItem, 17, 0, nullptr);
        else if (loop == TLoop::Floor)
            floor.Store(int32_t(i), b);
    }
    double elapsed = bench::NowNs() * 1e-9 - start;
    for (void* b : blocks) {
        if (loop == TLoop::Tracked)
            rm->RemoveResource(int32_t(uintptr_t(b)), kGroup);
        HeapFree(heap, 0, b);
    }
    return elapsed * 1e9 / double(replacements);
}

// A signature database of 7,700 functions in 40 libraries, in a temporary folder that it removes.
class TGeneratedDatabase {
public:
    static constexpr int32_t kFunctions = 7700;
    TGeneratedDatabase()
    {
        char temp[MAX_PATH];
        GetTempPathA(sizeof(temp), temp);
        dir_ = std::string(temp) + "wt_dump_bench_" + std::to_string(GetCurrentProcessId()) + "\\";
        CreateDirectoryA(dir_.c_str(), nullptr);
        static const char* const tables[] = {"StringValues", "Libraries", "Platforms", "Types", "Constants",
            "Structures", "Descriptions", "Functions", "StructureParams", "FunctionParams",
            "FunctionPlatformLinks", "FunctionParamValues", "FunctionParamsCombination", "StructureParamValues",
            "StructureParamsCombination", "FunctionPVPL", "StructurePVPL", "FunctionParamsIgnoreList",
            "StructureParamsIgnoreList"};
        std::string ini = "[WinAPIDatabase]\r\n";
        for (const char* table : tables)
            ini += std::string(table) + "=" + table + ".dat\r\n";
        Write("sigbase.wdb", ini + "IDEType=2\r\n");
        std::string libraries = "RecId;LibraryID;LibraryName\r\n";
        for (int i = 1; i <= 40; ++i)
            libraries += std::to_string(i) + ";" + std::to_string(i) + ";library" + std::to_string(i) + ".dll\r\n";
        Write("Libraries.dat", libraries);
        std::string functions = "RecId;ID;Name;LibraryID\r\n";
        for (int i = 1; i <= kFunctions; ++i)
            functions += std::to_string(i) + ";" + std::to_string(i) + ";Function" + std::to_string(i) + "Ex;"
                + std::to_string(1 + i % 40) + "\r\n";
        Write("Functions.dat", functions);
    }
    ~TGeneratedDatabase()
    {
        for (const std::string& f : files_)
            DeleteFileA((dir_ + f).c_str());
        RemoveDirectoryA(dir_.c_str());
    }
    const std::string& Dir() const { return dir_; }

private:
    void Write(const char* name, const std::string& text)
    {
        files_.push_back(name);
        HANDLE f = CreateFileA((dir_ + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(f, text.data(), DWORD(text.size()), &written, nullptr);
        CloseHandle(f);
    }
    std::string dir_;
    std::vector<std::string> files_;
};

// Milliseconds for a dump of every live record, each named through the database; best of three.
double DumpTime(int32_t live)
{
    TGeneratedDatabase files;
    if (!InitWinAPIDatabase(files.Dir(), true)) {
        fprintf(stderr, "resource_dump: the generated database did not open\n");
        return -1;
    }
    bench::TBenchCatalog catalog;
    TGVResourceManager* rm = TGVResourceManager::Create(nullptr);
    rm->Initialize(&catalog);
    Random rnd{0x2545F491u};
    for (int32_t i = 0; i < live; ++i) {
        const int32_t funcId = 1 + int32_t(rnd.Next() % TGeneratedDatabase::kFunctions);
        rm->AddResource(nullptr, 0x10000 + i * 16, RandomSize(rnd), kGroup, kItem, funcId, 0, nullptr);
    }
    double best = 1e300;
    for (int run = 0; run < kRuns; ++run) {
        double start = bench::NowNs();
        std::string file = rm->WriteDump(0, false);
        best = std::min(best, (bench::NowNs() - start) * 1e-6);
        DeleteFileA(file.c_str());
    }
    rm->Release();
    FreeWinAPIDatabase();
    return best;
}

} // namespace

// Arguments, when given, replace the three sizes (for profiling one of them); "dump" alone measures only
// the dump.
int main(int argc, char** argv)
{
    std::vector<int32_t> sizes = {1000, 100000, 500000};
    bool dump = true;
    if (argc == 2 && std::string(argv[1]) == "dump") {
        sizes.clear();
    } else if (argc > 1) {
        dump = false;
        sizes.assign(argc - 1, 0);
        for (int i = 1; i < argc; ++i)
            sizes[i - 1] = atoi(argv[i]);
    }
    HANDLE heap = GetProcessHeap();
    bench::TBenchCatalog catalog;
    size_t baseline = PeakWorkingSet();
    for (int32_t live : sizes) {
        const int64_t replacements = 2000000;
        TGVResourceManager* rm = TGVResourceManager::Create(nullptr); // stack traces off
        rm->Initialize(&catalog); // no global block: publishing off
        // The machine may be shared: each figure is the best of a few runs, the loops taking turns, so
        // that a burst of load elsewhere shows in none of them.
        double raw = 1e300, floor = 1e300, tracked = 1e300;
        size_t peak = 0;
        for (int run = 0; run < kRuns; ++run) {
            raw = std::min(raw, Run(heap, live, replacements, TLoop::Raw, nullptr));
            floor = std::min(floor, Run(heap, live, replacements, TLoop::Floor, nullptr));
            tracked = std::min(tracked, Run(heap, live, replacements, TLoop::Tracked, rm));
            // The manager keeps its record pages after the first run, and a later floor arena would add
            // to them: the peak is that of the first runs, where the tracked one is the larger.
            if (run == 0)
                peak = PeakWorkingSet();
        }
        rm->Release();
        printf("resource_manager live=%d raw_ns=%.1f floor_ns=%.1f tracked_ns=%.1f slowdown=%.2f over_floor=%.2f\n",
            live, raw, floor, tracked, tracked / raw, tracked / floor);
        printf("resource_manager live=%d peak_ws_per_block=%.0f\n", live,
            double(peak > baseline ? peak - baseline : 0) / double(live));
        fflush(stdout);
    }
    if (dump)
        printf("resource_dump live=100000 ms=%.1f\n", DumpTime(100000));
    return 0;
}
