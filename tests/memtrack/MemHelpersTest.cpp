// The guard bytes and the call-site step shared by the memory hooks.
#include "memtrack/MemHelpers.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

namespace {

// Narrows an address to 32 bits, the width in which call sites are passed to AddCallerToStack.
uint32_t Addr(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// ---- MemHelpers ----------------------------------------------------------------------------------

TEST(MemHelpers, SetGuardsWritesBothGuardsAndMovesToTheUserArea)
{
    // With size 0 the two guards touch, filling bytes 0 to 7.
    for (int32_t size : {10, 0}) {
        SCOPED_TRACE(size);
        uint8_t block[32];
        std::memset(block, 0, sizeof block);
        void* p = block;
        MemHelpers::SetGuards(p, size);
        EXPECT_EQ(p, block + 4);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(block[i], 0xFD);
            EXPECT_EQ(block[4 + size + i], 0xFD);
        }
        // First byte past the upper guard, index 18 for size 10 and 8 for size 0; it must keep its
        // zero.
        EXPECT_EQ(block[4 + size + 4], 0);
        // With no user area, block[4] already belongs to the upper guard.
        if (size) {
            EXPECT_EQ(block[4], 0);
        }
        EXPECT_TRUE(MemHelpers::GuardIntact(block));
        EXPECT_TRUE(MemHelpers::GuardIntact(block + 4 + size));
    }
}

TEST(MemHelpers, GuardIntactWantsFourGuardBytes)
{
    struct TCase {
        uint8_t bytes[4];
        bool intact;
    };
    // The odd byte sits once at the end and once at the start, so a check of fewer than four bytes
    // fails a case.
    for (const TCase& c : {TCase{{0xFD, 0xFD, 0xFD, 0xFD}, true}, TCase{{0xFD, 0xFD, 0xFD, 0xFE}, false},
             TCase{{0x00, 0xFD, 0xFD, 0xFD}, false}})
        EXPECT_EQ(MemHelpers::GuardIntact(c.bytes), c.intact);
}

TEST(MemHelpers, AddCallerToStackPutsTheCallSiteFirst)
{
    // An address inside this program's own code, so its allocation base must be the program's
    // module handle.
    const uint32_t site = Addr(reinterpret_cast<void*>(&Addr)) + 3;
    const int32_t base = static_cast<int32_t>(Addr(GetModuleHandleA(nullptr)));
    TResourceRecord r{};
    r.StackCount = 3;
    r.Stack[0] = {1, 10};
    r.Stack[1] = {2, 20};
    r.Stack[2] = {3, 30};
    r.Stack[3] = {4, 40}; // beyond the count: stays
    // Older entries move down one place and the count stays 3, so {3, 30} drops out.
    MemHelpers::AddCallerToStack(&r, site);
    EXPECT_EQ(r.StackCount, 3);
    EXPECT_EQ(r.Stack[0].ReturnAddress, static_cast<int32_t>(site));
    EXPECT_EQ(r.Stack[0].AllocationBase, base);
    EXPECT_EQ(r.Stack[1].ReturnAddress, 1);
    EXPECT_EQ(r.Stack[2].ReturnAddress, 2);
    EXPECT_EQ(r.Stack[3].ReturnAddress, 4);

    // A record without a stack gets no entry.
    TResourceRecord none{};
    MemHelpers::AddCallerToStack(&none, site);
    EXPECT_EQ(none.StackCount, 0);

    TResourceRecord full{};
    full.StackCount = kMaxStackEntries;
    for (int i = 0; i < kMaxStackEntries; ++i)
        full.Stack[i] = {i, i};
    full.ImageIndex = 77; // the field after the stack area
    MemHelpers::AddCallerToStack(&full, site);
    // Entry i moved to i + 1 and the old last one fell off; a shift one step too far would
    // overwrite ImageIndex.
    EXPECT_EQ(full.Stack[kMaxStackEntries - 1].ReturnAddress, kMaxStackEntries - 2);
    EXPECT_EQ(full.ImageIndex, 77);
}

} // namespace
