// The debug C runtime hooks against MSVCR71D.DLL (a runtime DLL) and crtstatic.dll (a module that links
// the runtime statically, loaded under its own name and, as a copy, under a renamed one), with a
// recording resource manager behind a hook manager.
#include "memtrack/MSVCMemHookModule.h"
#include "memtrack/MemHelpers.h"
#include "runtime/HookSeams.h"
#include "runtime/WiretapSharedVars.h"
#include "runtime/uGeneralAPIHook.h"
#include "tests/BesideThisProgram.h"
#include "tests/memtrack/FakeHookManager.h"
#include "tests/memtrack/RecordingResourceManager.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

using TAllocHookProc = int(__cdecl*)(int, void*, size_t, int, long, const unsigned char*, int);

// A target's own allocation hook, installed after the library's and chaining to it as debug-heap users
// do: it hands every call on to the hook it replaced, then calls a routine of its own with the one-argument
// call sequence the library looks for in a runtime (push ecx; call; add esp,4).
extern "C" {
TAllocHookProc g_chainedHook = nullptr;
volatile LONG g_ownRoutineCalls = 0;
char g_ownRoutineBuffer[64];
void* __cdecl TargetOwnRoutine(size_t)
{
    InterlockedIncrement(&g_ownRoutineCalls);
    return g_ownRoutineBuffer;
}
int __cdecl TargetHook(int, void*, size_t, int, long, const unsigned char*, int);
}
__asm__(".text\n"
        ".globl _TargetHook\n"
        "_TargetHook:\n"
        "    push %ebp\n"
        "    mov %esp, %ebp\n"
        "    mov $7, %ecx\n"
        "1:  pushl 4(%ebp,%ecx,4)\n"
        "    loop 1b\n"
        "    call *_g_chainedHook\n"
        "    add $28, %esp\n"
        "    push %ecx\n"
        "    call _TargetOwnRoutine\n"
        "    add $4, %esp\n"
        "    mov $1, %eax\n"
        "    pop %ebp\n"
        "    ret\n"
        ".globl _TargetHookEnd\n"
        "_TargetHookEnd:\n");
extern "C" char TargetHookEnd[];

namespace {

std::string TargetHookCode()
{
    const char* start = reinterpret_cast<const char*>(&TargetHook);
    return std::string(start, static_cast<const char*>(TargetHookEnd));
}

using TAllocHook = TAllocHookProc;

// Four different values, so that a group, item or function id stored in the wrong field fails
// ExpectRecord.
constexpr int32_t kGroup = 5;
constexpr int32_t kItem = 6;
constexpr int32_t kAllocId = 71;
constexpr int32_t kReallocId = 72;

class TFunctionIds final : public TWinAPIDatabaseSeam {
public:
    int32_t GetWinAPIFunctionID(const std::string& func, const std::string& lib) override
    {
        // The two internal names are known only without a library. A hook that asked with a
        // library name would record -1 and fail the FuncId check.
        if (!lib.empty())
            return -1;
        return func == "(Internal allocation function)"  ? kAllocId
            : func == "(Internal reallocation function)" ? kReallocId
                                                         : -1;
    }
    void GetFunctionNames(int32_t, std::string&, std::string&) override { }
    IGVWinAPIDatabase* GetWinAPIDatabase() override { return nullptr; }
    void PrepareForCheckAndNames() override { }
};

// One debug runtime's exports.
struct TDebugRuntime {
    const char* Label = "";
    HMODULE Module = nullptr;
    void*(__cdecl* Malloc)(size_t) = nullptr;
    void*(__cdecl* MallocDbg)(size_t, int, const char*, int) = nullptr;
    void(__cdecl* Free)(void*) = nullptr;
    void(__cdecl* FreeDbg)(void*, int) = nullptr;
    void*(__cdecl* Realloc)(void*, size_t) = nullptr;
    void*(__cdecl* Expand)(void*, size_t) = nullptr;
    void*(__cdecl* ReallocDbg)(void*, size_t, int, const char*, int) = nullptr;
    void*(__cdecl* ExpandDbg)(void*, size_t, int, const char*, int) = nullptr;
    TAllocHook(__cdecl* SetAllocHook)(TAllocHook) = nullptr;
    TAllocHook(__cdecl* GetAllocHook)() = nullptr;
    LONG(__cdecl* BadReleases)() = nullptr;
    LONG(__cdecl* LastBaseRequest)() = nullptr;
    LONG(__cdecl* DataRoutineRan)() = nullptr;
    void* DataRoutine = nullptr;

    template <class T> void Bind(T& proc, const char* name)
    {
        proc = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(Module, name)));
        ASSERT_NE(proc, nullptr) << name;
    }
    void Load(const char* label, const std::string& path)
    {
        Label = label;
        Module = LoadLibraryA(path.c_str());
        ASSERT_NE(Module, nullptr) << path;
        Bind(Malloc, "malloc");
        Bind(MallocDbg, "_malloc_dbg");
        Bind(Free, "free");
        Bind(FreeDbg, "_free_dbg");
        Bind(Realloc, "realloc");
        Bind(Expand, "_expand");
        Bind(ReallocDbg, "_realloc_dbg");
        Bind(ExpandDbg, "_expand_dbg");
        Bind(DataRoutineRan, "StandinDataRoutineRan");
        Bind(DataRoutine, "StandinDataRoutine");
        Bind(SetAllocHook, "_CrtSetAllocHook");
        Bind(GetAllocHook, "_CrtGetAllocHook");
        Bind(BadReleases, "StandinBadReleases");
        Bind(LastBaseRequest, "StandinLastBaseRequest");
    }
    int32_t HookOffset() const { return Offset(reinterpret_cast<const void*>(SetAllocHook)); }
    int32_t Offset(const void* p) const
    {
        return static_cast<int32_t>(reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(Module));
    }
};

// Records keep a block's address as a signed 32-bit handle, so lookups and comparisons must
// convert pointers the same way.
int32_t Handle(const void* p)
{
    return static_cast<int32_t>(reinterpret_cast<uintptr_t>(p));
}

// A nonzero result lets the runtime go on with the allocation. The tests need this hook for its
// address, to see whether an uninstall puts it back.
int __cdecl PreviousHook(int, void*, size_t, int, long, const unsigned char*, int)
{
    return 1;
}

class MsvcHooks : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        GlobalVars = new TGlobalVars;
        SetWinAPIDatabaseSeam(&ids);
        InitHookData(&manager);
        SetMsvcMemoryIds(kGroup, kItem);
        crt.Load("MSVCR71D.DLL", BesideThisProgram("MSVCR71D.DLL"));
        linked.Load("crtstatic.dll", BesideThisProgram("crtstatic.dll"));
        // The host renames a module it has to load before the library: "<name>_tarrow_ren".
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        renamedPath = std::string(temp) + "crtren.dll_tarrow_ren";
        ASSERT_TRUE(CopyFileA(BesideThisProgram("crtstatic.dll").c_str(), renamedPath.c_str(), FALSE));
        renamed.Load("crtren.dll (renamed)", renamedPath);

        SetRecords(StandardRecords());
    }
    struct TRecord {
        std::string Name;
        int32_t Offset;
    };
    static std::vector<TRecord> StandardRecords()
    {
        return {
            {"crtstatic.dll", linked.HookOffset()}, {"crtren.dll", renamed.HookOffset()},
            {"crtstatic.dll", 0}, // an offset that leads to no routine: left alone
            {"crtstatic.dll", 0x7FFFFFF0}, {"notloaded.dll", 0x1000},
            {"CRTSTATIC.DLL", linked.HookOffset()}, // listed twice
        };
    }
    static void SetRecords(const std::vector<TRecord>& records)
    {
        TGlobalVarsBlock* block = GlobalVars->GetBlock();
        block->ModuleRecordCount = static_cast<int32_t>(records.size());
        for (size_t i = 0; i < records.size(); ++i) {
            block->ModuleRecords[i] = {};
            block->ModuleRecords[i].ModuleName.Set(records[i].Name);
            block->ModuleRecords[i].CrtSetAllocHookOffset = records[i].Offset;
        }
    }
    static void TearDownTestSuite()
    {
        UninstallMsvcHooks();
        ReleaseHookData();
        SetWinAPIDatabaseSeam(nullptr);
        SetMsvcMemoryIds(0, 0);
        FreeLibrary(renamed.Module);
        DeleteFileA(renamedPath.c_str());
        delete GlobalVars;
        GlobalVars = nullptr;
    }
    void SetUp() override
    {
        Guards(false);
        InstallMsvcHooks();
        rm.Live.clear();
        rm.Problems.clear();
        rm.Log.clear();
    }
    void TearDown() override
    {
        for (const TDebugRuntime* r : Runtimes())
            EXPECT_EQ(r->BadReleases(), 0) << r->Label;
        SetRecords(StandardRecords());
        rm.Logging = true;
    }
    static void Guards(bool on) { GlobalVars->GetBlock()->CheckBounds = on ? 1 : 0; }
    static std::vector<TDebugRuntime*> Runtimes() { return {&crt, &linked, &renamed}; }

    // Looks the block up by its user address, the pointer the caller got, not by the start of the
    // runtime's header. The ASSERT ends only this helper; the calling test goes on.
    void ExpectRecord(const void* p, int32_t size, const char* name, int32_t funcId)
    {
        TRecordingResourceManager::TLive* live = rm.Find(Handle(p));
        ASSERT_NE(live, nullptr);
        EXPECT_EQ(live->Name, name);
        EXPECT_EQ(live->Record->Size, size);
        EXPECT_EQ(live->GroupIdx, kGroup);
        EXPECT_EQ(live->Record->ItemId, kItem);
        EXPECT_EQ(live->Record->FuncId, funcId);
    }

    // Shared by the whole suite, as the hooks stay bound to this one manager and the modules stay
    // loaded. State left in a runtime, such as its allocation hook, therefore reaches the next
    // test.
    static inline TRecordingResourceManager rm;
    static inline TFakeHookManager manager{&rm};
    static inline TFunctionIds ids;
    static inline TDebugRuntime crt, linked, renamed;
    static inline std::string renamedPath;
};

TEST_F(MsvcHooks, BlocksOfEveryRuntimeAreRecordedAtTheirUserDataUntilReleased)
{
    for (TDebugRuntime* r : Runtimes()) {
        SCOPED_TRACE(r->Label);
        EXPECT_EQ(r->GetAllocHook(), &CrtAllocHook);
        for (int round = 0; round < 2; ++round) { // the first call rewires, the second runs rewired
            void* p = r->Malloc(10);
            ASSERT_NE(p, nullptr);
            // The debug header takes 32 bytes including the lower gap, and the upper gap takes 4:
            // 32 + 10 + 4 = 46. The hooks thus add nothing to the request.
            EXPECT_EQ(r->LastBaseRequest(), 46); // header, user data, gap
            ExpectRecord(p, 10, "allocated memory", kAllocId);
            r->Free(p);
            EXPECT_EQ(rm.Find(Handle(p)), nullptr);
        }
    }
    EXPECT_TRUE(rm.Problems.empty());
}

TEST_F(MsvcHooks, AResizedBlockReplacesItsRecord)
{
    for (TDebugRuntime* r : Runtimes()) {
        SCOPED_TRACE(r->Label);
        void* p = r->Malloc(40);
        void* q = r->Realloc(p, 4000);
        ASSERT_NE(q, nullptr);
        ExpectRecord(q, 4000, "reallocated memory", kReallocId);
        // The heap may grow the block where it stands. Only a moved block leaves an old address,
        // which must no longer have a record.
        if (q != p) {
            EXPECT_EQ(rm.Find(Handle(p)), nullptr);
        }
        void* e = r->Expand(q, 100); // shrinking in place always succeeds
        ASSERT_EQ(e, q);
        ExpectRecord(e, 100, "reallocated memory", kReallocId);
        r->Free(e);
        // Catches a record left under any earlier address of the block.
        EXPECT_TRUE(rm.Live.empty());
    }
    EXPECT_TRUE(rm.Problems.empty());
}

TEST_F(MsvcHooks, AFailedResizeKeepsTheOldRecord)
{
    for (TDebugRuntime* r : Runtimes()) {
        SCOPED_TRACE(r->Label);
        r->Free(r->Realloc(r->Malloc(1), 2)); // rewires the calls first
        void* p = r->Malloc(24);
        // The request is just below 2 GB and still positive as a signed 32-bit size, so it fails
        // in the heap. The old block stays valid, and so must its record, with the first name,
        // size and function id.
        EXPECT_EQ(r->Realloc(p, 0x7FFF0000), nullptr); // more than the heap can give
        ExpectRecord(p, 24, "allocated memory", kAllocId);
        EXPECT_EQ(r->Expand(p, 1 << 20), nullptr); // cannot grow in place
        ExpectRecord(p, 24, "allocated memory", kAllocId);
        r->Free(p);
        EXPECT_TRUE(rm.Live.empty());
    }
    EXPECT_TRUE(rm.Problems.empty());
}

// For 8 user bytes the lower gap covers offsets -4 to -1 and the upper gap 8 to 11. The cases hit
// both ends of each gap, so a check that skips an outer byte fails. Each case runs with the switch
// on and off, and through both a release and a resize.
TEST_F(MsvcHooks, DamagedGapsAreErrorsWhileGuardsAreOn)
{
    const struct {
        int Offset; // from the user data; the block holds 8 bytes
        const char* Error;
    } cases[] = {
        {-1, "Write below the lower bound."},
        {-4, "Write below the lower bound."},
        {8, "Write above the upper bound."},
        {11, "Write above the upper bound."},
    };
    for (const auto& c : cases) {
        for (bool guards : {true, false}) {
            for (bool resize : {false, true}) {
                SCOPED_TRACE(
                    std::to_string(c.Offset) + (guards ? " guards" : "") + (resize ? " realloc" : ""));
                rm.Problems.clear();
                Guards(guards);
                auto* p = static_cast<uint8_t*>(crt.Malloc(8));
                // Zero differs from the 0xFD that fills an intact gap.
                p[c.Offset] = 0;
                // The size stays 8, so this shows that a resize checks the old gaps even when
                // nothing grows.
                void* q = resize ? crt.Realloc(p, 8) : nullptr;
                if (resize) {
                    // The resized block has fresh gaps.
                    ExpectRecord(q, 8, "reallocated memory", kReallocId);
                    crt.Free(q);
                } else {
                    crt.Free(p);
                }
                EXPECT_TRUE(rm.Live.empty());
                if (!guards) {
                    EXPECT_TRUE(rm.Problems.empty());
                    continue;
                }
                // Exactly one report per damaged block: after a resize, the later release of the
                // new block must not add a second.
                ASSERT_EQ(rm.Problems.size(), 1u);
                EXPECT_EQ(rm.Problems[0].Text, c.Error);
                // The report names the block by its old user address, even if the resize moved it.
                EXPECT_EQ(rm.Problems[0].Record->Handle, Handle(p));
                EXPECT_EQ(rm.Problems[0].Record->Origin, kOriginError);
                EXPECT_EQ(rm.Problems[0].Record->FuncId, -1);
            }
        }
    }
}

// Whether a block is recorded depends on the low 16 bits of its block use: 0x10002 has 2 there,
// just like the plain 2, and both stay out of the records.
TEST_F(MsvcHooks, TheRuntimesOwnBlocksAreNotRecorded)
{
    crt.Free(crt.Malloc(1)); // rewires the calls first
    const struct {
        int BlockUse;
        bool Recorded;
    } cases[] = {
        {2, false},
        {0x10002, false}, // subtype in the high half
        {1, true},
        {4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.BlockUse);
        void* p = crt.MallocDbg(24, c.BlockUse, nullptr, 0);
        EXPECT_EQ(rm.Find(Handle(p)) != nullptr, c.Recorded);
        crt.FreeDbg(p, c.BlockUse);
        EXPECT_TRUE(rm.Live.empty());
    }
    // The hooks must leave out such blocks on release too, or each would look like an unknown
    // block and raise a warning.
    EXPECT_TRUE(rm.Problems.empty()) << "no release of an unrecorded runtime block is reported";
}

TEST_F(MsvcHooks, ReleasingNothingOrAnUnknownBlock)
{
    // Releasing null must not reach the resource manager at all, not even as a logged call.
    crt.Free(nullptr);
    EXPECT_TRUE(rm.Problems.empty());
    EXPECT_TRUE(rm.Log.empty());
    // A block the group does not hold.
    void* early = crt.Malloc(16);
    // Only the record is dropped; the runtime still owns the block. Its release must go through
    // and be reported once, as a warning and not as an error.
    rm.Live.clear();
    crt.Free(early);
    ASSERT_EQ(rm.Problems.size(), 1u);
    EXPECT_EQ(rm.Problems[0].Record->Origin, kOriginWarning);
}

// SetUp has installed once already, so these are the second and third installs over calls that are
// already rewired. Each block must still get its record under the user address and lose it on
// release.
TEST_F(MsvcHooks, InstallingAgainKeepsRewiredModulesAllocating)
{
    for (TDebugRuntime* r : Runtimes())
        r->Free(r->Malloc(1));
    InstallMsvcHooks();
    InstallMsvcHooks();
    for (TDebugRuntime* r : Runtimes()) {
        SCOPED_TRACE(r->Label);
        void* p = r->Malloc(12);
        ASSERT_NE(p, nullptr);
        ExpectRecord(p, 12, "allocated memory", kAllocId);
        r->Free(p);
    }
    EXPECT_TRUE(rm.Live.empty());
}

TEST_F(MsvcHooks, UninstallingGivesBackHooksAndCalls)
{
    for (TDebugRuntime* r : Runtimes())
        r->Free(r->Malloc(1));
    UninstallMsvcHooks();
    // Set while nothing is installed, so the next install finds a hook already in place and has to
    // remember it.
    for (TDebugRuntime* r : Runtimes())
        r->SetAllocHook(&PreviousHook);
    InstallMsvcHooks();
    for (TDebugRuntime* r : Runtimes())
        r->Free(r->Malloc(1)); // rewired again
    // This must bring back PreviousHook, not null, and must also undo the rewired calls.
    UninstallMsvcHooks();
    // From here on, a log entry can only come from a call that still leads into the hooks.
    rm.Log.clear();
    for (TDebugRuntime* r : Runtimes()) {
        SCOPED_TRACE(r->Label);
        EXPECT_EQ(r->GetAllocHook(), &PreviousHook);
        // Leaves the runtime without a hook. The modules outlive this test, so a PreviousHook left
        // here would be what later uninstalls restore.
        r->SetAllocHook(nullptr);
        void* p = r->Malloc(10);
        ASSERT_NE(p, nullptr);
        r->Free(p);
    }
    EXPECT_TRUE(rm.Log.empty()) << "no call leads to the library any more";
}

TEST_F(MsvcHooks, AModuleNamedByTheHostIsHookedAlone)
{
    // SetUp has attached all three runtimes; they must be detached to show what naming one module
    // attaches.
    UninstallMsvcHooks();
    // The name is given in capitals while the module was loaded in lower case, so the match must
    // ignore case.
    HookStaticCrtModule("CRTSTATIC.DLL");
    EXPECT_EQ(linked.GetAllocHook(), &CrtAllocHook);
    EXPECT_EQ(crt.GetAllocHook(), &CrtAllocHook) << "the runtime DLLs are attached on the way";
    EXPECT_EQ(renamed.GetAllocHook(), nullptr);
    void* p = linked.Malloc(20);
    ExpectRecord(p, 20, "allocated memory", kAllocId);
    linked.Free(p);
    // The first name has a record but no loaded module, the second has no record. Neither may
    // attach anything.
    HookStaticCrtModule("notloaded.dll");
    HookStaticCrtModule("unlisted.dll");
    EXPECT_EQ(renamed.GetAllocHook(), nullptr);
    UninstallMsvcHooks();
}

TEST_F(MsvcHooks, ATargetsOwnHookThatChainsToOursIsLeftAsItIs)
{
    const std::string code = TargetHookCode();
    for (bool rewiredBefore : {true, false}) {
        SCOPED_TRACE(
            rewiredBefore ? "the runtime's calls rewired before" : "the target's hook from the start");
        if (rewiredBefore) {
            crt.Free(crt.Realloc(crt.Malloc(1), 2));
        } else {
            UninstallMsvcHooks();
            InstallMsvcHooks();
        }
        rm.Live.clear();
        rm.Problems.clear();
        g_chainedHook = crt.SetAllocHook(&TargetHook);
        ASSERT_EQ(g_chainedHook, &CrtAllocHook);
        g_ownRoutineCalls = 0;
        for (int i = 0; i < 3; ++i) {
            void* p = crt.Malloc(10);
            ASSERT_NE(p, nullptr);
            if (rewiredBefore)
                ExpectRecord(p, 10, "allocated memory", kAllocId);
            void* q = crt.Realloc(p, 30);
            ASSERT_NE(q, nullptr);
            if (rewiredBefore)
                ExpectRecord(q, 30, "reallocated memory", kReallocId);
            crt.Free(q);
        }
        EXPECT_EQ(g_ownRoutineCalls, 9) << "the target's own call still leads to its own routine";
        EXPECT_EQ(TargetHookCode(), code);
        EXPECT_TRUE(rm.Live.empty()) << rm.Live.size() << " records left, the first of size "
                                     << (rm.Live.empty() ? 0 : rm.Live.begin()->second.Record->Size);
        EXPECT_TRUE(rm.Problems.empty())
            << rm.Problems.size()
            << " problems, the first: " << (rm.Problems.empty() ? "" : rm.Problems[0].Text);
        crt.SetAllocHook(&CrtAllocHook);
    }
    UninstallMsvcHooks();
    EXPECT_EQ(TargetHookCode(), code);
}

TEST_F(MsvcHooks, ModulesTheHostNoLongerListsKeepAllocating)
{
    const struct {
        const char* What;
        std::vector<TRecord> Records;
    } cases[] = {
        {"its record names another module now",
            {{"crtstatic.dll", linked.HookOffset()}, {"crtstatic.dll", linked.HookOffset()}}},
        {"fewer records", {{"crtstatic.dll", linked.HookOffset()}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        for (TDebugRuntime* r : Runtimes())
            r->Free(r->Realloc(r->Malloc(1), 2)); // every call rewired
        SetRecords(c.Records);
        InstallMsvcHooks(); // the host's message 1005
        rm.Live.clear();
        void* p = renamed.Malloc(8);
        ASSERT_NE(p, nullptr);
        p = renamed.Realloc(p, 100);
        ASSERT_NE(p, nullptr);
        EXPECT_NE(renamed.Expand(p, 50), nullptr);
        renamed.Free(p);
        EXPECT_NE(renamed.GetAllocHook(), &CrtAllocHook) << "the module is no longer hooked";
        EXPECT_TRUE(rm.Live.empty());
        // The modules still listed stay hooked.
        void* q = linked.Malloc(8);
        ExpectRecord(q, 8, "allocated memory", kAllocId);
        linked.Free(q);
        // Listed again, the module is hooked anew.
        SetRecords(StandardRecords());
        InstallMsvcHooks();
        EXPECT_EQ(renamed.GetAllocHook(), &CrtAllocHook);
        void* b = renamed.Malloc(12);
        ExpectRecord(b, 12, "allocated memory", kAllocId);
        renamed.Free(b);
        EXPECT_TRUE(rm.Live.empty());
        EXPECT_TRUE(rm.Problems.empty());
    }
}

// Twelve threads on two runtimes, each holding its heap lock from the hook call to the base allocator
// as the real runtime does; the first calls are rewired while the others run.
TEST_F(MsvcHooks, ConcurrentMixedWorkKeepsTheRecordsExact)
{
    UninstallMsvcHooks();
    InstallMsvcHooks();
    Guards(true);
    rm.Logging = false;
    rm.Live.clear();
    rm.Problems.clear();
    constexpr int kThreads = 12;
    constexpr int kSteps = 3000;
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, go] {
            TDebugRuntime& r = t % 2 ? linked : crt;
            uint32_t seed = 777u + t;
            auto next = [&seed] {
                seed = seed * 1664525u + 1013904223u;
                return seed >> 8;
            };
            struct TBlock {
                void* P;
                int Use;
            };
            std::vector<TBlock> blocks;
            WaitForSingleObject(go, INFINITE);
            for (int step = 0; step < kSteps; ++step) {
                const size_t size = 1 + next() % 300;
                const int use = next() % 4 == 0 ? 2 : 1; // type 2: the runtime's own blocks
                const uint32_t op = blocks.empty() ? 0 : next() % 4;
                if (op == 0 || blocks.size() < 4) {
                    void* p = use == 2 ? r.MallocDbg(size, 2, nullptr, 0) : r.Malloc(size);
                    if (p)
                        blocks.push_back({p, use});
                    continue;
                }
                TBlock& b = blocks[next() % blocks.size()];
                if (op == 1) {
                    void* q = b.Use == 2 ? r.ReallocDbg(b.P, size, 2, nullptr, 0) : r.Realloc(b.P, size);
                    if (q)
                        b.P = q;
                } else if (op == 2) {
                    if (b.Use == 2)
                        r.ExpandDbg(b.P, size, 2, nullptr, 0);
                    else
                        r.Expand(b.P, size);
                } else {
                    if (b.Use == 2)
                        r.FreeDbg(b.P, 2);
                    else
                        r.Free(b.P);
                    b = blocks.back();
                    blocks.pop_back();
                }
            }
            for (const TBlock& b : blocks)
                if (b.Use == 2)
                    r.FreeDbg(b.P, 2);
                else
                    r.Free(b.P);
        });
    SetEvent(go);
    for (std::thread& t : threads)
        t.join();
    CloseHandle(go);
    EXPECT_TRUE(rm.Problems.empty()) << rm.Problems.size() << " problems, the first: "
                                     << (rm.Problems.empty() ? "" : rm.Problems[0].Text);
    int64_t size = 0;
    for (const auto& [handle, live] : rm.Live)
        size += live.Record->Size;
    EXPECT_EQ(rm.Live.size(), 0u);
    EXPECT_EQ(size, 0);
}

// A DLL whose DllMain allocates from the runtime loads and unloads while the hooks go in and out: the
// allocating thread holds the loader lock and the heap lock when it reaches the hook.
TEST_F(MsvcHooks, InstallingBesideADllMainThatAllocatesNeverWaitsOnTheLoader)
{
    const std::string user = BesideThisProgram("crtuser.dll");
    volatile LONG stop = 0;
    std::thread loader([&] {
        while (!stop) {
            HMODULE m = LoadLibraryA(user.c_str());
            if (m)
                FreeLibrary(m);
            // The loader lock is no fair lock: without a pause the installing thread could starve.
            Sleep(0);
        }
    });
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    volatile LONG cyclesDone = 0;
    std::thread cycles([&] {
        const DWORD start = GetTickCount();
        for (int i = 0; i < 40 && GetTickCount() - start < 8000; ++i) {
            UninstallMsvcHooks();
            InstallMsvcHooks();
            HookStaticCrtModule("crtstatic.dll");
            InterlockedIncrement(&cyclesDone);
        }
        SetEvent(done);
    });
    // A busy machine makes each cycle slow; a cycle that never ends is the fault.
    LONG seen = -1;
    DWORD lastProgress = GetTickCount();
    while (WaitForSingleObject(done, 500) != WAIT_OBJECT_0) {
        if (cyclesDone != seen) {
            seen = cyclesDone;
            lastProgress = GetTickCount();
        } else if (GetTickCount() - lastProgress > 60000) {
            ADD_FAILURE() << "install and uninstall hang beside the loader after " << seen << " cycles";
            std::fflush(stdout);
            // The hung threads hold the loader lock: even ExitProcess would wait for it.
            TerminateProcess(GetCurrentProcess(), 3);
        }
    }
    EXPECT_GT(cyclesDone, 0);
    stop = 1;
    cycles.join();
    loader.join();
    CloseHandle(done);
    EXPECT_TRUE(rm.Problems.empty());
}

// Records of the host that would make the library call something that is no routine of a debug runtime
// in the named module's code.
TEST_F(MsvcHooks, HostRecordsOutsideTheModulesCodeOrInTheSystemFolderAreNotCalled)
{
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    auto offsetIn = [](HMODULE m, const char* name) {
        return static_cast<int32_t>(
            reinterpret_cast<uintptr_t>(GetProcAddress(m, name)) - reinterpret_cast<uintptr_t>(m));
    };
    const std::vector<TRecord> records = {
        {"crtstatic.dll", linked.Offset(linked.DataRoutine)}, // the module's data
        {"crtstatic.dll", 0x40}, // its header
        {"kernel32.dll", offsetIn(kernel, "ExitProcess")},
        {"KERNEL32.DLL", offsetIn(kernel, "Sleep")},
    };
    UninstallMsvcHooks();
    SetRecords(records);
    InstallMsvcHooks();
    HookStaticCrtModule("kernel32.dll");
    HookStaticCrtModule("crtstatic.dll");
    EXPECT_EQ(linked.DataRoutineRan(), 0);
    EXPECT_EQ(linked.GetAllocHook(), nullptr);
    // A valid record for a module in the list is still hooked.
    SetRecords({{"kernel32.dll", offsetIn(kernel, "Sleep")}, {"crtstatic.dll", linked.HookOffset()}});
    InstallMsvcHooks();
    EXPECT_EQ(linked.GetAllocHook(), &CrtAllocHook);
    void* p = linked.Malloc(5);
    ExpectRecord(p, 5, "allocated memory", kAllocId);
    linked.Free(p);
}

// The target finds after each call of its runtime the last error that the runtime leaves without the
// library: the allocation hook and the rewired base calls leave it alone, on calls that succeed and on
// calls that fail.
TEST_F(MsvcHooks, EachCallLeavesTheLastErrorTheRuntimeLeavesWithoutTheHooks)
{
    struct TState {
        void* Block = nullptr;
    };
    const struct {
        const char* name;
        std::function<void(TDebugRuntime&, TState&)> call;
    } cases[] = {
        {"malloc", [](TDebugRuntime& r, TState& s) { s.Block = r.Malloc(24); }},
        {"malloc failing", [](TDebugRuntime& r, TState&) { r.Malloc(0x7FFFFFF0); }},
        {"realloc", [](TDebugRuntime& r, TState& s) { s.Block = r.Realloc(s.Block, 100); }},
        {"realloc failing", [](TDebugRuntime& r, TState& s) { r.Realloc(s.Block, 0x7FFFFFF0); }},
        {"_expand", [](TDebugRuntime& r, TState& s) { r.Expand(s.Block, 100); }},
        {"_malloc_dbg of the runtime's own",
            [](TDebugRuntime& r, TState&) { r.FreeDbg(r.MallocDbg(8, 2, nullptr, 0), 2); }},
        {"free", [](TDebugRuntime& r, TState& s) { r.Free(s.Block); }},
        {"free of nothing", [](TDebugRuntime& r, TState&) { r.Free(nullptr); }},
    };
    const DWORD starts[] = {0xDEADBEEF, ERROR_SUCCESS};
    // Without the library first: what each call leaves.
    UninstallMsvcHooks();
    for (TDebugRuntime* r : Runtimes())
        r->SetAllocHook(nullptr);
    std::vector<DWORD> left;
    // Once through first: a runtime's first calls set up its own state.
    for (TDebugRuntime* r : Runtimes()) {
        TState state;
        for (const auto& c : cases)
            c.call(*r, state);
    }
    for (TDebugRuntime* r : Runtimes())
        for (DWORD start : starts) {
            TState state;
            for (const auto& c : cases) {
                SetLastError(start);
                c.call(*r, state);
                left.push_back(GetLastError());
            }
        }
    InstallMsvcHooks();
    size_t at = 0;
    for (bool guards : {false, true}) {
        Guards(guards);
        at = 0;
        for (TDebugRuntime* r : Runtimes())
            for (DWORD start : starts) {
                TState state;
                for (const auto& c : cases) {
                    SCOPED_TRACE(testing::Message()
                        << r->Label << " " << c.name << " from " << start << (guards ? " guarded" : ""));
                    SetLastError(start);
                    c.call(*r, state);
                    EXPECT_EQ(GetLastError(), left[at++]);
                }
            }
    }
    EXPECT_TRUE(rm.Live.empty());
}

} // namespace
