// The allocation handler driven the way the flow engine drives it, around the real routines of
// vclmm.dll, with a recording resource manager: requests, guard bytes, records, nesting and the
// blocks the guards must leave alone.
#include "memtrack/MemHelpers.h"
#include "memtrack/MemoryUsageMonitor.h"
#include "memtrack/VCLMemoryIds.h"
#include "runtime/HookSeams.h"
#include "runtime/WiretapSharedVars.h"
#include "tests/memtrack/RecordingResourceManager.h"
#include "tests/BesideThisProgram.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

uint32_t Addr(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}
uint8_t* Bytes(uint32_t a)
{
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(a));
}

// ---- Driving the handler -------------------------------------------------------------------------

// The handler's per-thread block, as the engine hands it out for one thread.
class TFakeThread final : public IFlowThreadData {
public:
    HRESULT __stdcall QueryInterface(REFIID iid, void** obj) override
    {
        if (IsEqualGUID(iid, IID_IFlowThreadData) || IsEqualGUID(iid, IID_IUnknown)) {
            *obj = static_cast<IFlowThreadData*>(this);
            return S_OK;
        }
        *obj = nullptr;
        return E_NOINTERFACE;
    }
    ULONG __stdcall AddRef() override { return 2; }
    ULONG __stdcall Release() override { return 1; }
    HRESULT __stdcall Reserved3() override { return E_NOTIMPL; }
    HRESULT __stdcall GetHandlerData(void** data) override
    {
        *data = &Data;
        return S_OK;
    }
    TMemThreadData Data{};
};

// A thread argument without per-thread data.
class TNoThreadData final : public IUnknown {
public:
    HRESULT __stdcall QueryInterface(REFIID, void** obj) override
    {
        *obj = nullptr;
        return E_NOINTERFACE;
    }
    ULONG __stdcall AddRef() override { return 2; }
    ULONG __stdcall Release() override { return 1; }
};

// One intercepted call as the engine lays it out: the entry stack pointer at Stack[5] (return
// address), EAX saved at -12 (Stack[2]), EDX at -20 (Stack[0]), stack arguments at +4 and +8.
struct TSimCall {
    uint32_t Stack[8] = {};
    TMemCallData CallData{};
    TFlowCallContext Context{};
    uint32_t Exit[3] = {};

    uint32_t* StackPointer() { return &Stack[5]; }
    uint32_t& Eax() { return Stack[2]; }
    uint32_t& Edx() { return Stack[0]; }
    uint32_t& Arg1() { return Stack[6]; }
    uint32_t& Arg2() { return Stack[7]; }
};

constexpr uint32_t kOldEcx = 0xC0C0C0C0;

const TCallpathRoutine& RoutineOf(uint32_t kind)
{
    for (const TCallpathRoutine& r : CallpathVclMemoryRoutines)
        if (static_cast<uint32_t>(r.Kind) == kind)
            return r;
    throw std::logic_error("no such kind");
}

using TRegisterProc = uint32_t(__attribute__((regparm(3))) *)(uint32_t, uint32_t);
using TCdeclProc = uint32_t(__cdecl*)(uint32_t, uint32_t);

// Function ids as a signature database would give them.
class TFunctionIds final : public TWinAPIDatabaseSeam {
public:
    int32_t GetWinAPIFunctionID(const std::string& func, const std::string& lib) override
    {
        if (!lib.empty())
            return -1;
        const char* names[]
            = {"GetMem", "ReallocMem", "SysGetMem", "SysReallocMem", "malloc", "realloc", "_expand"};
        for (int i = 0; i < 7; ++i)
            if (func == names[i])
                return 500 + i;
        return -1;
    }
    void GetFunctionNames(int32_t, std::string&, std::string&) override { }
    IGVWinAPIDatabase* GetWinAPIDatabase() override { return nullptr; }
    void PrepareForCheckAndNames() override { }
};

int32_t ExpectedFunctionId(const std::string& name)
{
    return TFunctionIds().GetWinAPIFunctionID(name, "");
}

class MemHandler : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        runtime = LoadLibraryA(BesideThisProgram("vclmm.dll").c_str());
        ASSERT_NE(runtime, nullptr);
        GlobalVars = new TGlobalVars;
        SetWinAPIDatabaseSeam(&ids);
    }
    static void TearDownTestSuite()
    {
        SetWinAPIDatabaseSeam(nullptr);
        delete GlobalVars;
        GlobalVars = nullptr;
    }
    void SetUp() override
    {
        VclMemoryGroupId = 2;
        VclMemoryItemId = 3;
        Guards(false);
        MakeHandler();
    }
    void TearDown() override
    {
        if (handler)
            handler->Release();
        VclMemoryGroupId = VclMemoryItemId = 0;
        Guards(false);
    }
    void MakeHandler()
    {
        if (handler)
            handler->Release();
        handler = new TMemFunctionHandler(&rm);
    }
    static void Guards(bool on) { GlobalVars->GetBlock()->CheckBounds = on ? 1 : 0; }

    // What the routine was handed: its block (kind 3: the value of the pointer variable) and size.
    struct TSeen {
        uint32_t Block = 0;
        uint32_t Size = 0;
        uint32_t Result = 0; // what the routine returned, before the handler's exit step
        DWORD LastError = 0; // the last error the routine left
    };

    // Calls the runtime's routine of Kind with A and B in the places its convention gives them, with
    // OnEnter before and OnLeave after; Inside runs between the handler's steps and the routine.
    uint32_t Call(uint32_t kind, uint32_t a, uint32_t b = 0, TFakeThread* thread = nullptr,
        const std::function<void(TSimCall&)>& inside = {})
    {
        TSimCall c;
        Enter(c, kind, a, b, thread);
        Run(c, kind, inside);
        Leave(c, thread);
        return c.Exit[FlowExitEax];
    }
    void Enter(TSimCall& c, uint32_t kind, uint32_t a, uint32_t b, TFakeThread* thread)
    {
        const TCallpathRoutine& r = RoutineOf(kind);
        c.Stack[5] = returnAddress;
        c.Context = {kind | 0x30, returnAddress, &c.Stack[4], &c.Stack[5], &c.CallData};
        if (r.Convention == CallpathRegister) {
            c.Eax() = a;
            c.Edx() = b;
        } else {
            c.Arg1() = a;
            c.Arg2() = b;
        }
        EXPECT_EQ(
            handler->OnEnter(c.StackPointer(), 0, &c.Context, thread ? thread : &this->thread, 0, 0), S_OK);
    }
    void Run(TSimCall& c, uint32_t kind, const std::function<void(TSimCall&)>& inside = {})
    {
        const TCallpathRoutine& r = RoutineOf(kind);
        void* proc = reinterpret_cast<void*>(GetProcAddress(runtime, r.Name));
        const bool reg = r.Convention == CallpathRegister;
        seen.Block = reg ? c.Eax() : c.Arg1();
        seen.Size = reg ? c.Edx() : c.Arg2();
        if (kind == mkReallocMem)
            seen.Block = *reinterpret_cast<uint32_t*>(Bytes(c.Eax()));
        else if (RoutineOf(kind).StackArgs == 1 || kind == mkGetMem || kind == mkSysGetMem)
            seen.Size = seen.Block; // the one argument is the size for allocations
        if (inside)
            inside(c);
        c.Exit[FlowExitEax] = reg ? reinterpret_cast<TRegisterProc>(proc)(c.Eax(), c.Edx())
                                  : reinterpret_cast<TCdeclProc>(proc)(c.Arg1(), c.Arg2());
        seen.LastError = GetLastError();
        seen.Result = c.Exit[FlowExitEax];
        c.Exit[FlowExitEdx] = 0;
        c.Exit[FlowExitEcx] = kOldEcx;
    }
    void Leave(TSimCall& c, TFakeThread* thread)
    {
        EXPECT_EQ(handler->OnLeave(0, &c.Context, c.Exit, thread ? thread : &this->thread, 0, 0), S_OK);
        EXPECT_EQ(c.Exit[FlowExitEcx], kOldEcx);
    }
    static bool GuardsAround(uint32_t user, uint32_t size)
    {
        return MemHelpers::GuardIntact(Bytes(user) - 4) && MemHelpers::GuardIntact(Bytes(user) + size);
    }
    static void Fill(uint32_t user, uint32_t size)
    {
        for (uint32_t i = 0; i < size; ++i)
            Bytes(user)[i] = static_cast<uint8_t>(i + 1);
    }
    static bool Filled(uint32_t user, uint32_t size)
    {
        for (uint32_t i = 0; i < size; ++i)
            if (Bytes(user)[i] != static_cast<uint8_t>(i + 1))
                return false;
        return true;
    }
    static bool Guarded(const TRecordingResourceManager::TLive* live)
    {
        return live && (live->Record->Flags & kRecordGuarded);
    }

    static inline HMODULE runtime = nullptr;
    static inline TFunctionIds ids;
    // Inside this program, so that the call site lies in a module.
    const uint32_t returnAddress = Addr(reinterpret_cast<void*>(&BesideThisProgram)) + 16;
    TRecordingResourceManager rm;
    TMemFunctionHandler* handler = nullptr;
    TFakeThread thread;
    TSeen seen;
};

const char* RecordName(uint32_t kind)
{
    switch (kind) {
    case mkGetMem:
    case mkGetMemory:
        return "GetMem";
    case mkSysGetMem:
        return "SysGetMem";
    case mkMalloc:
        return "malloc";
    case mkReallocMem:
    case mkReallocMemory:
        return "ReallocMem";
    case mkSysReallocMem:
        return "SysReallocMem";
    case mkRealloc:
        return "realloc";
    case mkExpand:
        return "_expand";
    default:
        return "";
    }
}

// The one live record: the block's user address and size, its kind's name and database id, the VCL
// item, and whether it is marked guarded.
void ExpectOnlyRecord(
    const TRecordingResourceManager& rm, uint32_t user, int32_t size, uint32_t kind, bool guarded)
{
    ASSERT_EQ(rm.Live.size(), 1u);
    auto it = rm.Live.find(static_cast<int32_t>(user));
    ASSERT_NE(it, rm.Live.end());
    const TResourceRecord& r = *it->second.Record;
    EXPECT_EQ(r.Size, size);
    EXPECT_EQ(it->second.Name, RecordName(kind));
    EXPECT_EQ(it->second.GroupIdx, 2);
    EXPECT_EQ(r.ItemId, 3);
    EXPECT_EQ(r.FuncId, ExpectedFunctionId(RecordName(kind)));
    EXPECT_EQ((r.Flags & kRecordGuarded) != 0, guarded);
}

// Every kind with the guard switch off and on: what the routine is asked, what the caller gets back,
// the guard bytes and the records.
TEST_F(MemHandler, EveryKindWithGuardsOffAndOn)
{
    for (uint32_t kind = mkGetMem; kind <= mkMsize; ++kind) {
        for (bool guards : {false, true}) {
            SCOPED_TRACE(std::string(RoutineOf(kind).Name) + (guards ? " guards on" : " guards off"));
            rm.Live.clear();
            rm.Problems.clear();
            Guards(guards);
            const uint32_t pad = guards ? 4 : 0;
            switch (kind) {
            case mkGetMem:
            case mkGetMemory:
            case mkSysGetMem:
            case mkMalloc: {
                const uint32_t p = Call(kind, 100);
                EXPECT_EQ(seen.Size, guards ? 108u : 100u);
                ASSERT_NE(p, 0u);
                if (guards) {
                    EXPECT_TRUE(GuardsAround(p, 100));
                }
                ExpectOnlyRecord(rm, p, 100, kind, guards);
                HeapFree(GetProcessHeap(), 0, Bytes(p - pad));
                break;
            }
            case mkFreeMem:
            case mkFreeMemory:
            case mkSysFreeMem:
            case mkFree: {
                const uint32_t p = Call(mkGetMem, 100);
                Call(kind, p);
                EXPECT_EQ(seen.Block, p - pad);
                EXPECT_TRUE(rm.Live.empty());
                break;
            }
            case mkReallocMem:
            case mkReallocMemory:
            case mkSysReallocMem:
            case mkRealloc:
            case mkExpand: {
                const uint32_t p = Call(mkGetMem, 100);
                Fill(p, 100);
                uint32_t variable = p;
                uint32_t n = kind == mkReallocMem ? Call(kind, Addr(&variable), 50) : Call(kind, p, 50);
                EXPECT_EQ(seen.Block, p - pad);
                EXPECT_EQ(seen.Size, guards ? 58u : 50u);
                ASSERT_NE(n, 0u);
                if (kind == mkReallocMem) {
                    EXPECT_EQ(variable, n);
                }
                EXPECT_TRUE(Filled(n, 50)); // the caller's data, not shifted by a guard
                if (guards) {
                    EXPECT_TRUE(GuardsAround(n, 50));
                }
                ExpectOnlyRecord(rm, n, 50, kind, guards);
                HeapFree(GetProcessHeap(), 0, Bytes(n - pad));
                break;
            }
            case mkMsize: {
                const uint32_t p = Call(mkGetMem, 100);
                EXPECT_EQ(Call(kind, p), 100u);
                EXPECT_EQ(seen.Block, p - pad);
                HeapFree(GetProcessHeap(), 0, Bytes(p - pad));
                break;
            }
            }
            EXPECT_TRUE(rm.Problems.empty());
            EXPECT_EQ(thread.Data.CurrentKind, 0);
        }
    }
}

TEST_F(MemHandler, ZeroSizedRequestsStayZeroAndGetNoGuards)
{
    Guards(true);
    EXPECT_EQ(Call(mkGetMem, 0), 0u);
    EXPECT_EQ(seen.Size, 0u);
    EXPECT_TRUE(rm.Live.empty());

    // malloc(0) answers a block: it must not get 8 guard bytes it has no room for.
    const uint32_t p = Call(mkMalloc, 0);
    EXPECT_EQ(seen.Size, 0u);
    ASSERT_NE(p, 0u);
    auto* live = rm.Find(p);
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->Record->Size, 0);
    EXPECT_FALSE(Guarded(live));
    Call(mkFree, p);
    EXPECT_EQ(seen.Block, p);
    EXPECT_TRUE(rm.Live.empty());
}

TEST_F(MemHandler, NegativeAndHugeRequestsAreNotEnlarged)
{
    Guards(true);
    for (uint32_t size : {0xFFFFFFFBu, 0xFFFFFFFFu, 0x7FFFFFFCu}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(Call(mkGetMemory, size), 0u);
        EXPECT_EQ(seen.Size, size);
    }
    EXPECT_TRUE(rm.Live.empty());
}

TEST_F(MemHandler, DamagedGuardsAreErrorsBeforeTheRelease)
{
    struct TCase {
        int offset; // from the user address
        std::vector<std::string> texts;
    };
    const TCase cases[] = {
        {-2, {kWriteBelowLowerBound}},
        {100, {kWriteAboveUpperBound}},
        {103, {kWriteAboveUpperBound}},
    };
    Guards(true);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.offset);
        rm.Problems.clear();
        const uint32_t p = Call(mkGetMem, 100);
        Bytes(p)[c.offset] = 0;
        rm.Log.clear();
        Call(mkFreeMem, p, 0, nullptr, [&](TSimCall&) { rm.Log.push_back("runtime"); });
        EXPECT_EQ(seen.Block, p - 4);
        ASSERT_EQ(rm.Problems.size(), c.texts.size());
        EXPECT_EQ(rm.Problems[0].Text, c.texts[0]);
        EXPECT_EQ(rm.Problems[0].Record->Handle, static_cast<int32_t>(p));
        EXPECT_EQ(rm.Problems[0].Record->Size, 0);
        EXPECT_EQ(rm.Problems[0].Record->FuncId, -1);
        const std::string u = std::to_string(p);
        EXPECT_EQ(rm.Log, (std::vector<std::string>{"find " + u, "error " + u, "remove " + u, "runtime"}));
        EXPECT_TRUE(rm.Live.empty());
    }

    // Both guards: two errors, lower first; with stack traces the last one starts at the call site.
    rm.StackTraces = true;
    MakeHandler();
    rm.Problems.clear();
    const uint32_t p = Call(mkGetMem, 10);
    Bytes(p)[-1] = 0;
    Bytes(p)[10] = 0;
    Call(mkFreeMem, p);
    ASSERT_EQ(rm.Problems.size(), 2u);
    EXPECT_EQ(rm.Problems[0].Text, kWriteBelowLowerBound);
    EXPECT_EQ(rm.Problems[1].Text, kWriteAboveUpperBound);
    EXPECT_EQ(static_cast<uint32_t>(rm.Problems[1].Record->Stack[0].ReturnAddress), returnAddress - 5);
    EXPECT_EQ(
        rm.Problems[0].Record->Stack[0].ReturnAddress, TRecordingResourceManager::kWalked[0].ReturnAddress);
}

// Once the runtime has a block back, another thread may be handed its address and record it before
// the release returns: the release must not take that newer record.
TEST_F(MemHandler, AReleaseTakesItsRecordBeforeTheRuntimeHasTheBlockBack)
{
    for (bool guards : {false, true}) {
        SCOPED_TRACE(guards);
        Guards(guards);
        const uint32_t p = Call(mkGetMem, 40);
        Call(mkFreeMem, p, 0, nullptr, [&](TSimCall&) {
            rm.AddResource(
                "GetMem", static_cast<int32_t>(p), 24, VclMemoryGroupId, VclMemoryItemId, -1, 0, nullptr);
        });
        ASSERT_NE(rm.Find(p), nullptr);
        EXPECT_EQ(rm.Find(p)->Record->Size, 24);
        EXPECT_TRUE(rm.Problems.empty());
        rm.Live.clear();
    }
}

TEST_F(MemHandler, ReallocMemMovesTheCallersVariable)
{
    Guards(true);
    uint32_t variable = Call(mkGetMem, 100);
    const uint32_t old = variable;
    uint32_t duringCall = 0;
    const uint32_t result
        = Call(mkReallocMem, Addr(&variable), 50, nullptr, [&](TSimCall&) { duringCall = variable; });
    EXPECT_EQ(duringCall, old - 4);
    EXPECT_EQ(result, variable);
    EXPECT_TRUE(GuardsAround(variable, 50));
    EXPECT_EQ(rm.Live.size(), 1u);
    ASSERT_NE(rm.Find(variable), nullptr);
    EXPECT_EQ(rm.Find(variable)->Record->Size, 50);
    EXPECT_EQ(rm.Find(variable)->Name, "ReallocMem");
    Call(mkFreeMem, variable);
    EXPECT_TRUE(rm.Live.empty());
    EXPECT_TRUE(rm.Problems.empty());
}

TEST_F(MemHandler, GuardedBlocksThatGetNoRecordGoBackAtTheRuntimesAddress)
{
    // A block handed out 4 bytes high without a record would later be released 4 bytes high.
    Guards(true);
    rm.RefuseAdds = true;
    const uint32_t p = Call(mkGetMem, 100);
    EXPECT_EQ(p, seen.Result);
    uint32_t variable = Call(mkGetMem, 40);
    const uint32_t result = Call(mkReallocMem, Addr(&variable), 80);
    EXPECT_EQ(variable, seen.Result);
    EXPECT_EQ(result, variable);
    rm.RefuseAdds = false;
    Call(mkFreeMem, p);
    EXPECT_EQ(seen.Block, p);
    Call(mkFreeMem, variable);
    EXPECT_EQ(seen.Block, variable);
    EXPECT_TRUE(rm.Live.empty());
}

// A guarded block that moves and gets no record goes back at the runtime's address: the caller's bytes
// move down with it, out of the place the lower guard took.
TEST_F(MemHandler, AGuardedBlockThatMovesWithoutARecordKeepsTheCallersBytes)
{
    for (uint32_t kind : {mkReallocMem, mkReallocMemory, mkSysReallocMem, mkRealloc}) {
        for (uint32_t size : {20u, 200u}) {
            SCOPED_TRACE(std::to_string(kind) + " to " + std::to_string(size));
            Guards(true);
            const uint32_t p = Call(mkGetMem, 100);
            Fill(p, 100);
            rm.RefuseAdds = true;
            uint32_t variable = p;
            const uint32_t n = kind == mkReallocMem ? Call(kind, Addr(&variable), size) : Call(kind, p, size);
            rm.RefuseAdds = false;
            ASSERT_NE(n, 0u);
            EXPECT_EQ(n, seen.Result);
            if (kind == mkReallocMem) {
                EXPECT_EQ(variable, n);
            }
            EXPECT_TRUE(Filled(n, std::min(size, 100u)));
            EXPECT_TRUE(rm.Live.empty());
            Call(mkFreeMem, n);
            EXPECT_EQ(seen.Block, n);
            EXPECT_EQ(rm.Problems.size(), 1u); // the release of the block nobody recorded
            rm.Problems.clear();
        }
    }
}

TEST_F(MemHandler, ReallocationToNothingRemovesTheRecord)
{
    struct TCase {
        uint32_t kind;
        uint32_t size;
    };
    for (TCase c : {TCase{mkReallocMemory, 0}, TCase{mkSysReallocMem, 0}, TCase{mkRealloc, 0},
             TCase{mkReallocMemory, 0xFFFFFFFF}, TCase{mkSysReallocMem, 0xFFFFFFFF}}) {
        for (bool guards : {false, true}) {
            SCOPED_TRACE(
                std::to_string(c.kind) + " " + std::to_string(c.size) + (guards ? " guards on" : ""));
            Guards(guards);
            const uint32_t p = Call(mkGetMem, 100);
            EXPECT_EQ(Call(c.kind, p, c.size), 0u);
            EXPECT_EQ(seen.Size, c.size);
            EXPECT_TRUE(rm.Live.empty());
            EXPECT_TRUE(rm.Problems.empty());
        }
    }
}

// The C-style routines hand out blocks of 0 bytes too (realloc(nil, 0) is malloc(0); _expand(p, 0)
// keeps the block): each is recorded, and a guarded block stays guarded through _expand to any size.
TEST_F(MemHandler, CStyleRoutinesRecordEveryBlockTheyHandOut)
{
    for (bool guards : {false, true}) {
        SCOPED_TRACE(guards ? "guards on" : "guards off");
        Guards(guards);
        const uint32_t pad = guards ? 4 : 0;
        const uint32_t z = Call(mkRealloc, 0, 0);
        ASSERT_NE(z, 0u);
        ExpectOnlyRecord(rm, z, 0, mkRealloc, false);
        Call(mkFree, z);
        EXPECT_EQ(seen.Block, z);
        EXPECT_TRUE(rm.Live.empty());

        const uint32_t p = Call(mkMalloc, 40);
        const uint32_t e = Call(mkExpand, p, 0);
        EXPECT_EQ(e, p);
        EXPECT_EQ(seen.Block, p - pad);
        EXPECT_EQ(seen.Size, guards ? 8u : 0u);
        ExpectOnlyRecord(rm, p, 0, mkExpand, guards);
        if (guards) {
            EXPECT_TRUE(GuardsAround(p, 0));
        }
        Call(mkFree, p);
        EXPECT_EQ(seen.Block, p - pad);
        EXPECT_TRUE(rm.Live.empty());
        EXPECT_TRUE(rm.Problems.empty());
    }
}

// A reallocation the runtime cannot make leaves the old block where it was: it stays recorded, and a
// later release still hands the runtime its own address.
TEST_F(MemHandler, FailedReallocationKeepsTheOldBlock)
{
    const uint32_t tooLarge = 0x7FFFFFF0;
    for (uint32_t kind : {mkReallocMem, mkReallocMemory, mkSysReallocMem, mkRealloc}) {
        for (bool guards : {false, true}) {
            SCOPED_TRACE(std::to_string(kind) + (guards ? " guards on" : " guards off"));
            Guards(guards);
            const uint32_t p = Call(mkGetMem, 100);
            Fill(p, 100);
            uint32_t variable = p;
            const uint32_t n
                = kind == mkReallocMem ? Call(kind, Addr(&variable), tooLarge) : Call(kind, p, tooLarge);
            EXPECT_EQ(n, 0u);
            EXPECT_EQ(variable, p);
            ASSERT_NE(rm.Find(p), nullptr);
            EXPECT_EQ(rm.Find(p)->Record->Size, 100);
            EXPECT_EQ(rm.Live.size(), 1u);
            EXPECT_TRUE(Filled(p, 100));
            if (guards) {
                EXPECT_TRUE(GuardsAround(p, 100));
            }
            Call(mkFreeMem, p);
            EXPECT_EQ(seen.Block, p - (guards ? 4 : 0));
            EXPECT_TRUE(rm.Live.empty());
            EXPECT_TRUE(rm.Problems.empty());
        }
    }
}

TEST_F(MemHandler, NestedCallsPassThroughOnTheirThreadOnly)
{
    Guards(true);
    TFakeThread other;
    uint32_t variable = Call(mkGetMem, 100);
    uint32_t nested = 0;
    uint32_t otherBlock = 0;
    Call(mkReallocMem, Addr(&variable), 50, nullptr, [&](TSimCall&) {
        // The runtime's own GetMem inside the outer call: passed through untouched.
        nested = Call(mkGetMem, 20);
        EXPECT_EQ(seen.Size, 20u);
        EXPECT_EQ(rm.Find(nested), nullptr);
        EXPECT_EQ(thread.Data.CurrentKind, mkReallocMem);
        // Meanwhile another thread's call is handled in full.
        otherBlock = Call(mkGetMem, 30, 0, &other);
        EXPECT_EQ(seen.Size, 38u);
        EXPECT_NE(rm.Find(otherBlock), nullptr);
    });
    EXPECT_NE(rm.Find(variable), nullptr);
    EXPECT_EQ(thread.Data.CurrentKind, 0);
    EXPECT_EQ(thread.Data.Nesting, 0);
    EXPECT_EQ(other.Data.CurrentKind, 0);
    // Both threads are tracked afterwards.
    for (TFakeThread* t : {&thread, &other}) {
        const uint32_t p = Call(mkGetMem, 10, 0, t);
        EXPECT_NE(rm.Find(p), nullptr);
    }
    HeapFree(GetProcessHeap(), 0, Bytes(nested));

    // A nested call of the outer call's own kind: its exit is not taken for the outer one's.
    uint32_t inner = 0;
    const uint32_t outer = Call(mkGetMem, 60, 0, nullptr, [&](TSimCall&) { inner = Call(mkGetMem, 70); });
    EXPECT_EQ(rm.Find(inner), nullptr);
    ASSERT_NE(rm.Find(outer), nullptr);
    EXPECT_EQ(rm.Find(outer)->Record->Size, 60);
    EXPECT_TRUE(GuardsAround(outer, 60));
    HeapFree(GetProcessHeap(), 0, Bytes(inner));
}

// A call whose routine left by an exception or a long jump gets an abandoned exit: nothing is recorded
// for it, ReallocMem's variable is as the caller left it, and the thread's next call is tracked again.
TEST_F(MemHandler, AnAbandonedCallLeavesNothingBehindOnItsThread)
{
    Guards(true);
    uint32_t variable = Call(mkGetMem, 100);
    const uint32_t old = variable;
    TSimCall outer;
    Enter(outer, mkReallocMem, Addr(&variable), 0x7FFFFFF0, nullptr);
    EXPECT_EQ(variable, old - 4); // the runtime's address while the routine runs
    TSimCall inner; // the runtime's own GetMem inside it, which raises
    Enter(inner, mkGetMem, 20, 0, nullptr);
    EXPECT_EQ(handler->OnLeave(FlowLeaveAbandoned, &inner.Context, inner.Exit, &thread, 0, 0), S_OK);
    EXPECT_EQ(handler->OnLeave(FlowLeaveAbandoned, &outer.Context, outer.Exit, &thread, 0, 0), S_OK);
    EXPECT_EQ(variable, old);
    EXPECT_EQ(thread.Data.CurrentKind, 0);
    EXPECT_EQ(thread.Data.Nesting, 0);
    ASSERT_NE(rm.Find(old), nullptr);
    EXPECT_EQ(rm.Find(old)->Record->Size, 100);

    const uint32_t p = Call(mkGetMem, 10);
    EXPECT_EQ(seen.Size, 18u);
    ASSERT_NE(rm.Find(p), nullptr);
    EXPECT_TRUE(GuardsAround(p, 10));
    Call(mkFreeMem, p);
    Call(mkFreeMem, old);
    EXPECT_EQ(seen.Block, old - 4);
    EXPECT_TRUE(rm.Live.empty());
    EXPECT_TRUE(rm.Problems.empty());
}

TEST_F(MemHandler, RecordingKeepsDwordTwoAndPutsTheCallSiteFirst)
{
    rm.StackTraces = true;
    MakeHandler();
    uint32_t dwordTwo = 0;
    TSimCall* current = nullptr;
    rm.OnAddResource = [&] { dwordTwo = current->Exit[FlowExitEcx]; };
    struct TCase {
        uint32_t kind;
        bool callSiteFirst;
    };
    for (TCase c : {TCase{mkGetMem, true}, TCase{mkSysGetMem, true}, TCase{mkMalloc, false},
             TCase{mkReallocMemory, true}, TCase{mkRealloc, false}, TCase{mkExpand, true}}) {
        SCOPED_TRACE(c.kind);
        const bool reallocation = c.kind == mkReallocMemory || c.kind == mkRealloc || c.kind == mkExpand;
        const uint32_t p = reallocation ? Call(mkGetMem, 100) : 0;
        TSimCall call;
        current = &call;
        Enter(call, c.kind, reallocation ? p : 40, 40, nullptr);
        Run(call, c.kind);
        dwordTwo = 0;
        Leave(call, nullptr); // also checks that dword 2 is back
        EXPECT_EQ(dwordTwo, returnAddress);
        auto* live = rm.Find(call.Exit[FlowExitEax]);
        ASSERT_NE(live, nullptr);
        const TStackEntry* s = live->Record->Stack;
        EXPECT_EQ(live->Record->StackCount, 3);
        if (c.callSiteFirst) {
            EXPECT_EQ(static_cast<uint32_t>(s[0].ReturnAddress), returnAddress - 5);
            EXPECT_EQ(static_cast<uint32_t>(s[0].AllocationBase), Addr(GetModuleHandleA(nullptr)));
            EXPECT_EQ(s[1].ReturnAddress, TRecordingResourceManager::kWalked[0].ReturnAddress);
        } else {
            EXPECT_EQ(s[0].ReturnAddress, TRecordingResourceManager::kWalked[0].ReturnAddress);
        }
    }
}

// Guard bytes follow the block's own record, not the switch at the time of the call.
TEST_F(MemHandler, BlocksWithoutAGuardedRecordAreLeftAsTheyAre)
{
    // A guarded block exists, so releases look their blocks up.
    Guards(true);
    const uint32_t guarded = Call(mkGetMem, 10);

    // Recorded with the switch off, released and sized with it on.
    Guards(false);
    uint32_t p = Call(mkGetMem, 100);
    Guards(true);
    EXPECT_EQ(Call(mkMsize, p), 100u);
    EXPECT_EQ(seen.Block, p);
    Call(mkFreeMem, p);
    EXPECT_EQ(seen.Block, p);
    EXPECT_TRUE(rm.Problems.empty());
    EXPECT_EQ(rm.Live.size(), 1u); // the guarded one

    // Made before the library loaded: no record at all.
    void* before = HeapAlloc(GetProcessHeap(), 0, 100);
    Fill(Addr(before), 100);
    EXPECT_EQ(Call(mkMsize, Addr(before)), 100u);
    uint32_t variable = Addr(before);
    const uint32_t n = Call(mkReallocMem, Addr(&variable), 200);
    EXPECT_EQ(seen.Block, Addr(before));
    EXPECT_EQ(seen.Size, 200u);
    ASSERT_NE(n, 0u);
    EXPECT_EQ(variable, n);
    EXPECT_TRUE(Filled(n, 100));
    auto* live = rm.Find(n);
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->Record->Size, 200);
    EXPECT_FALSE(Guarded(live));
    // Its release hands the runtime the block as it is.
    Call(mkFreeMem, n);
    EXPECT_EQ(seen.Block, n);
    EXPECT_EQ(rm.Live.size(), 1u);

    // A guarded block stays guarded when the switch goes off.
    Guards(true);
    p = Call(mkGetMem, 100);
    Fill(p, 100);
    Guards(false);
    const uint32_t q = Call(mkReallocMemory, p, 150);
    EXPECT_EQ(seen.Block, p - 4);
    EXPECT_EQ(seen.Size, 158u);
    EXPECT_TRUE(Filled(q, 100));
    EXPECT_TRUE(GuardsAround(q, 150));
    EXPECT_TRUE(Guarded(rm.Find(q)));
    EXPECT_EQ(Call(mkMsize, q), 150u);
    Call(mkFreeMem, q);
    EXPECT_EQ(seen.Block, q - 4);
    Call(mkFreeMem, guarded);
    EXPECT_TRUE(rm.Live.empty());
    ASSERT_EQ(rm.Problems.size(), 1u); // the release of the block nobody recorded
    EXPECT_EQ(rm.Problems[0].Record->Handle, static_cast<int32_t>(Addr(before)));
    EXPECT_EQ(rm.Problems[0].Record->Origin, kOriginWarning);
}

TEST_F(MemHandler, ReleasesLookBlocksUpOnlyOnceAGuardedBlockExists)
{
    for (bool guards : {false, true}) {
        SCOPED_TRACE(guards ? "guards on" : "guards off");
        Guards(guards);
        rm.Log.clear();
        const uint32_t p = Call(mkGetMem, 100);
        Call(mkFreeMem, p);
        const std::string u = std::to_string(p);
        using TLog = std::vector<std::string>;
        const TLog expected
            = guards ? TLog{"add " + u, "find " + u, "remove " + u} : TLog{"add " + u, "remove " + u};
        EXPECT_EQ(rm.Log, expected);
    }
}

TEST_F(MemHandler, AStepThatRaisesResetsTheThreadAndReturnsAFailure)
{
    Guards(true);
    const uint32_t p = Call(mkGetMem, 100);
    rm.FindFailures = 1;
    TSimCall c;
    c.Stack[5] = returnAddress;
    c.Context = {mkFreeMem, returnAddress, &c.Stack[4], &c.Stack[5], &c.CallData};
    c.Eax() = p;
    thread.Data.VarAddress = 0x1234;
    EXPECT_EQ(handler->OnEnter(c.StackPointer(), 0, &c.Context, &thread, 0, 0), E_UNEXPECTED);
    EXPECT_EQ(thread.Data.CurrentKind, 0);
    EXPECT_EQ(thread.Data.VarAddress, 0u);
    EXPECT_EQ(c.Eax(), p);
    // Its exit passes through; the thread's next call is handled.
    EXPECT_EQ(handler->OnLeave(0, &c.Context, c.Exit, &thread, 0, 0), S_OK);
    EXPECT_NE(rm.Find(p), nullptr);
    Call(mkFreeMem, p);
    EXPECT_EQ(seen.Block, p - 4);
    EXPECT_TRUE(rm.Live.empty());
}

// The routine finds the caller's last error when it starts, and the caller finds what the routine left
// when the call returns: the handler's steps before and after it leave the value alone, on calls that
// succeed and on calls that fail (a failed allocation becomes an error record).
TEST_F(MemHandler, TheLastErrorPassesBothStepsUntouched)
{
    const uint32_t kept = Call(mkGetMem, 40);
    ASSERT_NE(kept, 0u);
    const struct {
        const char* name;
        uint32_t kind;
        std::function<uint32_t()> a; // the first argument, made when the case runs
        uint32_t b;
    } cases[] = {
        {"GetMem", mkGetMem, [] { return 100u; }, 0},
        // A VCL GetMem that cannot allocate raises instead of returning: the C-style routine fails here.
        {"malloc failing", mkMalloc, [] { return 0x7FFFFFF0u; }, 0},
        {"FreeMem of an unknown block", mkFreeMem, [this] { return Call(mkSysGetMem, 8) + 0; }, 0},
        {"ReallocMemory", mkReallocMemory, [this] { return Call(mkGetMemory, 16); }, 64},
        {"FreeMem", mkFreeMem, [kept] { return kept; }, 0},
    };
    for (bool guards : {false, true}) {
        Guards(guards);
        for (const auto& c : cases) {
            for (const DWORD left : {DWORD(0xDEADBEEF), DWORD(ERROR_SUCCESS)}) {
                SCOPED_TRACE(
                    testing::Message() << c.name << (guards ? " guarded" : "") << " leaves " << left);
                if (c.kind == mkFreeMem && std::string(c.name) == "FreeMem" && (guards || left == 0))
                    continue; // that block goes once
                const uint32_t a = c.a();
                if (std::string(c.name) == "FreeMem of an unknown block")
                    rm.Live.erase(static_cast<int32_t>(a));
                DWORD atEntry = 0;
                SetLastError(0x00C0FFEE);
                Call(c.kind, a, c.b, nullptr, [&](TSimCall&) {
                    atEntry = GetLastError();
                    SetLastError(left); // the routine leaves it unless it sets its own
                });
                EXPECT_EQ(GetLastError(), seen.LastError);
                EXPECT_EQ(atEntry, 0x00C0FFEEu);
            }
        }
    }
}

TEST_F(MemHandler, PassesCallsThroughWithoutTrackingOrThreadData)
{
    Guards(true);
    // Memory tracking off: the VCL ids are those of "Error".
    VclMemoryGroupId = VclMemoryItemId = 0;
    uint32_t p = Call(mkGetMem, 100);
    EXPECT_EQ(seen.Size, 100u);
    Call(mkFreeMem, p);
    EXPECT_EQ(seen.Block, p);
    EXPECT_TRUE(rm.Live.empty());
    EXPECT_TRUE(rm.Log.empty());

    VclMemoryGroupId = 2;
    VclMemoryItemId = 3;
    TNoThreadData none;
    TSimCall c;
    c.Context = {mkGetMem, returnAddress, &c.Stack[4], &c.Stack[5], &c.CallData};
    c.Eax() = 100;
    EXPECT_EQ(handler->OnEnter(c.StackPointer(), 0, &c.Context, &none, 0, 0), S_OK);
    EXPECT_EQ(c.Eax(), 100u);
    c.Exit[0] = 0x5000;
    EXPECT_EQ(handler->OnLeave(0, &c.Context, c.Exit, &none, 0, 0), S_OK);
    EXPECT_EQ(c.Exit[0], 0x5000u);
    EXPECT_TRUE(rm.Live.empty());
}

} // namespace
