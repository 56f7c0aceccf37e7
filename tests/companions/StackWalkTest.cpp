// znstackw.dll's walks along a chain of frames: at most the depth set and never more than 80 pairs,
// and a chain that leaves the stack or points at no code ends the walk.
#include <gtest/gtest.h>

#include "runtime/HookType.h"

#include <windows.h>

#include <string>

namespace {

using TWalk = void(__stdcall*)(void*, int32_t*, TStackEntry*);
using TSet = void(__stdcall*)(int32_t);

template <typename T> T Entry(HMODULE m, const char* name)
{
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

void __attribute__((noinline)) SomeCode()
{
    asm volatile("");
}

class StackWalk : public ::testing::Test {
protected:
    void SetUp() override
    {
        char path[MAX_PATH];
        DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
        std::string s(path, n);
        lib = LoadLibraryA((s.substr(0, s.find_last_of("\\/") + 1) + "znstackw.dll").c_str());
        ASSERT_NE(lib, nullptr);
        setMax = Entry<TSet>(lib, "SetMaxStackTrace");
        ASSERT_NE(setMax, nullptr);
    }
    void TearDown() override
    {
        setMax(80);
        FreeLibrary(lib);
    }

    // A chain of `frames` frames built on this thread's stack: each links to the next one up, and all
    // return into this program.
    struct TChain {
        uintptr_t words[2 * 200 + 2];
        void* Build(int frames, uintptr_t ret)
        {
            for (int i = 0; i < frames; ++i) {
                words[2 * i] = reinterpret_cast<uintptr_t>(&words[2 * (i + 1)]);
                words[2 * i + 1] = ret;
            }
            words[2 * frames] = 0;
            words[2 * frames + 1] = 0;
            return words;
        }
    };

    HMODULE lib = nullptr;
    TSet setMax = nullptr;
};

TEST_F(StackWalk, WritesNoMoreThanTheDepthAndNeverMoreThanEighty)
{
    const uintptr_t ret = reinterpret_cast<uintptr_t>(&SomeCode);
    const intptr_t exe = reinterpret_cast<intptr_t>(GetModuleHandleA(nullptr));
    struct TCase {
        int32_t depth;
        int frames;
        int32_t expected;
    };
    const TCase cases[]
        = {{200, 150, 80}, {80, 150, 80}, {5, 150, 5}, {200, 10, 10}, {0, 10, 0}, {-3, 10, 0}};
    for (const char* name :
        {"InProcessWalkStackNoFramesUseSharedMem", "InProcessWalkStackWithStackFramesUseSharedMem",
            "InProcessWalkStackNoFrames", "InProcessWalkStackWithStackFrames"}) {
        TWalk walk = Entry<TWalk>(lib, name);
        ASSERT_NE(walk, nullptr) << name;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(name) + " depth " + std::to_string(c.depth));
            setMax(c.depth);
            TChain chain;
            TStackEntry entries[kMaxStackEntries + 20];
            memset(entries, 0xAB, sizeof entries);
            int32_t count = -1;
            walk(chain.Build(c.frames, ret), &count, entries);
            EXPECT_EQ(count, c.expected);
            for (int i = 0; i < count; ++i) {
                EXPECT_EQ(entries[i].ReturnAddress, static_cast<int32_t>(ret));
                EXPECT_EQ(entries[i].AllocationBase, exe);
            }
            EXPECT_EQ(entries[count].ReturnAddress, static_cast<int32_t>(0xABABABAB))
                << "written past the count";
        }
    }
}

TEST_F(StackWalk, BrokenChainsEndTheWalk)
{
    TWalk walk = Entry<TWalk>(lib, "InProcessWalkStackNoFramesUseSharedMem");
    const uintptr_t ret = reinterpret_cast<uintptr_t>(&SomeCode);
    struct TCase {
        const char* name;
        int breakAt;
        uintptr_t link; // 0: keep the link
        uintptr_t retVal; // 0: keep the return address
        int32_t expected;
    };
    const TCase cases[] = {
        {"link outside the stack", 3, 0x00001000, 0, 4},
        {"link back down the stack", 3, 1, 0, 4}, // 1: link to the chain's start
        {"return address in no memory", 3, 0, 0x00000010, 3},
        {"unaligned link", 2, 2, 0, 3}, // 2: link one byte past the next frame
    };
    setMax(80);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TChain chain;
        void* start = chain.Build(20, ret);
        uintptr_t& link = chain.words[2 * c.breakAt];
        if (c.link == 1)
            link = reinterpret_cast<uintptr_t>(start);
        else if (c.link == 2)
            link += 1;
        else if (c.link)
            link = c.link;
        if (c.retVal)
            chain.words[2 * c.breakAt + 1] = c.retVal;
        TStackEntry entries[kMaxStackEntries];
        int32_t count = -1;
        walk(start, &count, entries);
        EXPECT_EQ(count, c.expected);
    }

    // A frame that is no stack address at all, and walks of other processes, record nothing.
    TStackEntry entries[kMaxStackEntries];
    int32_t count = -1;
    walk(reinterpret_cast<void*>(0x10), &count, entries);
    EXPECT_EQ(count, 0);
    count = -1;
    Entry<TWalk>(lib, "WalkStackNoFrames")(nullptr, &count, entries);
    EXPECT_EQ(count, 0);
}

TEST_F(StackWalk, NilFrameStartsAtTheCaller)
{
    TWalk walk = Entry<TWalk>(lib, "InProcessWalkStackWithStackFramesUseSharedMem");
    setMax(1);
    TStackEntry entries[kMaxStackEntries];
    int32_t count = -1;
    walk(nullptr, &count, entries);
    ASSERT_EQ(count, 1);
    // The first return address is inside this test body, i.e. in this program.
    EXPECT_EQ(entries[0].AllocationBase, reinterpret_cast<intptr_t>(GetModuleHandleA(nullptr)));
    auto get = Entry<int32_t(__stdcall*)()>(lib, "GetMaxStackTrace");
    EXPECT_EQ(get(), 1);
}

} // namespace
