// The memory tests answer from the page states: over pages of every state, including a guard page,
// whose guard must survive being asked about.
#include <gtest/gtest.h>

#include "runtime/MemoryProbe.h"

#include <windows.h>

#include <cstring>
#include <string>

namespace {

// One reservation of six pages: read-write, read-only, no access, guarded read-write, reserved only,
// read-write. The last 4 bytes of page 0 and all of page 1 hold text without a terminating zero.
class PagesFixture : public testing::Test {
protected:
    // All pages are reserved first and then committed one by one with their own protection. Page 4
    // is skipped and so stays reserved only.
    void SetUp() override
    {
        SYSTEM_INFO si;
        GetSystemInfo(&si);
        page = si.dwPageSize;
        base = static_cast<char*>(VirtualAlloc(nullptr, 6 * page, MEM_RESERVE, PAGE_NOACCESS));
        ASSERT_NE(base, nullptr);
        ASSERT_NE(VirtualAlloc(Page(0), 2 * page, MEM_COMMIT, PAGE_READWRITE), nullptr);
        // Four bytes are copied, so the terminating zero goes along. The text bytes of page 1 must
        // be written now, while the page is still writable.
        std::memcpy(Page(0), "abc", 4);
        std::memset(Page(1) - 4, 'y', 4);
        std::memset(Page(1), 'x', page);
        DWORD old;
        ASSERT_TRUE(VirtualProtect(Page(1), page, PAGE_READONLY, &old));
        ASSERT_NE(VirtualAlloc(Page(2), page, MEM_COMMIT, PAGE_NOACCESS), nullptr);
        // Nothing may be written here: the first access to a guard page raises an exception and
        // clears the guard.
        ASSERT_NE(VirtualAlloc(Page(3), page, MEM_COMMIT, PAGE_READWRITE | PAGE_GUARD), nullptr);
        ASSERT_NE(VirtualAlloc(Page(5), page, MEM_COMMIT, PAGE_READWRITE), nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs when an assertion ended SetUp early, so base may still be null.
        // MEM_RELEASE requires a size of 0 and frees the whole reservation.
        if (base)
            VirtualFree(base, 0, MEM_RELEASE);
    }
    char* Page(int n) const { return base + n * page; }
    // A negative offset counts back into the page before: At(2, -8) is the last 8 bytes of page 1.
    uintptr_t At(int n, long offset = 0) const { return reinterpret_cast<uintptr_t>(Page(n)) + offset; }

    size_t page = 0;
    char* base = nullptr;
};

TEST_F(PagesFixture, ReadAndWriteRanges)
{
    // A range is bad as soon as one byte of it is: from At(2, -8), 8 bytes end exactly at the page
    // border, while 9 reach into the no-access page. In 32-bit arithmetic 0xFFFFFFF0 + 0x20 wraps
    // to 0x10, and that must not pass for a short range. With size 0 even address 0 is good.
    const struct {
        const char* name;
        uintptr_t address;
        size_t size;
        bool readBad;
        bool writeBad;
    } cases[] = {
        {"nil", 0, 4, true, true},
        {"nil, nothing asked", 0, 0, false, false},
        {"0xCDCDCDCD", 0xCDCDCDCD, 4, true, true},
        {"kernel range", 0x80000000, 4, true, true},
        {"top of the address space", 0xFFFFF000, 16, true, true},
        {"wrapping range", 0xFFFFFFF0, 0x20, true, true},
        {"read-write page", At(0), page, false, false},
        {"read-only page", At(1), page, false, true},
        {"read-write into read-only", At(1, -8), 16, false, true},
        {"no-access page", At(2), 1, true, true},
        {"read-only up to no-access", At(2, -8), 8, false, true},
        {"read-only into no-access", At(2, -8), 9, true, true},
        {"guard page", At(3), 4, true, true},
        {"reserved page", At(4), 4, true, true},
        {"read-write page after them", At(5), page, false, false},
        {"the whole reservation", At(0), 6 * page, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsBadReadRange(c.address, c.size), c.readBad) << c.name;
        EXPECT_EQ(IsBadWriteRange(c.address, c.size), c.writeBad) << c.name;
    }

    // Any real access would have cleared PAGE_GUARD, so finding it still set proves that the tests
    // only asked about the page.
    MEMORY_BASIC_INFORMATION info;
    ASSERT_EQ(VirtualQuery(Page(3), &info, sizeof(info)), sizeof(info));
    EXPECT_NE(info.Protect & PAGE_GUARD, 0u) << "the guard page was touched";
}

TEST_F(PagesFixture, StringsAndCode)
{
    // Reaching the limit without a zero is good. From At(1, -4), 4 + page characters end with the
    // last x of page 1; one more would be read from the no-access page.
    const struct {
        const char* name;
        uintptr_t address;
        size_t maxChars;
        bool bad;
    } strings[] = {
        {"terminated", At(0), 100, false},
        {"nil", 0, 1, true},
        {"nil, nothing asked", 0, 0, false},
        {"unterminated up to the limit, across two regions", At(1, -4), 4 + page, false},
        {"unterminated into no-access", At(1, -4), 5 + page, true},
        {"guard page", At(3), 1, true},
        {"kernel range", 0x80000000, 1, true},
    };
    for (const auto& c : strings)
        EXPECT_EQ(IsBadStringRange(c.address, c.maxChars), c.bad) << c.name;

    EXPECT_FALSE(IsBadCodeAddress(reinterpret_cast<uintptr_t>(&IsBadCodeAddress)));
    EXPECT_FALSE(IsBadCodeAddress(At(0))); // readable, as the Windows test answers
    EXPECT_TRUE(IsBadCodeAddress(At(2)));
    EXPECT_TRUE(IsBadCodeAddress(At(3)));
    EXPECT_TRUE(IsBadCodeAddress(0));
}

TEST_F(PagesFixture, GuardedReadCopiesOnlyReadableMemory)
{
    char buffer[4] = {'-', '-', '-', '-'};
    EXPECT_TRUE(ReadGuarded(At(0), buffer, 4));
    EXPECT_STREQ(buffer, "abc");

    std::memset(buffer, '-', 4);
    // At(2, -2) has two readable bytes before the no-access page, but the read is all or nothing
    // and the buffer must keep its dashes.
    for (uintptr_t address : {At(2, -2), At(3), At(4), uintptr_t(0), uintptr_t(0xCDCDCDCD)}) {
        EXPECT_FALSE(ReadGuarded(address, buffer, 4)) << std::hex << address;
        EXPECT_EQ(std::memcmp(buffer, "----", 4), 0) << std::hex << address;
    }
}

TEST_F(PagesFixture, GuardedTextReadStopsAtTheTerminatorTheLimitOrUnreadablePages)
{
    // Unlike ReadGuarded, the text read keeps what it got before an unreadable page: with a limit
    // of 2 * page it still returns the 4 y and all of page 1.
    const struct {
        const char* name;
        uintptr_t address;
        size_t maxLength;
        std::string expected;
    } cases[] = {
        {"terminated", At(0), 100, "abc"},
        {"cut at the limit", At(0), 2, "ab"},
        {"nil", 0, 100, ""},
        {"across two regions", At(1, -4), 10, "yyyyxxxxxx"},
        {"up to the no-access page", At(1, -4), 2 * page, "yyyy" + std::string(page, 'x')},
        {"guard page", At(3), 10, ""},
        {"reserved page", At(4), 10, ""},
        {"kernel range", 0x80000000, 10, ""},
        {"a literal of this program", reinterpret_cast<uintptr_t>("GetMem"), 100, "GetMem"},
        {"a literal cut at the limit", reinterpret_cast<uintptr_t>("GetMem"), 3, "Get"},
    };
    for (const auto& c : cases) {
        std::string buffer(c.maxLength, '-');
        // The result counts the characters copied without the terminator, 3 for "abc", so the
        // comparison takes just that part of the buffer.
        size_t n = GuardedReadText(reinterpret_cast<const char*>(c.address), buffer.data(), c.maxLength);
        EXPECT_EQ(buffer.substr(0, n), c.expected) << c.name;
    }
    MEMORY_BASIC_INFORMATION info;
    ASSERT_EQ(VirtualQuery(Page(3), &info, sizeof(info)), sizeof(info));
    EXPECT_NE(info.Protect & PAGE_GUARD, 0u) << "the guard page was touched";
}

TEST_F(PagesFixture, ExecutableOnlyAndReadableSpans)
{
    // Readable data is no code to run; this program's code is.
    EXPECT_FALSE(IsBadExecuteAddress(reinterpret_cast<uintptr_t>(&IsBadExecuteAddress)));
    for (uintptr_t address : {At(0), At(1), At(2), At(3), At(4), uintptr_t(0)})
        EXPECT_TRUE(IsBadExecuteAddress(address)) << std::hex << address;

    const struct {
        const char* name;
        uintptr_t address;
        size_t limit, span;
    } spans[] = {
        {"two readable pages, then no access", At(0), 10 * page, 2 * page},
        {"cut at the limit", At(0, 8), 100, 100},
        {"from inside the second page", At(1, -4), 10 * page, page + 4},
        {"no access", At(2), 100, 0},
        {"guard page", At(3), 100, 0},
        {"nil", 0, 100, 0},
    };
    for (const auto& c : spans)
        EXPECT_EQ(ReadableSpan(c.address, c.limit), c.span) << c.name;
}

void ReadsAt(void* address)
{
    volatile char c = *static_cast<volatile char*>(address);
    (void)c;
}

TEST_F(PagesFixture, GuardedCallsResumeAfterAFault)
{
    EXPECT_TRUE(GuardedCall(&ReadsAt, Page(0)));
    for (int n : {2, 3, 4}) {
        EXPECT_FALSE(GuardedCall(&ReadsAt, Page(n))) << "page " << n;
    }
    // Nested calls: the inner fault resumes the inner call only.
    struct Nested {
        char* readable;
        char* unreadable;
        bool inner = true;
    } nested{Page(0), Page(2)};
    EXPECT_TRUE(GuardedCall(
        [](void* arg) {
            auto& n = *static_cast<Nested*>(arg);
            n.inner = GuardedCall(&ReadsAt, n.unreadable);
            ReadsAt(n.readable);
        },
        &nested));
    EXPECT_FALSE(nested.inner);
    // A fault outside any guarded call is not taken for one: the handler went with the call.
    EXPECT_TRUE(IsBadReadRange(At(2), 1));
}

} // namespace
