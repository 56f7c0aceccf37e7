// Per-thread blocks and hook data of uGeneralAPIHook.
#include <gtest/gtest.h>
#include <windows.h>

#include "runtime/Lists.h"
#include "runtime/uGeneralAPIHook.h"

#include <thread>

namespace {

TEST(ThreadBlocks, ThreadsThatStartAfterTheLoadGetAZeroedBlockUntilTheyEnd)
{
    // The thread that loaded the library never had a thread attach.
    EXPECT_EQ(CurrentThreadBlock(), nullptr);
    // Attach and detach run on a thread of their own, so the main thread's value should stay null
    // before and after. A failed ASSERT inside the lambda returns from the lambda only: the rest
    // of it, including ThreadDetach, is skipped, but join still runs.
    std::thread([] {
        ThreadAttach();
        auto* block = static_cast<const uint8_t*>(CurrentThreadBlock());
        ASSERT_NE(block, nullptr);
        // HeapSize ties the block to the process heap as well as to its exact size.
        EXPECT_EQ(HeapSize(GetProcessHeap(), 0, block), kThreadBlockSize);
        for (uint32_t i = 0; i < kThreadBlockSize; ++i)
            ASSERT_EQ(block[i], 0) << "byte " << i;
        ThreadDetach();
        EXPECT_EQ(CurrentThreadBlock(), nullptr);
        ThreadDetach(); // a second detach finds nothing to free
    }).join();
    EXPECT_EQ(CurrentThreadBlock(), nullptr);
    // Must follow the join, because the worker's detach still uses the slot.
    FreeThreadSlot();
}

// Holds a reference to the caller's counter, so the int must outlive the object.
struct Counted : THookDataObject {
    explicit Counted(int& n)
        : N(n)
    {
        ++N;
    }
    ~Counted() override { --N; }
    int& N;
};

TEST(HookData, ReleaseFreesBlocksAndObjectsAndInitStartsAfresh)
{
    // No object exists at this address; it serves only for comparison, so nothing called here may
    // dereference it.
    auto* manager = reinterpret_cast<IHookManager*>(0x1234);
    int alive = 0;
    InitHookData(manager);
    EXPECT_EQ(HookData().Manager, manager);
    HookData().HeapBlocks->push_back(HeapAlloc(GetProcessHeap(), 0, 16));
    HookData().Objects->AddObject(1, new Counted(alive));
    // alive goes from 1 back to 0 here, and both lists must be usable again, not null.
    InitHookData(manager); // releases what the first one kept
    EXPECT_EQ(alive, 0);
    EXPECT_TRUE(HookData().HeapBlocks->empty());
    EXPECT_EQ(HookData().Objects->GetCount(), 0);
    HookData().Objects->AddObject(2, new Counted(alive));
    ReleaseHookData();
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(HookData().Manager, nullptr);
    EXPECT_EQ(HookData().HeapBlocks, nullptr);
    ReleaseHookData();
}

} // namespace
