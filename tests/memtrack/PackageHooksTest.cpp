// The VCL runtime package hooks: their catalogue rows, and blocks made, resized and released through a
// stand-in package (VCL60.bpl, served from the process heap, so the heap tells what the runtime was
// asked for and whether it got its own addresses back).
#include "FakeHookManager.h"
#include "RecordingResourceManager.h"
#include "memtrack/MemHelpers.h"
#include "memtrack/VCLMemoryIds.h"
#include "memtrack/VCLPackageHookModule.h"
#include "runtime/WiretapSharedVars.h"
#include "tests/BesideThisProgram.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <thread>

// Passes the first three integer arguments in EAX, EDX and ECX, as Delphi's register convention
// does. The routine types below take at most two arguments, so none goes on the stack. A mismatch
// here would hand the replacements wrong arguments.
#define DELPHI_REGISTER __attribute__((regparm(3), stdcall))

namespace {

using TRegAlloc = void*(DELPHI_REGISTER*)(int32_t);
using TRegFree = int32_t(DELPHI_REGISTER*)(void*);
using TRegRealloc = void*(DELPHI_REGISTER*)(void*, int32_t);
using TRegReallocVar = void*(DELPHI_REGISTER*)(void**, int32_t);
using TCAlloc = void*(__cdecl*)(int32_t);
using TCFree = int32_t(__cdecl*)(void*);
using TCRealloc = void*(__cdecl*)(void*, int32_t);

// In registration order: the catalogue test finds package p's rows at p * 12.
const char* const kPackages[]
    = {"VCL35.bpl", "VCL40.bpl", "VCL50.bpl", "VCL60.bpl", "RTL70.bpl", "RTL80.bpl", "VCL80.bpl"};
// Runs parallel to kDbNames, index by index. Entries 3 to 8 are three pairs of export names, each
// pair for one routine; the last three are the Sys routines, which bcbmm.dll exports under the
// same names.
const char* const kPackageExports[] = {"@System@GetMemory$qi", "@System@FreeMemory$qpv",
    "@System@ReallocMemory$qpvi", "@System@@GetMem$qqrv", "@System@@GetMem$qqri", "@System@@FreeMem$qqrv",
    "@System@@FreeMem$qqrpv", "@System@@ReallocMem$qqrv", "@System@@ReallocMem$qqrrpvi",
    "@System@SysGetMem$qqri", "@System@SysFreeMem$qqrpv", "@System@SysReallocMem$qqrpvi"};
// The name of each export as the catalogue row gives it; both names of a pair share one entry
// text.
const char* const kDbNames[] = {"GetMemory", "FreeMemory", "ReallocMemory", "GetMem", "GetMem", "FreeMem",
    "FreeMem", "ReallocMem", "ReallocMem", "SysGetMem", "SysFreeMem", "SysReallocMem"};

// The heap reports the size that was asked for, without rounding, and expects the start of a
// block. A matching size therefore also shows where the runtime's block begins.
size_t RuntimeSize(const void* block)
{
    return HeapSize(GetProcessHeap(), 0, block);
}

uint8_t* Bytes(void* p)
{
    return static_cast<uint8_t*>(p);
}

// A global, because the routines in kFamilies are plain function pointers and can capture nothing.
TFakeHookManager* g_hooks = nullptr;

// The replacement of VCL60.bpl's export, the package whose routines the test hands the hooks.
template <class F> F Hook(const char* name, const char* library = "VCL60.bpl")
{
    return g_hooks->Hook<F>(name, library);
}

class PackageHooks : public ::testing::Test {
protected:
    // The order matters: IdOf must be set before InstallPackageHooks, since ids are handed out as
    // rows are registered, and the addresses are resolved from the package after that.
    static void SetUpTestSuite()
    {
        package = LoadLibraryA(BesideThisProgram("VCL60.bpl").c_str());
        ASSERT_NE(package, nullptr);
        GlobalVars = new TGlobalVars;
        g_hooks = new TFakeHookManager(nullptr);
        // The id is the index of the row just added, so the ids checked in the catalogue test can
        // be worked out from row positions.
        g_hooks->IdOf
            = [](const TFakeHookManager::TRegistration&) { return int32_t(g_hooks->Registered.size()) - 1; };
        InstallPackageHooks(g_hooks);
        g_hooks->ResolveFrom(package, "VCL60.bpl");
    }
    static void TearDownTestSuite()
    {
        delete GlobalVars;
        GlobalVars = nullptr;
    }
    // Each test has its own rm, while the manager lives for the whole suite and has to be pointed
    // at it. Nonzero group and item ids switch recording on.
    void SetUp() override
    {
        rm.Logging = false;
        g_hooks->ResourceManager = &rm;
        VclMemoryGroupId = 2;
        VclMemoryItemId = 3;
        Guards(false);
    }
    // Recording is switched off and the manager's pointer cleared before the fixture, and rm with
    // it, is destroyed.
    void TearDown() override
    {
        VclMemoryGroupId = VclMemoryItemId = 0;
        Guards(false);
        g_hooks->ResourceManager = nullptr;
    }
    static void Guards(bool on) { GlobalVars->GetBlock()->CheckBounds = on ? 1 : 0; }
    // Tests compare the whole list, so an additional report fails them as well as a missing one.
    std::vector<std::string> ProblemTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& p : rm.Problems)
            texts.push_back(p.Text);
        return texts;
    }

    static inline HMODULE package = nullptr;
    TRecordingResourceManager rm;
};

TEST_F(PackageHooks, CatalogueListsEveryExportOfEveryLibrary)
{
    const auto& rows = g_hooks->Registered;
    ASSERT_EQ(rows.size(), 7u * 12 + 3 + 3);
    for (size_t p = 0; p < 7; ++p)
        for (size_t i = 0; i < 12; ++i) {
            const auto& row = rows[p * 12 + i];
            EXPECT_EQ(row.Library, kPackages[p]);
            EXPECT_EQ(row.Name, kPackageExports[i]);
            EXPECT_EQ(row.DbName, kDbNames[i]);
            EXPECT_NE(row.Variable, nullptr);
        }
    const char* const borlndmm[]
        = {"@Borlndmm@SysGetMem$qqri", "@Borlndmm@SysFreeMem$qqrpv", "@Borlndmm@SysReallocMem$qqrpvi"};
    for (size_t i = 0; i < 3; ++i) {
        const auto& b = rows[84 + i];
        const auto& c = rows[87 + i];
        EXPECT_EQ(b.Library, "borlndmm.dll");
        EXPECT_EQ(b.Name, borlndmm[i]);
        EXPECT_EQ(c.Library, "bcbmm.dll");
        EXPECT_EQ(c.Name, kPackageExports[9 + i]);
        EXPECT_EQ(b.DbName, kDbNames[9 + i]);
    }
    // Every library has replacements and real-routine variables of its own: each has its own memory
    // manager, and a block must go back to the one that made it.
    std::set<void*> hooks, variables;
    for (const auto& row : rows) {
        hooks.insert(row.Hook);
        variables.insert(row.Variable);
    }
    EXPECT_EQ(hooks.size(), 7u * 9 + 3 + 3);
    EXPECT_EQ(variables.size(), 7u * 9 + 3 + 3);
    // Both export names of GetMem, FreeMem and ReallocMem of one package end in one replacement and one
    // variable.
    for (size_t p = 0; p < 7; ++p)
        for (size_t i : {3u, 5u, 7u}) {
            EXPECT_EQ(rows[p * 12 + i].Hook, rows[p * 12 + i + 1].Hook) << kPackageExports[i];
            EXPECT_EQ(rows[p * 12 + i].Variable, rows[p * 12 + i + 1].Variable) << kPackageExports[i];
        }
    // The ids of the last registration stay; a routine with two rows takes its first row's.
    EXPECT_EQ(VclPackageHooks::GetMemoryId, 72);
    EXPECT_EQ(VclPackageHooks::ReallocMemoryId, 74);
    EXPECT_EQ(VclPackageHooks::GetMemId, 75);
    EXPECT_EQ(VclPackageHooks::ReallocMemId, 79);
    EXPECT_EQ(VclPackageHooks::SysGetMemId, 87);
    EXPECT_EQ(VclPackageHooks::SysReallocMemId, 89);
}

// One allocation, release and resize routine of each family.
struct TFamily {
    const char* Name;
    // A pointer, because the id gets its value only when the suite registers the hooks, after this
    // table is built.
    const int32_t* Id;
    void* (*Alloc)(int32_t size);
    int32_t (*Free)(void* p);
    void* (*Realloc)(void* p, int32_t size);
    const char* FailureText;
    const char* ResizeFailureText;
    bool ThroughVariable; // the resize leaves its block in the caller's variable
};
// The wrappers give all three families one signature. ReallocMem changes the caller's variable, so
// its wrapper passes the address of its own parameter and returns what is left there.
const TFamily kFamilies[] = {
    {"GetMem", &VclPackageHooks::GetMemId,
        [](int32_t n) { return Hook<TRegAlloc>("@System@@GetMem$qqri")(n); },
        [](void* p) { return Hook<TRegFree>("@System@@FreeMem$qqrpv")(p); },
        [](void* p, int32_t n) {
            Hook<TRegReallocVar>("@System@@ReallocMem$qqrrpvi")(&p, n);
            return p;
        },
        "GetMem allocation failure", "ReallocMem allocation failure", true},
    {"GetMemory", &VclPackageHooks::GetMemoryId,
        [](int32_t n) { return Hook<TCAlloc>("@System@GetMemory$qi")(n); },
        [](void* p) { return Hook<TCFree>("@System@FreeMemory$qpv")(p); },
        [](void* p, int32_t n) { return Hook<TCRealloc>("@System@ReallocMemory$qpvi")(p, n); },
        "GetMemory allocation failure", "ReallocMemory allocation failure", false},
    {"SysGetMem", &VclPackageHooks::SysGetMemId,
        [](int32_t n) { return Hook<TRegAlloc>("@System@SysGetMem$qqri")(n); },
        [](void* p) { return Hook<TRegFree>("@System@SysFreeMem$qqrpv")(p); },
        [](void* p, int32_t n) { return Hook<TRegRealloc>("@System@SysReallocMem$qqrpvi")(p, n); },
        "SysGetMem allocation failure", "SysReallocMemory allocation failure", false},
};

// Runs each family with the switch off and on. The record must look the same both times, holding
// the caller's address and size; only the runtime's block differs.
TEST_F(PackageHooks, BlocksAreRecordedAndRemovedWithAndWithoutGuards)
{
    for (const TFamily& f : kFamilies)
        for (bool guards : {false, true}) {
            SCOPED_TRACE(std::string(f.Name) + (guards ? " guarded" : ""));
            Guards(guards);
            void* p = f.Alloc(10);
            ASSERT_NE(p, nullptr);
            auto* live = rm.Find(reinterpret_cast<uintptr_t>(p));
            ASSERT_NE(live, nullptr);
            EXPECT_EQ(live->Name, f.Name);
            EXPECT_EQ(live->GroupIdx, 2);
            EXPECT_EQ(live->Record->ItemId, 3);
            EXPECT_EQ(live->Record->Size, 10);
            EXPECT_EQ(live->Record->FuncId, *f.Id);
            // The runtime's block starts 4 bytes before the user area and holds 4 + 10 + 4 = 18
            // bytes.
            void* runtimeBlock = guards ? Bytes(p) - 4 : p;
            EXPECT_EQ(RuntimeSize(runtimeBlock), guards ? 18u : 10u);
            if (guards) {
                EXPECT_TRUE(MemHelpers::GuardIntact(Bytes(p) - 4));
                EXPECT_TRUE(MemHelpers::GuardIntact(Bytes(p) + 10));
            }
            // The runtime gets its own address back: the heap accepts the release.
            EXPECT_EQ(f.Free(p), 0);
            EXPECT_TRUE(rm.Live.empty());
            EXPECT_TRUE(rm.Problems.empty());
        }
}

TEST_F(PackageHooks, GuardedEmptyBlocksAreRealBlocks)
{
    Guards(true);
    // Without guards a request for 0 bytes yields null; the guards turn it into a request for 8,
    // which gives a block that has to be recorded and released.
    void* p = Hook<TRegAlloc>("@System@@GetMem$qqrv")(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(RuntimeSize(Bytes(p) - 4), 8u);
    ASSERT_NE(rm.Find(reinterpret_cast<uintptr_t>(p)), nullptr);
    EXPECT_EQ(rm.Find(reinterpret_cast<uintptr_t>(p))->Record->Size, 0);

    // ReallocMem(P, 0) on a guarded block resizes it to the 8 guard bytes instead of releasing it.
    void* q = Hook<TRegAlloc>("@System@@GetMem$qqri")(20);
    void* v = q;
    Hook<TRegReallocVar>("@System@@ReallocMem$qqrv")(&v, 0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(RuntimeSize(Bytes(v) - 4), 8u);
    EXPECT_TRUE(MemHelpers::GuardIntact(Bytes(v) - 4));
    // The user area is empty, so the upper guard starts at the user address itself.
    EXPECT_TRUE(MemHelpers::GuardIntact(Bytes(v)));
    // The heap may shrink the block in place, and then the old address is still the recorded one.
    if (v != q) {
        EXPECT_EQ(rm.Find(reinterpret_cast<uintptr_t>(q)), nullptr);
    }
    auto* live = rm.Find(reinterpret_cast<uintptr_t>(v));
    ASSERT_NE(live, nullptr);
    // A successful resize records the block under the resizing routine's name instead of GetMem.
    EXPECT_EQ(live->Name, "ReallocMem");
    EXPECT_EQ(live->Record->Size, 0);
    EXPECT_EQ(Hook<TRegFree>("@System@@FreeMem$qqrv")(v), 0);
    EXPECT_EQ(Hook<TRegFree>("@System@@FreeMem$qqrv")(p), 0);
    EXPECT_TRUE(rm.Live.empty());
    EXPECT_TRUE(rm.Problems.empty());
}

TEST_F(PackageHooks, DamagedGuardsAreReportedAndTheBlockStillGoesBack)
{
    const struct {
        // Offset -1 is the last byte of the lower guard and 12 the first byte of the upper one,
        // the bytes an overrun by one would hit.
        int Offset; // of the damaged byte from the user address, for a user area of 12 bytes
        const char* Text;
    } kCases[] = {{-1, "Write below the lower bound."}, {12, "Write above the upper bound."}};
    Guards(true);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Text);
        rm.Problems.clear();
        void* p = Hook<TRegAlloc>("@System@@GetMem$qqri")(12);
        Bytes(p)[c.Offset] = 0;
        // The zero result shows that the heap took the block back, so the damage changes only what
        // is reported.
        EXPECT_EQ(Hook<TRegFree>("@System@@FreeMem$qqrpv")(p), 0);
        ASSERT_EQ(ProblemTexts(), std::vector<std::string>{c.Text});
        EXPECT_EQ(rm.Problems[0].Record->Handle, static_cast<int32_t>(reinterpret_cast<uintptr_t>(p)));
        // The report describes the damage, not the block, and carries size 0 instead of 12.
        EXPECT_EQ(rm.Problems[0].Record->Size, 0);
        EXPECT_TRUE(rm.Live.empty());
    }
}

TEST_F(PackageHooks, BlocksKeepTheLayoutTheyWentOutWith)
{
    for (const TFamily& f : kFamilies) {
        SCOPED_TRACE(f.Name);
        // Guarded, then released after the switch went off.
        Guards(true);
        void* guarded = f.Alloc(16);
        // The release must go by how the block was made, not by the current switch. Otherwise the
        // runtime would get an address 4 bytes into its block.
        Guards(false);
        EXPECT_EQ(f.Free(guarded), 0);

        // Unguarded, then resized with the switch on: the bytes stay where the caller left them.
        void* plain = f.Alloc(16);
        std::memcpy(plain, "abcdefgh", 8);
        Guards(true);
        void* q = f.Realloc(plain, 4000);
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(std::memcmp(q, "abcdefgh", 8), 0);
        // 4000 and not 4008: a block made without guards stays without them when it is resized.
        EXPECT_EQ(RuntimeSize(q), 4000u);
        EXPECT_EQ(f.Free(q), 0);

        // Resized from nil with the switch on: guarded.
        void* fresh = f.Realloc(nullptr, 5);
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(RuntimeSize(Bytes(fresh) - 4), 13u);
        EXPECT_EQ(f.Free(fresh), 0);
        Guards(false);
        EXPECT_TRUE(rm.Live.empty());
        EXPECT_TRUE(rm.Problems.empty());
    }
}

TEST_F(PackageHooks, FailuresAreErrorsAndKeepTheOldBlock)
{
    for (const TFamily& f : kFamilies)
        for (bool guards : {false, true}) {
            SCOPED_TRACE(std::string(f.Name) + (guards ? " guarded" : ""));
            Guards(guards);
            rm.Problems.clear();
            // Even with 8 guard bytes added, the size is 0x7FFFFFF8 and still fits a signed 32-bit
            // value, so the request fails in the heap and not by overflow.
            EXPECT_EQ(f.Alloc(0x7FFFFFF0), nullptr);
            ASSERT_EQ(ProblemTexts(), std::vector<std::string>{f.FailureText});
            // No block exists, so the report has no address to name.
            EXPECT_EQ(rm.Problems[0].Record->Handle, 0);
            EXPECT_TRUE(rm.Live.empty());

            // A resize that finds no room leaves the caller its block and the block its record.
            void* p = f.Alloc(8);
            rm.Problems.clear();
            // ReallocMem leaves the caller's variable as it was, so its wrapper returns p; the
            // other two families return null.
            EXPECT_EQ(f.Realloc(p, 0x7FFFFFF0), f.ThroughVariable ? p : nullptr);
            EXPECT_EQ(ProblemTexts(), std::vector<std::string>{f.ResizeFailureText});
            ASSERT_NE(rm.Find(reinterpret_cast<uintptr_t>(p)), nullptr);
            // The record must still be the allocation's, with its name and size 8, so that the
            // release below finds it.
            EXPECT_EQ(rm.Find(reinterpret_cast<uintptr_t>(p))->Name, f.Name);
            EXPECT_EQ(rm.Find(reinterpret_cast<uintptr_t>(p))->Record->Size, 8);
            EXPECT_EQ(f.Free(p), 0);
            EXPECT_TRUE(rm.Live.empty());
        }
}

// The record of a block that a resize could not change is the block's own still: made by the thread
// and the call that made the block.
TEST_F(PackageHooks, AFailedResizeLeavesTheOldRecordAsItWas)
{
    for (const TFamily& f : kFamilies)
        for (bool guards : {false, true}) {
            SCOPED_TRACE(std::string(f.Name) + (guards ? " guarded" : ""));
            Guards(guards);
            void* p = f.Alloc(8);
            ASSERT_NE(rm.Find(reinterpret_cast<uintptr_t>(p)), nullptr);
            const TResourceRecord* made = rm.Find(reinterpret_cast<uintptr_t>(p))->Record.get();
            const int32_t sequence = made->Sequence;
            std::thread([&] { f.Realloc(p, 0x7FFFFFF0); }).join();
            const auto* live = rm.Find(reinterpret_cast<uintptr_t>(p));
            ASSERT_NE(live, nullptr);
            EXPECT_EQ(live->Record.get(), made);
            EXPECT_EQ(live->Record->Sequence, sequence);
            EXPECT_EQ(live->Record->ThreadId, static_cast<int32_t>(GetCurrentThreadId()));
            EXPECT_EQ(live->Record->Size, 8);
            EXPECT_EQ((live->Record->Flags & kRecordGuarded) != 0, guards);
            EXPECT_EQ(ProblemTexts(), std::vector<std::string>{f.ResizeFailureText});
            rm.Problems.clear();
            EXPECT_EQ(f.Free(p), 0);
            EXPECT_TRUE(rm.Live.empty());
        }
}

// Each library's blocks come from, and go back to, that library's own memory manager: VCL60.bpl serves
// them from the process heap, the shared memory-manager library from a heap of its own.
TEST_F(PackageHooks, EachLibrarysBlocksGoBackToItsOwnManager)
{
    HMODULE shared = LoadLibraryA(BesideThisProgram("borlndmm.dll").c_str());
    ASSERT_NE(shared, nullptr);
    g_hooks->ResolveFrom(shared, "borlndmm.dll"); // the host's part for the second library
    const auto holds = reinterpret_cast<BOOL(__cdecl*)(void*)>(
        reinterpret_cast<void*>(GetProcAddress(shared, "StandinHolds")));
    const auto badReleases = reinterpret_cast<LONG(__cdecl*)()>(
        reinterpret_cast<void*>(GetProcAddress(shared, "StandinBadReleases")));
    ASSERT_NE(holds, nullptr);
    const struct {
        const char* Library;
        const char* Get;
        const char* Realloc;
        const char* Free;
        bool OwnHeap;
    } kCases[] = {
        {"borlndmm.dll", "@Borlndmm@SysGetMem$qqri", "@Borlndmm@SysReallocMem$qqrpvi",
            "@Borlndmm@SysFreeMem$qqrpv", true},
        {"VCL60.bpl", "@System@SysGetMem$qqri", "@System@SysReallocMem$qqrpvi", "@System@SysFreeMem$qqrpv",
            false},
    };
    for (bool guards : {false, true})
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(c.Library) + (guards ? " guarded" : ""));
            Guards(guards);
            const auto ownedByItsManager = [&](void* user) {
                void* block = guards ? Bytes(user) - 4 : user;
                return c.OwnHeap ? holds(block) != 0 : HeapValidate(GetProcessHeap(), 0, block) != 0;
            };
            void* p = Hook<TRegAlloc>(c.Get, c.Library)(16);
            ASSERT_NE(p, nullptr);
            EXPECT_TRUE(ownedByItsManager(p));
            void* q = Hook<TRegRealloc>(c.Realloc, c.Library)(p, 4000);
            ASSERT_NE(q, nullptr);
            EXPECT_TRUE(ownedByItsManager(q));
            EXPECT_EQ(Hook<TRegFree>(c.Free, c.Library)(q), 0);
        }
    EXPECT_EQ(badReleases(), 0);
    EXPECT_TRUE(rm.Live.empty());
    EXPECT_TRUE(rm.Problems.empty());
}

// Runs with guards off, as SetUp leaves them. A null result counts as a failure only if bytes were
// asked for.
TEST_F(PackageHooks, EmptyRequestsAndNilReleasesAreNoProblems)
{
    for (const TFamily& f : kFamilies) {
        SCOPED_TRACE(f.Name);
        rm.Problems.clear();
        EXPECT_EQ(f.Alloc(0), nullptr); // the runtime's answer for nothing asked
        EXPECT_EQ(f.Free(nullptr), 0);
        void* p = f.Alloc(8);
        // Unlike the guarded case, a resize to 0 releases the block here, so its record must go
        // and the null result must not be reported as a failed resize.
        EXPECT_EQ(f.Realloc(p, 0), nullptr); // released
        EXPECT_TRUE(rm.Live.empty());
        EXPECT_TRUE(rm.Problems.empty());
    }
}

// Guards are on, yet a block without a record must go to the runtime at the address given. Moving
// it back 4 bytes would make the heap refuse it.
TEST_F(PackageHooks, UnknownBlocksPassUnchangedAndAreWarnedOf)
{
    Guards(true);
    for (const TFamily& f : kFamilies) {
        SCOPED_TRACE(f.Name);
        rm.Problems.clear();
        void* foreign = HeapAlloc(GetProcessHeap(), 0, 24);
        EXPECT_EQ(f.Free(foreign), 0);
        // A single warning, although the release itself succeeds.
        ASSERT_EQ(rm.Problems.size(), 1u);
        EXPECT_EQ(rm.Problems[0].Record->Origin, kOriginWarning);
        EXPECT_EQ(rm.Problems[0].Record->Handle, static_cast<int32_t>(reinterpret_cast<uintptr_t>(foreign)));
    }
}

// A block's record goes before the runtime gets the block back: another thread may be handed the same
// address at once.
TEST_F(PackageHooks, BlocksOfSeveralThreadsAreAllAccountedFor)
{
    // One thread per family, all using the same process heap and the same records.
    Guards(true);
    std::vector<std::thread> threads;
    for (const TFamily& f : kFamilies)
        threads.emplace_back([&f] {
            void* kept[16] = {};
            for (int i = 0; i < 3000; ++i) {
                // Sixteen slots used in turn keep several blocks alive per thread. The first pass
                // finds them empty and only allocates.
                void*& p = kept[i % 16];
                // Sizes run from 8 to 71 and are never 0, so each call should give a real block.
                const int32_t size = 8 + i % 64;
                // Every third step resizes a filled slot; the others release and allocate anew, so
                // addresses pass between threads.
                if (p && i % 3 == 0) {
                    p = f.Realloc(p, size);
                } else {
                    if (p)
                        f.Free(p);
                    p = f.Alloc(size);
                }
                // Fills the whole user area. A block too small, or shared by two threads, would
                // spoil guards and show up in Problems.
                std::memset(p, 'x', size);
            }
            for (void* p : kept)
                f.Free(p);
        });
    // The records are read only after all threads have ended.
    for (auto& t : threads)
        t.join();
    EXPECT_TRUE(rm.Live.empty());
    EXPECT_TRUE(rm.Problems.empty());
}

TEST_F(PackageHooks, NothingIsRecordedWhileTheItemIsNotLive)
{
    // The group id stays 2, so a zero item id alone must stop the recording.
    VclMemoryItemId = 0;
    Guards(true);
    for (const TFamily& f : kFamilies) {
        void* p = f.Alloc(10);
        // No guards are added even though the switch is on. Without a record, the release could
        // not tell that the address has to be moved back by 4.
        EXPECT_EQ(RuntimeSize(p), 10u);
        EXPECT_EQ(f.Free(p), 0);
    }
    EXPECT_TRUE(rm.Live.empty());
    EXPECT_TRUE(rm.Problems.empty());
}

// Each replacement leaves the caller the last error that its real routine leaves when called directly
// from the same value: on calls that succeed and on calls that fail, with guards and without.
TEST_F(PackageHooks, EachReplacementLeavesTheLastErrorItsRealRoutineLeaves)
{
    struct TSide {
        std::function<void*(const char*)> At;
        void* Block = nullptr;
    };
    const struct {
        const char* name;
        std::function<void(TSide&)> call;
    } cases[] = {
        {"GetMem", [](TSide& s) { s.Block = reinterpret_cast<TRegAlloc>(s.At("@System@@GetMem$qqri"))(24); }},
        {"GetMem failing",
            [](TSide& s) { reinterpret_cast<TRegAlloc>(s.At("@System@@GetMem$qqri"))(0x7FFFFFF0); }},
        {"ReallocMem",
            [](TSide& s) {
                reinterpret_cast<TRegReallocVar>(s.At("@System@@ReallocMem$qqrrpvi"))(&s.Block, 100);
            }},
        {"ReallocMem failing",
            [](TSide& s) {
                void* p = s.Block;
                reinterpret_cast<TRegReallocVar>(s.At("@System@@ReallocMem$qqrrpvi"))(&p, 0x7FFFFFF0);
            }},
        {"FreeMem", [](TSide& s) { reinterpret_cast<TRegFree>(s.At("@System@@FreeMem$qqrpv"))(s.Block); }},
        {"GetMemory", [](TSide& s) { s.Block = reinterpret_cast<TCAlloc>(s.At("@System@GetMemory$qi"))(8); }},
        {"ReallocMemory",
            [](TSide& s) {
                s.Block = reinterpret_cast<TCRealloc>(s.At("@System@ReallocMemory$qpvi"))(s.Block, 40);
            }},
        {"ReallocMemory failing",
            [](TSide& s) {
                reinterpret_cast<TCRealloc>(s.At("@System@ReallocMemory$qpvi"))(s.Block, 0x7FFFFFF0);
            }},
        {"FreeMemory", [](TSide& s) { reinterpret_cast<TCFree>(s.At("@System@FreeMemory$qpv"))(s.Block); }},
        {"SysGetMem",
            [](TSide& s) { s.Block = reinterpret_cast<TRegAlloc>(s.At("@System@SysGetMem$qqri"))(8); }},
        {"SysGetMem failing",
            [](TSide& s) { reinterpret_cast<TRegAlloc>(s.At("@System@SysGetMem$qqri"))(0x7FFFFFF0); }},
        {"SysReallocMem",
            [](TSide& s) {
                s.Block = reinterpret_cast<TRegRealloc>(s.At("@System@SysReallocMem$qqrpvi"))(s.Block, 64);
            }},
        {"SysFreeMem",
            [](TSide& s) { reinterpret_cast<TRegFree>(s.At("@System@SysFreeMem$qqrpv"))(s.Block); }},
    };
    auto real = [] {
        return TSide{[](const char* name) { return reinterpret_cast<void*>(GetProcAddress(package, name)); }};
    };
    auto hooked = [] { return TSide{[](const char* name) { return Hook<void*>(name); }}; };
    // Once through first: a runtime's first calls on a thread may set up its own state.
    {
        TSide r = real(), h = hooked();
        for (const auto& c : cases) {
            c.call(r);
            c.call(h);
        }
    }
    rm.Problems.clear();
    for (bool guards : {false, true}) {
        Guards(guards);
        for (const DWORD start : {DWORD(0xDEADBEEF), DWORD(ERROR_SUCCESS)}) {
            TSide r = real(), h = hooked();
            for (const auto& c : cases) {
                SCOPED_TRACE(testing::Message() << c.name << " from " << start << (guards ? " guarded" : ""));
                SetLastError(start);
                c.call(r);
                const DWORD left = GetLastError();
                SetLastError(start);
                c.call(h);
                EXPECT_EQ(GetLastError(), left);
            }
        }
    }
    EXPECT_TRUE(rm.Live.empty());
}

} // namespace
