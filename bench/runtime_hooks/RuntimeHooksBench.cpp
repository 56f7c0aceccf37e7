// Allocation loops over 100,000 live blocks (a random one released and replaced each round, the same
// sequence every run) of two runtime stand-ins, first untracked and then through the library's hooks
// reporting every block to its resource manager (stack traces and publishing off):
//   family=msvc: malloc and free of the debug C runtime MSVCR71D.DLL (sizes 16 to 256), its hooks
//     installed and its base-allocator calls rewired by the library, gap checks on;
//   family=vb: strings, arrays and objects of the Visual Basic runtime msvbvm60.dll (__vbaStrCopy and
//     __vbaFreeStr, __vbaRedim and __vbaAryDestruct, __vbaNew and __vbaFreeObj), called through the
//     catalogue's replacements as the host redirects them.
// Each figure is the best of three runs, tracked and untracked alternating. Prints per round:
//   runtime_hooks family=<msvc|vb> live=<N> raw_ns=<x> tracked_ns=<y> slowdown=<y/x>
#include "bench/BenchSupport.h"
#include "memtrack/MSVCMemHookModule.h"
#include "memtrack/VBMemHookModule.h"
#include "runtime/ResourceManager.h"
#include "runtime/WiretapSharedVars.h"
#include "runtime/uGeneralAPIHook.h"
#include "tests/BesideThisProgram.h"
#include "tests/memtrack/FakeHookManager.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

constexpr int kLive = 100000;
constexpr int kRounds = 300000;
constexpr int kRuns = 3;
constexpr int32_t kMsvcItem = 2;
constexpr int32_t kVbItem = 3;

struct TRandom {
    uint32_t Seed = 12345;
    uint32_t Next()
    {
        Seed = Seed * 1664525u + 1013904223u;
        return Seed >> 8;
    }
};

// Nanoseconds per round: Live values are made, each round releases a random one and makes its
// replacement, then all are released. Make(slot, random) and Release(slot) act on one value's variable.
double RunLoop(const std::function<void(void*&, uint32_t)>& make, const std::function<void(void*&)>& release)
{
    TRandom random;
    std::vector<void*> values(kLive, nullptr);
    for (void*& v : values)
        make(v, random.Next());
    const double start = bench::NowNs();
    for (int i = 0; i < kRounds; ++i) {
        void*& v = values[random.Next() % kLive];
        release(v);
        make(v, random.Next());
    }
    const double stop = bench::NowNs();
    for (void*& v : values)
        release(v);
    return (stop - start) / kRounds;
}

void Print(const char* family, double raw, double tracked)
{
    std::printf("runtime_hooks family=%s live=%d raw_ns=%.1f tracked_ns=%.1f slowdown=%.2f\n", family, kLive,
        raw, tracked, tracked / raw);
    std::fflush(stdout);
}

template <class F> F Export(HMODULE module, const char* name)
{
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// ---- The debug C runtime --------------------------------------------------------------------------------

bool RunMsvc()
{
    HMODULE crt = LoadLibraryA(BesideThisProgram("MSVCR71D.DLL").c_str());
    if (!crt) {
        std::fprintf(stderr, "runtime_hooks: MSVCR71D.DLL not found\n");
        return false;
    }
    const auto malloc = Export<void*(__cdecl*)(size_t)>(crt, "malloc");
    const auto free = Export<void(__cdecl*)(void*)>(crt, "free");
    auto make = [malloc](void*& v, uint32_t r) { v = malloc(16 + r % 241); };
    auto release = [free](void*& v) { free(v); };
    RunLoop(make, release); // warms the heap up
    double raw = 1e30, tracked = 1e30;
    for (int run = 0; run < kRuns; ++run) {
        raw = std::min(raw, RunLoop(make, release));
        InstallMsvcHooks();
        tracked = std::min(tracked, RunLoop(make, release));
        UninstallMsvcHooks();
    }
    Print("msvc", raw, tracked);
    return true;
}

// ---- The Visual Basic runtime ---------------------------------------------------------------------------

#define VB_FASTCALL __attribute__((fastcall))
using TRedim = void*(__cdecl*)(int32_t, int32_t, void**, int32_t, int32_t, int32_t, int32_t);
using TAryDestruct = int32_t(__stdcall*)(int32_t, void**);
using TFreeVariable = int32_t(VB_FASTCALL*)(void**);
using TStrCopy = wchar_t*(VB_FASTCALL*)(wchar_t**, const wchar_t*);
using TNew = void*(__stdcall*)(const uint32_t*);

struct TVbRoutines {
    TRedim Redim;
    TAryDestruct AryDestruct;
    TFreeVariable FreeObj;
    TStrCopy StrCopy;
    TFreeVariable FreeStr;
    TNew New;
};

bool RunVb(TFakeHookManager& hooks)
{
    HMODULE vb = LoadLibraryA(BesideThisProgram("msvbvm60.dll").c_str());
    if (!vb) {
        std::fprintf(stderr, "runtime_hooks: msvbvm60.dll not found\n");
        return false;
    }
    const TVbRoutines real = {Export<TRedim>(vb, "__vbaRedim"), Export<TAryDestruct>(vb, "__vbaAryDestruct"),
        Export<TFreeVariable>(vb, "__vbaFreeObj"), Export<TStrCopy>(vb, "__vbaStrCopy"),
        Export<TFreeVariable>(vb, "__vbaFreeStr"), Export<TNew>(vb, "__vbaNew")};
    InstallVbHooks(&hooks, kVbItem, kVbItem);
    hooks.ResolveFrom(vb);
    const TVbRoutines hooked
        = {hooks.Hook<TRedim>("__vbaRedim"), hooks.Hook<TAryDestruct>("__vbaAryDestruct"),
            hooks.Hook<TFreeVariable>("__vbaFreeObj"), hooks.Hook<TStrCopy>("__vbaStrCopy"),
            hooks.Hook<TFreeVariable>("__vbaFreeStr"), hooks.Hook<TNew>("__vbaNew")};

    // Source strings of 16 to 256 characters, made by the runtime from constants that carry their byte
    // count in front, as compiled constants do; the copies are length-prefixed like its own.
    std::vector<wchar_t*> sources(241, nullptr);
    for (size_t i = 0; i < sources.size(); ++i) {
        const size_t length = 16 + i;
        std::vector<wchar_t> constant(2 + length + 1, L'a' + wchar_t(i % 26));
        const uint32_t bytes = uint32_t(length * sizeof(wchar_t));
        std::memcpy(constant.data(), &bytes, sizeof(bytes));
        constant.back() = L'\0';
        real.StrCopy(&sources[i], constant.data() + 2);
    }
    // Classes with instance sizes of 16 to 256 bytes: the size lies 4 bytes before the address at
    // descriptor + 4.
    std::vector<int32_t> sizes(2 * 241);
    std::vector<uint32_t> descriptors(2 * 241);
    for (int i = 0; i < 241; ++i) {
        sizes[2 * i] = 16 + i;
        descriptors[2 * i + 1] = uint32_t(uintptr_t(&sizes[2 * i + 1]));
    }
    // Strings, arrays and objects by turns, as the random number says; each value's kind is kept so
    // that its release matches its making.
    std::vector<uint8_t> kinds(kLive, 0);
    std::vector<void*> values(kLive, nullptr);
    auto run = [&](const TVbRoutines& r) {
        auto make = [&](size_t i, uint32_t n) {
            const uint32_t size = (n >> 2) % 241;
            kinds[i] = uint8_t(n % 3);
            if (kinds[i] == 0)
                r.StrCopy(reinterpret_cast<wchar_t**>(&values[i]), sources[size]);
            else if (kinds[i] == 1)
                r.Redim(0x80, 4, &values[i], 3, 1, int32_t(size / 4 + 4), 0);
            else
                values[i] = r.New(&descriptors[2 * size]);
        };
        auto release = [&](size_t i) {
            if (kinds[i] == 0)
                r.FreeStr(&values[i]);
            else if (kinds[i] == 1)
                r.AryDestruct(0, &values[i]);
            else
                r.FreeObj(&values[i]);
        };
        TRandom random;
        for (size_t i = 0; i < values.size(); ++i)
            make(i, random.Next());
        const double start = bench::NowNs();
        for (int round = 0; round < kRounds; ++round) {
            const size_t i = random.Next() % kLive;
            release(i);
            make(i, random.Next());
        }
        const double stop = bench::NowNs();
        for (size_t i = 0; i < values.size(); ++i)
            release(i);
        return (stop - start) / kRounds;
    };
    run(real); // warms the heap up
    double raw = 1e30, tracked = 1e30;
    for (int i = 0; i < kRuns; ++i) {
        raw = std::min(raw, run(real));
        tracked = std::min(tracked, run(hooked));
    }
    UninstallVbHooks();
    for (wchar_t*& s : sources)
        real.FreeStr(reinterpret_cast<void**>(&s));
    Print("vb", raw, tracked);
    return true;
}

} // namespace

int main()
{
    try {
        GlobalVars = new TGlobalVars;
        GlobalVars->GetBlock()->CheckBounds = 1;
        GlobalVars->GetBlock()->PublishCounters = 0;
        bench::TBenchCatalog catalog({"MSVC++ Memory", "VB Memory"}); // items 2 and 3
        TGVResourceManager* resources = TGVResourceManager::Create(nullptr); // stack traces off
        resources->Initialize(&catalog);
        TFakeHookManager hooks(resources);
        InitHookData(&hooks);
        SetMsvcMemoryIds(kMsvcItem, kMsvcItem);
        const bool ok = RunMsvc() && RunVb(hooks);
        SetMsvcMemoryIds(0, 0);
        ReleaseHookData();
        resources->Release();
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "runtime_hooks: %s\n", e.what());
        return 1;
    }
}
