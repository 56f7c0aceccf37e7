// The C++Builder runtime hooks: their catalogue entries, and the replacements with the test playing the
// host (each variable filled with the export of cc3250mt.dll) and a recording resource manager.
#include "memtrack/BCBMemHookModule.h"
#include "memtrack/MemHelpers.h"
#include "runtime/WiretapSharedVars.h"
#include "runtime/uGeneralAPIHook.h"
#include "tests/BesideThisProgram.h"
#include "tests/memtrack/FakeHookManager.h"
#include "tests/memtrack/RecordingResourceManager.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <map>
#include <set>
#include <string>

namespace {

// InstallBcbHooks gets this group and item and ExpectRecord looks for them in the records; they
// differ so that a swap of the two shows.
constexpr int32_t kGroup = 7;
constexpr int32_t kItem = 8;

using TAlloc = void*(__cdecl*)(size_t);
using TCalloc = void*(__cdecl*)(size_t, size_t);
using TFree = void(__cdecl*)(void*);
using TRealloc = void*(__cdecl*)(void*, size_t);
using TMsize = size_t(__cdecl*)(void*);
using TNewWhere = void*(__cdecl*)(size_t, void**);

// The order is part of the test: entry e is the e-th registration of each library, and the be...
// constants index the same sequence.
const char* const kExports[] = {"_malloc", "_calloc", "_free", "_realloc", "__expand", "__msize",
    "@$bdele$qpv", "@$bdla$qpv", "@$bnew$qui", "@$bnwa$qui", "@$bnew$quipv", "@$bnwa$quipv"};
// Runs parallel to kExports. The last two names repeat because the one-argument and two-argument
// forms of new share a database name, so IdOf gives both the same id for one library.
const char* const kDbNames[] = {"malloc", "calloc", "free", "realloc", "_expand", "_msize", "operator delete",
    "operator delete[]", "operator new", "operator new[]", "operator new", "operator new[]"};

// The recorder finds blocks by the user address as a signed 32-bit number, so tests go through
// this cast before calling Find.
int32_t Handle(const void* p)
{
    return static_cast<int32_t>(reinterpret_cast<uintptr_t>(p));
}
uint8_t* Bytes(void* p)
{
    return static_cast<uint8_t*>(p);
}

// An id per database name and library, so that the test sees which registration a global keeps.
int32_t IdOf(const std::string& dbName, const std::string& libName)
{
    // The mask keeps ids between 0 and 0xFFFFF, so none can equal -1, the FuncId that
    // ExpectOneError wants in an error record.
    return static_cast<int32_t>(std::hash<std::string>()(dbName + "|" + libName) & 0xFFFFF);
}

// The fixture installs the hooks once for the suite and plays the host. A test calls a replacement
// through Hook, the replacement reaches the real routine through the variable filled in at set-up,
// and the outcome is read from rm. Standin goes straight to the runtime, past the hooks. Since
// everything is static, a test that changes a variable or detaches the hook data has to put it
// back before it ends.
class BcbHooks : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        GlobalVars = new TGlobalVars;
        runtime = LoadLibraryA(BesideThisProgram("cc3250mt.dll").c_str());
        ASSERT_NE(runtime, nullptr);
        // Set before the hooks are registered, so that the ids ending up in BcbFunctionIds can be
        // worked out again with IdOf.
        manager.IdOf = [](const TFakeHookManager::TRegistration& r) { return IdOf(r.DbName, r.Library); };
        InstallBcbHooks(&manager, kGroup, kItem);
        InitHookData(&manager);
        // The host's part: the multi-thread set's variables get the real routines.
        for (const TFakeHookManager::TRegistration& f : manager.Registered)
            if (f.Library == "cc3250mt.dll") {
                *static_cast<void**>(f.Variable)
                    = reinterpret_cast<void*>(GetProcAddress(runtime, f.Name.c_str()));
                // A missing export stops the set-up here with its name, before a replacement could
                // call through a null variable.
                ASSERT_NE(*static_cast<void**>(f.Variable), nullptr) << f.Name;
                // The export name is enough as a key because only one library's registrations are
                // collected.
                hooks[f.Name] = f.Hook;
            }
    }
    static void TearDownTestSuite()
    {
        // The hook data is released while GlobalVars still exists, since the bounds switch the
        // hooks obey lives there.
        ReleaseHookData();
        delete GlobalVars;
        GlobalVars = nullptr;
    }
    void SetUp() override
    {
        // Guards are on unless a test turns them off, and what an earlier test left in the shared
        // recorder is dropped.
        Guards(true);
        rm.Live.clear();
        rm.Problems.clear();
    }
    // The runtime's own count is checked after each test, so a bad release fails a test whose
    // other checks passed.
    void TearDown() override { EXPECT_EQ(Standin<LONG(__cdecl*)()>("StandinBadReleases")(), 0); }

    static void Guards(bool on) { GlobalVars->GetBlock()->CheckBounds = on ? 1 : 0; }
    // at() throws for a name that was not collected at set-up, so a misspelt export does not
    // become a call through null.
    template <class T> static T Hook(const char* name) { return reinterpret_cast<T>(hooks.at(name)); }
    template <class T> static T Standin(const char* name)
    {
        return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(runtime, name)));
    }
    // The variable of the multi-thread set that holds the real routine of that export.
    static void** Variable(const char* name)
    {
        // All libraries of a build share one variable per export, so changing the one found here
        // changes what the replacement calls.
        for (const TFakeHookManager::TRegistration& f : manager.Registered)
            if (f.Library == "cc3250mt.dll" && f.Name == name)
                return static_cast<void**>(f.Variable);
        // Callers dereference the result unchecked, so the name has to be one of kExports.
        return nullptr;
    }
    // The size the runtime was last asked for, guards included: 16 user bytes show as 24 with
    // guards and as 16 without.
    static LONG LastRequest() { return Standin<LONG(__cdecl*)()>("StandinLastRequest")(); }
    static bool GuardsAround(void* user, size_t size)
    {
        // Takes the user address: the lower guard is the 4 bytes before it, the upper one starts
        // right after the last user byte.
        return MemHelpers::GuardIntact(Bytes(user) - 4) && MemHelpers::GuardIntact(Bytes(user) + size);
    }
    void ExpectRecord(void* p, int32_t size, const char* name, int32_t funcId)
    {
        // The record is kept under the user address and holds the user size, without the 8 guard
        // bytes. A missing record ends only this helper; the calling test goes on.
        TRecordingResourceManager::TLive* live = rm.Find(Handle(p));
        ASSERT_NE(live, nullptr) << name;
        EXPECT_EQ(live->Name, name);
        EXPECT_EQ(live->Record->Size, size);
        EXPECT_EQ(live->GroupIdx, kGroup);
        EXPECT_EQ(live->Record->ItemId, kItem);
        EXPECT_EQ(live->Record->FuncId, funcId);
    }
    void ExpectOneError(const char* text, int32_t handle = 0)
    {
        // Demands exactly one problem, so callers clear Problems between errors. An error carries
        // no size and no function id; its handle is the block's user address for guard damage and
        // 0 for a failed allocation or resize.
        ASSERT_EQ(rm.Problems.size(), 1u);
        EXPECT_EQ(rm.Problems[0].Text, text);
        EXPECT_EQ(rm.Problems[0].Record->Origin, kOriginError);
        EXPECT_EQ(rm.Problems[0].Record->Handle, handle);
        EXPECT_EQ(rm.Problems[0].Record->Size, 0);
        EXPECT_EQ(rm.Problems[0].Record->FuncId, -1);
    }

    // The fake hook manager is built on this recorder, which is how records made by the
    // replacements arrive here.
    static inline TRecordingResourceManager rm;
    static inline TFakeHookManager manager{&rm};
    static inline HMODULE runtime = nullptr;
    static inline std::map<std::string, void*> hooks;
};

TEST_F(BcbHooks, EveryRuntimeNameGetsTheTwelveExportsWithReplacementsOfItsOwn)
{
    ASSERT_EQ(manager.Registered.size(), 2u * kBcbLibraryCount * 12);
    std::set<void*> replacements, variables;
    for (int build = 0; build < 2; ++build) {
        const char* const* libraries = build == 0 ? BcbMultiThreadLibraries : BcbSingleThreadLibraries;
        for (int lib = 0; lib < kBcbLibraryCount; ++lib)
            for (int e = 0; e < 12; ++e) {
                const TFakeHookManager::TRegistration& f
                    = manager.Registered[(build * kBcbLibraryCount + lib) * 12 + e];
                SCOPED_TRACE(f.Library + " " + f.Name);
                EXPECT_EQ(f.Library, libraries[lib]);
                EXPECT_EQ(f.Name, kExports[e]);
                EXPECT_EQ(f.DbName, kDbNames[e]);
                EXPECT_EQ(f.Extra, "");
                replacements.insert(f.Hook);
                variables.insert(f.Variable);
            }
    }
    // Each runtime has a heap of its own: no two libraries share a replacement or a real routine.
    EXPECT_EQ(replacements.size(), manager.Registered.size());
    EXPECT_EQ(variables.size(), manager.Registered.size());
    EXPECT_STREQ(BcbMultiThreadLibraries[2], "cc3250mt.dll");
    EXPECT_STREQ(BcbSingleThreadLibraries[10], "cw3215.dll");
    // The ids of the reporting rows come from the last registration: single-thread pair 11.
    const int reporting[]
        = {beMalloc, beCalloc, beRealloc, beExpand, beNew, beNewArray, beNewWhere, beNewArrayWhere};
    for (int e : reporting)
        EXPECT_EQ(BcbFunctionIds[e], IdOf(kDbNames[e], "cw3215.dll")) << kExports[e];
}

TEST_F(BcbHooks, AllocationsGetGuardsARecordAndGoBackWhole)
{
    // The last row releases a malloc block with operator delete: a release routine has to cope
    // with a block from another allocation routine.
    const struct {
        const char* Alloc;
        const char* Release;
        const char* Name;
        int Id;
    } cases[] = {
        {"_malloc", "_free", "malloc", beMalloc},
        {"@$bnew$qui", "@$bdele$qpv", "operator new", beNew},
        {"@$bnwa$qui", "@$bdla$qpv", "operator new[]", beNewArray},
        {"_malloc", "@$bdele$qpv", "malloc", beMalloc},
    };
    for (const auto& c : cases)
        for (bool guards : {true, false})
            for (size_t size : {16u, 0u}) {
                SCOPED_TRACE(std::string(c.Alloc) + (guards ? " guarded " : " ") + std::to_string(size));
                Guards(guards);
                void* p = Hook<TAlloc>(c.Alloc)(size);
                ASSERT_NE(p, nullptr);
                // Guards add 4 + 4 bytes: 16 becomes 24 and 0 becomes 8. Without guards the
                // request goes through unchanged, even when it is 0.
                EXPECT_EQ(LastRequest(), static_cast<LONG>(size + (guards ? 8 : 0)));
                ExpectRecord(p, static_cast<int32_t>(size), c.Name, BcbFunctionIds[c.Id]);
                EXPECT_EQ(GuardsAround(p, size), guards);
                // Filling the whole user area must leave both guards intact, which the empty
                // Problems list at the end confirms.
                std::memset(p, 0x55, size);
                Guards(!guards); // the block's layout decides, not the switch as it is now
                Hook<TFree>(c.Release)(p);
                EXPECT_TRUE(rm.Live.empty());
            }
    EXPECT_TRUE(rm.Problems.empty());
}

TEST_F(BcbHooks, DamagedGuardsAreErrorsAndTheBlockStillGoesBack)
{
    // The offsets are the outermost and innermost bytes of each guard around a 16-byte block: -4
    // and -1 below, 16 and 19 above.
    const struct {
        int Offset;
        const char* Error;
    } cases[] = {{-1, "Write below the lower bound."}, {-4, "Write below the lower bound."},
        {16, "Write above the upper bound."}, {19, "Write above the upper bound."}};
    for (const auto& c : cases)
        for (const char* release : {"_free", "_realloc"}) {
            SCOPED_TRACE(std::string(release) + " " + std::to_string(c.Offset));
            rm.Problems.clear();
            auto* p = Bytes(Hook<TAlloc>("_malloc")(16));
            // Writing 0 counts as damage only because none of these guard bytes is 0 to begin
            // with.
            p[c.Offset] = 0;
            if (std::string(release) == "_free") {
                Hook<TFree>(release)(p);
            } else {
                void* q = Hook<TRealloc>(release)(p, 64);
                // The resized block gets fresh guards, so releasing it adds no second problem to
                // the one raised for the old block.
                ExpectRecord(q, 64, "realloc", BcbFunctionIds[beRealloc]);
                Hook<TFree>("_free")(q);
            }
            // The error names the address the block had when it was damaged, also when realloc has
            // moved it since.
            ExpectOneError(c.Error, Handle(p));
            EXPECT_TRUE(rm.Live.empty());
        }
}

TEST_F(BcbHooks, ZeroedBlocksAreZeroBetweenTheirGuards)
{
    auto* p = Bytes(Hook<TCalloc>("_calloc")(4, 5));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(p[i], 0) << i;
    // 4 * 5 gives 20 user bytes, so the upper guard has to start at p + 20, directly behind the
    // zeroed area.
    EXPECT_TRUE(GuardsAround(p, 20));
    ExpectRecord(p, 20, "calloc", BcbFunctionIds[beCalloc]);
    Hook<TFree>("_free")(p);

    // Without the build's realloc the block cannot grow: it goes out without guards, zeroed.
    void** realloc = Variable("_realloc");
    // The replacement looks at the variable on each call, so emptying it around a single call is
    // enough. It is restored at once because the suite shares it.
    void* saved = *realloc;
    *realloc = nullptr;
    p = Bytes(Hook<TCalloc>("_calloc")(3, 4));
    *realloc = saved;
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(p[i], 0) << i;
    ExpectRecord(p, 12, "calloc", BcbFunctionIds[beCalloc]);
    // Guards are switched on here although this block has none; the release must go by the block
    // and report no damage.
    Hook<TFree>("_free")(p);
    EXPECT_TRUE(rm.Live.empty());
    EXPECT_TRUE(rm.Problems.empty());
}

TEST_F(BcbHooks, ResizedBlocksKeepTheirContentsAndLayout)
{
    // realloc(nil, 10): nothing to check or strip.
    void* p = Hook<TRealloc>("_realloc")(nullptr, 10);
    EXPECT_EQ(LastRequest(), 18);
    ExpectRecord(p, 10, "realloc", BcbFunctionIds[beRealloc]);
    EXPECT_TRUE(GuardsAround(p, 10));
    std::memcpy(p, "ninebytes", 10);
    void* q = Hook<TRealloc>("_realloc")(p, 5000);
    EXPECT_STREQ(static_cast<char*>(q), "ninebytes");
    EXPECT_TRUE(GuardsAround(q, 5000));
    ExpectRecord(q, 5000, "realloc", BcbFunctionIds[beRealloc]);
    EXPECT_EQ(rm.Live.size(), 1u);

    // A block made while the guards were off keeps having none.
    Guards(false);
    void* plain = Hook<TAlloc>("_malloc")(8);
    std::memcpy(plain, "plain..", 8);
    Guards(true);
    void* grown = Hook<TRealloc>("_realloc")(plain, 4000);
    EXPECT_STREQ(static_cast<char*>(grown), "plain..");
    EXPECT_EQ(LastRequest(), 4000);
    ExpectRecord(grown, 4000, "realloc", BcbFunctionIds[beRealloc]);

    // _expand: in place or not at all; a failure keeps the old record.
    void* shrunk = Hook<TRealloc>("__expand")(q, 100);
    ASSERT_EQ(shrunk, q);
    EXPECT_TRUE(GuardsAround(q, 100));
    ExpectRecord(q, 100, "_expand", BcbFunctionIds[beExpand]);
    EXPECT_EQ(Hook<TRealloc>("__expand")(q, 0x1000000), nullptr);
    ExpectOneError("_expand allocation failure");
    ExpectRecord(q, 100, "_expand", BcbFunctionIds[beExpand]);
    rm.Problems.clear();

    // A failed realloc keeps the old block, and so its record; realloc(p, 0) releases it, which is no
    // failure.
    EXPECT_EQ(Hook<TRealloc>("_realloc")(grown, 0x7FFFFF00), nullptr);
    ExpectOneError("realloc allocation failure");
    ExpectRecord(grown, 4000, "realloc", BcbFunctionIds[beRealloc]);
    rm.Problems.clear();
    Guards(false);
    EXPECT_EQ(Hook<TRealloc>("_realloc")(grown, 0), nullptr);
    EXPECT_TRUE(rm.Problems.empty());
    EXPECT_EQ(rm.Find(Handle(grown)), nullptr);
    // Also a guarded block: the runtime is asked for nothing and releases it at its own address.
    Guards(true);
    void* guarded = Hook<TAlloc>("_malloc")(8);
    EXPECT_EQ(Hook<TRealloc>("_realloc")(guarded, 0), nullptr);
    EXPECT_EQ(LastRequest(), 0);
    EXPECT_TRUE(rm.Problems.empty());
    EXPECT_EQ(rm.Find(Handle(guarded)), nullptr);
    Hook<TFree>("_free")(q);
    EXPECT_TRUE(rm.Live.empty());
}

// The runtime's realloc on a thread that another thread interrupts once the old block is free: that
// thread is handed the old address and records its block there.
void* __cdecl ReallocThenReuse(void* a, size_t size);
void* g_realRealloc = nullptr;
TRecordingResourceManager* g_reuser = nullptr;
int32_t g_reusedHandle = 0;

// The replacement must not touch the record at p once the runtime's realloc has returned, because
// by then the address may belong to another block. ReallocThenReuse forces that case by adding a
// record for p before it returns.
TEST_F(BcbHooks, AMovedBlockLeavesTheRecordOfItsOldAddressToItsNewOwner)
{
    void** realloc = Variable("_realloc");
    g_realRealloc = *realloc;
    g_reuser = &rm;
    *realloc = reinterpret_cast<void*>(&ReallocThenReuse);
    for (bool guards : {false, true}) {
        SCOPED_TRACE(guards ? "guards" : "no guards");
        Guards(guards);
        void* p = Hook<TAlloc>("_malloc")(8);
        void* after = Hook<TAlloc>("_malloc")(8); // so that p cannot grow where it is
        // Set anew in each round, just before the realloc, because the blocks of the two rounds
        // may lie at different addresses.
        g_reusedHandle = Handle(p);
        void* q = Hook<TRealloc>("_realloc")(p, 100000);
        ASSERT_NE(q, p);
        ExpectRecord(q, 100000, "realloc", BcbFunctionIds[beRealloc]);
        // Size 4 and function id -1 tell this record from the one p had itself, which was for 8
        // bytes under malloc.
        ExpectRecord(p, 4, "other thread", -1);
        Hook<TFree>("_free")(q);
        Hook<TFree>("_free")(after);
        // The record at p has no block behind it, so it is cleared by hand; releasing p would hand
        // the runtime an address it has already freed.
        rm.Live.clear();
    }
    *realloc = g_realRealloc;
    EXPECT_TRUE(rm.Problems.empty());
}

// Adds the foreign record only when the block really moved; after a failure or a resize in place
// the old address still belongs to its owner. With guards on, a lies 4 bytes below the user
// address, so the handle comes from g_reusedHandle.
void* __cdecl ReallocThenReuse(void* a, size_t size)
{
    void* q = reinterpret_cast<TRealloc>(g_realRealloc)(a, size);
    if (q && q != a)
        g_reuser->AddResource("other thread", g_reusedHandle, 4, kGroup, kItem, -1, 0, nullptr);
    return q;
}

TEST_F(BcbHooks, SizeQueriesAnswerTheUserArea)
{
    for (bool guards : {true, false}) {
        Guards(guards);
        void* p = Hook<TAlloc>("_malloc")(30);
        // With guards the runtime was asked for 38 bytes, so the replacement has to take the 8
        // guard bytes off again.
        EXPECT_EQ(Hook<TMsize>("__msize")(p), 30u) << guards;
        Hook<TFree>("_free")(p);
    }
}

TEST_F(BcbHooks, BlocksTheLibraryNeverSawPassThrough)
{
    // Allocated past the hooks, so the block has neither guards nor a record, and its size must
    // come back without 8 taken off.
    void* early = Standin<TAlloc>("_malloc")(16);
    EXPECT_EQ(Hook<TMsize>("__msize")(early), 16u);
    Hook<TFree>("_free")(early);
    ASSERT_EQ(rm.Problems.size(), 1u);
    // Releasing an unknown block is a warning, not an error, and the block still goes to the
    // runtime.
    EXPECT_EQ(rm.Problems[0].Record->Origin, kOriginWarning);
    rm.Problems.clear();
    Hook<TFree>("_free")(nullptr);
    EXPECT_TRUE(rm.Problems.empty()) << "releasing nil is no release of an unknown block";

    // Before start-up hands over the hook manager, and after unload, nothing is guarded or recorded.
    ReleaseHookData();
    void* p = Hook<TAlloc>("_malloc")(16);
    // SetUp turned the guards on, yet the request is the bare 16 bytes because no hook data is in
    // place.
    EXPECT_EQ(LastRequest(), 16);
    InitHookData(&manager);
    EXPECT_TRUE(rm.Live.empty());
    ReleaseHookData();
    // Released while still detached: with the hook data back in place, a block without a record
    // would raise the warning seen above.
    Hook<TFree>("_free")(p);
    // Attached again for the tests that follow, which share this state.
    InitHookData(&manager);
    EXPECT_TRUE(rm.Problems.empty());
}

// The two-argument new is placement new: it answers the caller's storage, which holds whatever the
// caller keeps there (here a pointer to other storage of its own, or nil). Nothing is the runtime's
// block: the call passes through untouched.
TEST_F(BcbHooks, TwoArgumentNewIsPlacementNewAndPassesThrough)
{
    for (const char* name : {"@$bnew$quipv", "@$bnwa$quipv"})
        for (bool guards : {true, false})
            for (bool nilFirst : {false, true}) {
                SCOPED_TRACE(std::string(name) + (guards ? " guarded" : "") + (nilFirst ? " nil" : ""));
                Guards(guards);
                uint8_t other[16];
                std::memset(other, 0x33, sizeof other);
                struct {
                    void* First;
                    uint8_t Rest[12];
                } storage;
                storage.First = nilFirst ? nullptr : other;
                std::memset(storage.Rest, 0x44, sizeof storage.Rest);
                void* result = Hook<TNewWhere>(name)(sizeof storage, reinterpret_cast<void**>(&storage));
                EXPECT_EQ(result, &storage);
                EXPECT_EQ(storage.First, nilFirst ? nullptr : other);
                for (uint8_t b : storage.Rest)
                    EXPECT_EQ(b, 0x44);
                for (uint8_t b : other)
                    EXPECT_EQ(b, 0x33);
            }
    EXPECT_TRUE(rm.Live.empty());
    EXPECT_TRUE(rm.Problems.empty());
}

// Two runtimes loaded at once, each with a heap of its own: a block made through one runtime's
// replacements is that runtime's, and goes back to it, also when calloc's guard bytes enlarge it.
TEST_F(BcbHooks, TwoRuntimesEachGetTheirOwnBlocksBack)
{
    HMODULE second = LoadLibraryA(BesideThisProgram("cc3260mt.dll").c_str());
    ASSERT_NE(second, nullptr);
    manager.ResolveFrom(second, "cc3260mt.dll"); // the host's part for the second runtime
    struct TRuntime {
        const char* Library;
        HMODULE Module;
    };
    const TRuntime runtimes[] = {{"cc3250mt.dll", runtime}, {"cc3260mt.dll", second}};
    for (bool guards : {true, false})
        for (const TRuntime& r : runtimes) {
            SCOPED_TRACE(std::string(r.Library) + (guards ? " guarded" : ""));
            Guards(guards);
            const auto hook = [&](const char* name) { return manager.Hook<void*>(name, r.Library); };
            const auto ownSize = reinterpret_cast<TMsize>(
                reinterpret_cast<void*>(GetProcAddress(r.Module, "__msize")));
            const size_t pad = guards ? 8 : 0;
            // The runtime's own __msize knows the block by the address it handed out.
            const auto runtimeSize = [&](void* user) { return ownSize(guards ? Bytes(user) - 4 : user); };

            void* p = reinterpret_cast<TAlloc>(hook("_malloc"))(16);
            EXPECT_EQ(runtimeSize(p), 16 + pad);
            p = reinterpret_cast<TRealloc>(hook("_realloc"))(p, 5000);
            EXPECT_EQ(runtimeSize(p), 5000 + pad);
            reinterpret_cast<TFree>(hook("_free"))(p);

            auto* z = Bytes(reinterpret_cast<TCalloc>(hook("_calloc"))(4, 5));
            EXPECT_EQ(runtimeSize(z), 20 + pad);
            EXPECT_EQ(GuardsAround(z, 20), guards);
            reinterpret_cast<TFree>(hook("_free"))(z);

            void* n = reinterpret_cast<TAlloc>(hook("@$bnew$qui"))(24);
            EXPECT_EQ(reinterpret_cast<TMsize>(hook("__msize"))(n), 24u);
            reinterpret_cast<TFree>(hook("@$bdele$qpv"))(n);
        }
    EXPECT_EQ(reinterpret_cast<LONG(__cdecl*)()>(
                  reinterpret_cast<void*>(GetProcAddress(second, "StandinBadReleases")))(),
        0);
    EXPECT_TRUE(rm.Live.empty());
    EXPECT_TRUE(rm.Problems.empty());
}

TEST_F(BcbHooks, FailedAllocationsAreErrors)
{
    const struct {
        const char* Export;
        const char* Error;
    } cases[] = {
        {"_malloc", "malloc allocation failure"},
        {"@$bnew$qui", "operator new allocation failure"},
        {"@$bnwa$qui", "operator new[] allocation failure"},
        {"_calloc", "calloc allocation failure"},
    };
    for (const auto& c : cases)
        for (bool guards : {true, false}) {
            SCOPED_TRACE(std::string(c.Export) + (guards ? " guarded" : ""));
            Guards(guards);
            rm.Problems.clear();
            const std::string name = c.Export;
            void* p = name == "_calloc" ? Hook<TCalloc>(c.Export)(0x10000, 0x10000)
                                        : Hook<TAlloc>(c.Export)(0x7FFFFF00);
            EXPECT_EQ(p, nullptr);
            ExpectOneError(c.Error);
            EXPECT_TRUE(rm.Live.empty());
        }
}

// Each replacement leaves the caller the last error that its real routine leaves when called directly
// from the same value: on calls that succeed and on calls that fail, with guards and without.
TEST_F(BcbHooks, EachReplacementLeavesTheLastErrorItsRealRoutineLeaves)
{
    // Runs an export as the real routine (Real true) or through its replacement, on that side's block.
    struct TSide {
        std::function<void*(const char*)> At;
        void* Block = nullptr;
        void* Where = nullptr;
    };
    const struct {
        const char* name;
        std::function<void(TSide&)> call;
    } cases[] = {
        {"malloc", [](TSide& s) { s.Block = reinterpret_cast<TAlloc>(s.At("_malloc"))(24); }},
        {"malloc failing", [](TSide& s) { reinterpret_cast<TAlloc>(s.At("_malloc"))(0x7FFFFFF0); }},
        {"realloc", [](TSide& s) { s.Block = reinterpret_cast<TRealloc>(s.At("_realloc"))(s.Block, 100); }},
        {"realloc failing",
            [](TSide& s) { reinterpret_cast<TRealloc>(s.At("_realloc"))(s.Block, 0x7FFFFFF0); }},
        {"_expand", [](TSide& s) { reinterpret_cast<TRealloc>(s.At("__expand"))(s.Block, 100); }},
        {"_msize", [](TSide& s) { reinterpret_cast<TMsize>(s.At("__msize"))(s.Block); }},
        {"free", [](TSide& s) { reinterpret_cast<TFree>(s.At("_free"))(s.Block); }},
        {"calloc", [](TSide& s) { s.Block = reinterpret_cast<TCalloc>(s.At("_calloc"))(4, 8); }},
        {"operator delete", [](TSide& s) { reinterpret_cast<TFree>(s.At("@$bdele$qpv"))(s.Block); }},
        {"operator new", [](TSide& s) { s.Block = reinterpret_cast<TAlloc>(s.At("@$bnew$qui"))(16); }},
        {"operator new failing", [](TSide& s) { reinterpret_cast<TAlloc>(s.At("@$bnew$qui"))(0x7FFFFFF0); }},
        {"operator delete again", [](TSide& s) { reinterpret_cast<TFree>(s.At("@$bdele$qpv"))(s.Block); }},
        {"two-argument new",
            [](TSide& s) { reinterpret_cast<TNewWhere>(s.At("@$bnew$quipv"))(12, &s.Where); }},
        {"free of the two-argument new's block",
            [](TSide& s) { reinterpret_cast<TFree>(s.At("_free"))(s.Where); }},
        {"free of nothing", [](TSide& s) { reinterpret_cast<TFree>(s.At("_free"))(nullptr); }},
    };
    // Once through first: the runtime's first calls on a thread set up its own state.
    {
        TSide real{[](const char* name) { return reinterpret_cast<void*>(GetProcAddress(runtime, name)); }};
        TSide hooked{[](const char* name) { return hooks.at(name); }};
        for (const auto& c : cases) {
            c.call(real);
            c.call(hooked);
        }
    }
    for (bool guards : {false, true}) {
        Guards(guards);
        for (const DWORD start : {DWORD(0xDEADBEEF), DWORD(ERROR_SUCCESS)}) {
            TSide real{
                [](const char* name) { return reinterpret_cast<void*>(GetProcAddress(runtime, name)); }};
            TSide hooked{[](const char* name) { return hooks.at(name); }};
            for (const auto& c : cases) {
                SCOPED_TRACE(testing::Message() << c.name << " from " << start << (guards ? " guarded" : ""));
                SetLastError(start);
                c.call(real);
                const DWORD left = GetLastError();
                SetLastError(start);
                c.call(hooked);
                EXPECT_EQ(GetLastError(), left);
            }
        }
    }
    EXPECT_TRUE(rm.Live.empty());
}

} // namespace
