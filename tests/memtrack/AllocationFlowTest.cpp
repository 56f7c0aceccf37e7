// Start-up's allocation flow through the real Callpath.dll intercepting the real vclmm.dll.
#include "memtrack/AllocationFlow.h"
#include "memtrack/Callpath_EXP.h"
#include "memtrack/MemHelpers.h"
#include "memtrack/UCallpathWrapper.h"
#include "memtrack/VCLMemoryIds.h"
#include "runtime/WiretapSharedVars.h"
#include "tests/memtrack/RecordingResourceManager.h"
#include "tests/BesideThisProgram.h"
#include "tests/SehCatch.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

using TRegisterProc = uint32_t(__attribute__((regparm(3))) *)(uint32_t, uint32_t);
using TCdeclProc = uint32_t(__cdecl*)(uint32_t);

// One block is taken through allocation, growth, a damaged guard and release, and each step is
// checked against the recorder. The set-up order matters: GlobalVars, the two ids and the recorder
// exist before StartAllocationFlow, and GlobalVars is deleted only after the flow is closed and
// the engine unloaded.
TEST(AllocationFlow, BlocksOfTheInterceptedManagerReachTheResourceManagerWithGuards)
{
    HMODULE vclmm = LoadLibraryA(BesideThisProgram("vclmm.dll").c_str());
    ASSERT_NE(vclmm, nullptr);
    auto proc = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(vclmm, name)); };
    auto getMem = reinterpret_cast<TRegisterProc>(proc("GetMem"));
    auto freeMem = reinterpret_cast<TRegisterProc>(proc("FreeMem"));
    auto reallocMem = reinterpret_cast<TRegisterProc>(proc("ReallocMem"));
    auto msize = reinterpret_cast<TCdeclProc>(proc("_msize"));

    GlobalVars = new TGlobalVars;
    GlobalVars->GetBlock()->CheckBounds = 1;
    VclMemoryGroupId = 2;
    VclMemoryItemId = 3;
    TRecordingResourceManager rm;
    TSharedVarsBlock vars{};
    vars.FlowParameter = CallpathFlowVclMemory;

    StartAllocationFlow(vars, &rm);
    ASSERT_NE(CallpathWrapper, nullptr);
    // StartAllocationFlow answers through the same block that carried the request, so both values
    // are read back from vars.
    EXPECT_EQ(vars.FlowModuleValue1, CallpathVersion);
    EXPECT_EQ(vars.FlowModuleValue2, CallpathKnownFlowParams);

    uint32_t p = getMem(100, 0);
    ASSERT_NE(p, 0u);
    auto* bytes = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(p));
    // The guards are 4 bytes each and lie outside the address handed out: for 100 bytes at p they
    // start at p - 4 and p + 100.
    EXPECT_TRUE(MemHelpers::GuardIntact(bytes - 4));
    EXPECT_TRUE(MemHelpers::GuardIntact(bytes + 100));
    ASSERT_NE(rm.Find(p), nullptr);
    EXPECT_EQ(rm.Find(p)->Record->Size, 100);
    EXPECT_EQ(rm.Find(p)->Name, "GetMem");
    EXPECT_EQ(msize(p), 100u);

    uint32_t variable = p;
    // ReallocMem takes the address of the pointer variable, not the block; the new address comes
    // back both as the result and in the variable.
    const uint32_t q = reallocMem(reinterpret_cast<uintptr_t>(&variable), 300);
    EXPECT_EQ(q, variable);
    ASSERT_NE(rm.Find(q), nullptr);
    EXPECT_EQ(rm.Find(q)->Record->Size, 300);
    EXPECT_TRUE(MemHelpers::GuardIntact(reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(q)) + 300));

    reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(q))[300] = 0; // one byte too far
    // Damage is found at release, and the block still goes back: the result is 0 and its record is
    // gone.
    EXPECT_EQ(freeMem(q, 0), 0u);
    EXPECT_TRUE(rm.Live.empty());
    ASSERT_EQ(rm.Problems.size(), 1u);
    EXPECT_EQ(rm.Problems[0].Text, kWriteAboveUpperBound);

    CloseAllocationFlow();
    EXPECT_EQ(CallpathWrapper, nullptr);
    EXPECT_EQ(rm.Refs(), 1u); // the engine let the handler go
    // The routines stay patched but nothing is tracked any more.
    p = getMem(10, 0);
    EXPECT_TRUE(rm.Live.empty());
    freeMem(p, 0);
    // A second close, with CallpathWrapper already null, has to be accepted.
    CloseAllocationFlow();

    FinalizeCallpathBinding();
    EXPECT_EQ(GetModuleHandleA("Callpath.dll"), nullptr);
    VclMemoryGroupId = VclMemoryItemId = 0;
    delete GlobalVars;
    GlobalVars = nullptr;
}

// The VCL's GetMem raises EOutOfMemory when the heap has no room: the call never returns to its exit
// step. The thread's later calls must still be tracked, or later blocks go out without guards and
// records, and a guarded block's release reaches the manager 4 bytes into the block.
TEST(AllocationFlow, AGetMemThatRaisesLeavesTheThreadTracked)
{
    HMODULE vclmm = LoadLibraryA(BesideThisProgram("vclmm.dll").c_str());
    ASSERT_NE(vclmm, nullptr);
    static TRegisterProc getMem;
    getMem = reinterpret_cast<TRegisterProc>(reinterpret_cast<void*>(GetProcAddress(vclmm, "GetMem")));
    auto freeMem = reinterpret_cast<TRegisterProc>(reinterpret_cast<void*>(GetProcAddress(vclmm, "FreeMem")));

    GlobalVars = new TGlobalVars;
    GlobalVars->GetBlock()->CheckBounds = 1;
    VclMemoryGroupId = 2;
    VclMemoryItemId = 3;
    TRecordingResourceManager rm;
    TSharedVarsBlock vars{};
    vars.FlowParameter = CallpathFlowVclMemory;
    StartAllocationFlow(vars, &rm);

    const uint32_t before = getMem(40, 0);
    ASSERT_NE(rm.Find(before), nullptr);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(CatchSeh([](void*) { getMem(0x7FFFFFF0, 0); }, nullptr), 0x0EEDFADEu);
        EXPECT_TRUE(rm.Problems.empty());

        const uint32_t p = getMem(100, 0);
        ASSERT_NE(p, 0u);
        ASSERT_NE(rm.Find(p), nullptr);
        EXPECT_EQ(rm.Find(p)->Record->Size, 100);
        auto* bytes = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(p));
        EXPECT_TRUE(MemHelpers::GuardIntact(bytes - 4));
        EXPECT_TRUE(MemHelpers::GuardIntact(bytes + 100));
        bytes[100] = 0; // one byte too far: found at the release
        EXPECT_EQ(freeMem(p, 0), 0u); // the manager had its own address back
        ASSERT_EQ(rm.Problems.size(), 1u);
        EXPECT_EQ(rm.Problems[0].Text, kWriteAboveUpperBound);
        rm.Problems.clear();
    }
    EXPECT_EQ(freeMem(before, 0), 0u);
    EXPECT_TRUE(rm.Live.empty());
    EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, nullptr));

    CloseAllocationFlow();
    FinalizeCallpathBinding();
    VclMemoryGroupId = VclMemoryItemId = 0;
    delete GlobalVars;
    GlobalVars = nullptr;
}

} // namespace
