// The Visual Basic 6 runtime hooks: their catalogue rows, and arrays, objects and strings made and
// released through a stand-in runtime (msvbvm60.dll) by calls with the runtime's own conventions.
#include "FakeHookManager.h"
#include "RecordingResourceManager.h"
#include "memtrack/VBMemHookModule.h"
#include "tests/BesideThisProgram.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#define VB_FASTCALL __attribute__((fastcall))

namespace {

using TRedim = void*(__cdecl*)(int32_t, int32_t, void**, int32_t, int32_t, int32_t, int32_t);
using TAryDestruct = int32_t(__stdcall*)(int32_t, void**);
using TFreeVariable = int32_t(VB_FASTCALL*)(void**);
using TStrCopy = wchar_t*(VB_FASTCALL*)(wchar_t**, const wchar_t*);
using TStrMove = wchar_t*(VB_FASTCALL*)(wchar_t**, wchar_t*);
using TNew = void*(__stdcall*)(const uint32_t*);

constexpr int32_t kGroup = 5;
constexpr int32_t kItem = 6;
const char* const kExports[] = {"__vbaRedim", "__vbaAryDestruct", "__vbaFreeObj", "__vbaStrCopy",
    "__vbaFreeStr", "__vbaStrMove", "__vbaNew"};

TFakeHookManager* g_hooks = nullptr;
HMODULE g_runtime = nullptr;

template <class F> F Hook(const char* name)
{
    return g_hooks->Hook<F>(name);
}
template <class F> F Real(const char* name)
{
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(g_runtime, name)));
}

std::string Handle(const void* p)
{
    return std::to_string(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)));
}

class VbHooks : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_runtime = LoadLibraryA(BesideThisProgram("msvbvm60.dll").c_str());
        ASSERT_NE(g_runtime, nullptr);
        g_hooks = new TFakeHookManager(nullptr);
        g_hooks->IdOf
            = [](const TFakeHookManager::TRegistration&) { return int32_t(g_hooks->Registered.size()) + 99; };
        InstallVbHooks(g_hooks, kGroup, kItem);
        g_hooks->ResolveFrom(g_runtime);
    }
    void SetUp() override { g_hooks->ResourceManager = &rm; }
    void TearDown() override { g_hooks->ResourceManager = nullptr; }

    TRecordingResourceManager::TLive* Live(const void* p) { return rm.Find(reinterpret_cast<uintptr_t>(p)); }
    void ExpectRecord(const void* p, const char* text, int32_t size, int32_t funcId)
    {
        auto* live = Live(p);
        ASSERT_NE(live, nullptr) << text;
        EXPECT_EQ(live->Name, text);
        EXPECT_EQ(live->GroupIdx, kGroup);
        EXPECT_EQ(live->Record->ItemId, kItem);
        EXPECT_EQ(live->Record->Size, size);
        EXPECT_EQ(live->Record->FuncId, funcId);
        EXPECT_EQ(live->Record->Owner, 0);
    }

    TRecordingResourceManager rm;
};

TEST_F(VbHooks, CatalogueListsTheSevenExportsAsItemFunctions)
{
    ASSERT_EQ(g_hooks->Registered.size(), std::size(kExports));
    for (size_t i = 0; i < std::size(kExports); ++i) {
        const auto& r = g_hooks->Registered[i];
        EXPECT_EQ(r.Name, kExports[i]);
        EXPECT_EQ(r.ItemId, kItem);
        EXPECT_NE(r.Hook, nullptr);
        // The host has filled every variable with the real routine.
        EXPECT_EQ(*static_cast<FARPROC*>(r.Variable), GetProcAddress(g_runtime, kExports[i]));
    }
}

TEST_F(VbHooks, RedimRecordsTheNewArrayAndDropsTheOldOne)
{
    const auto redim = Hook<TRedim>("__vbaRedim");
    void* array = nullptr;
    void* first = redim(0x80, 4, &array, 3, 1, 10, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(array, first);
    EXPECT_EQ(rm.Log, std::vector<std::string>{"add " + Handle(first)});
    ExpectRecord(first, "__vbaRedim(...)", 10, 100);

    rm.Log.clear();
    void* second = redim(0x80, 4, &array, 3, 1, 25, 0);
    EXPECT_EQ(rm.Log, (std::vector<std::string>{"remove " + Handle(first), "add " + Handle(second)}));
    ExpectRecord(second, "__vbaRedim(...)", 25, 100);
    EXPECT_EQ(rm.Live.size(), 1u);

    const auto destruct = Hook<TAryDestruct>("__vbaAryDestruct");
    EXPECT_EQ(destruct(0, &array), 0);
    EXPECT_EQ(array, nullptr);
    EXPECT_TRUE(rm.Live.empty());
    // An empty array variable is nothing released; neither call warns.
    EXPECT_EQ(destruct(0, &array), 0);
    EXPECT_TRUE(rm.Problems.empty());
}

TEST_F(VbHooks, RedimCallsOnSeveralThreadsKeepTheirOwnArrays)
{
    rm.Logging = false;
    const auto redim = Hook<TRedim>("__vbaRedim");
    const auto destruct = Hook<TAryDestruct>("__vbaAryDestruct");
    std::vector<std::thread> threads;
    void* arrays[4] = {};
    for (void*& array : arrays)
        threads.emplace_back([&array, redim] {
            for (int i = 1; i <= 300; ++i)
                redim(0, 2, &array, 2, 1, i, 0);
        });
    for (auto& t : threads)
        t.join();
    ASSERT_EQ(rm.Live.size(), 4u);
    for (void* array : arrays)
        ExpectRecord(array, "__vbaRedim(...)", 300, 100);
    EXPECT_TRUE(rm.Problems.empty());
    for (void*& array : arrays)
        destruct(0, &array);
    EXPECT_TRUE(rm.Live.empty());
}

// The release of an old array runs target code that ReDims another array before the first call returns.
void* g_inner = nullptr;
void NestedRedim(void*)
{
    Hook<TRedim>("__vbaRedim")(0, 4, &g_inner, 3, 1, 7, 0);
}

TEST_F(VbHooks, RedimInsideRedimReturnsToEachCaller)
{
    const auto redim = Hook<TRedim>("__vbaRedim");
    void* outer = nullptr;
    redim(0, 4, &outer, 3, 1, 2, 0);
    *static_cast<void (**)(void*)>(outer) = &NestedRedim;
    void* old = outer;
    rm.Log.clear();
    void* result = redim(0, 4, &outer, 3, 1, 9, 0);
    EXPECT_EQ(result, outer);
    ASSERT_NE(g_inner, nullptr);
    EXPECT_EQ(rm.Log,
        (std::vector<std::string>{
            "add " + Handle(g_inner), "remove " + Handle(old), "add " + Handle(outer)}));
    ExpectRecord(g_inner, "__vbaRedim(...)", 7, 100);
    ExpectRecord(outer, "__vbaRedim(...)", 9, 100);
    Hook<TAryDestruct>("__vbaAryDestruct")(0, &g_inner);
    Hook<TAryDestruct>("__vbaAryDestruct")(0, &outer);
    EXPECT_TRUE(rm.Live.empty());
}

// A runtime error inside the runtime leaves the call without returning: here a jump out of the
// terminate handler back to the test.
void* g_escape[5];
void EscapeFromRedim(void*)
{
    __builtin_longjmp(g_escape, 1);
}

void* g_otherThreadArray = nullptr;
DWORD WINAPI RedimOnThread(void*)
{
    Hook<TRedim>("__vbaRedim")(0, 4, &g_otherThreadArray, 3, 1, 4, 0);
    return 0;
}

TEST_F(VbHooks, RedimCallsLeftByARaiseAreForgotten)
{
    rm.Logging = false;
    const auto redim = Hook<TRedim>("__vbaRedim");
    for (int i = 0; i < 40; ++i) {
        void* array = nullptr;
        redim(0, 4, &array, 3, 1, 1, 0);
        *static_cast<void (**)(void*)>(array) = &EscapeFromRedim;
        if (__builtin_setjmp(g_escape) == 0)
            redim(0, 4, &array, 3, 1, 2, 0);
        *static_cast<void**>(array) = nullptr;
        rm.Live.clear();
    }
    void* array = nullptr;
    EXPECT_NE(redim(0, 4, &array, 3, 1, 3, 0), nullptr);
    ExpectRecord(array, "__vbaRedim(...)", 3, 100);

    // The calls left behind hold no lock: another thread's ReDim goes through.
    HANDLE thread = CreateThread(nullptr, 0, &RedimOnThread, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    CloseHandle(thread);
    ExpectRecord(g_otherThreadArray, "__vbaRedim(...)", 4, 100);
}

TEST_F(VbHooks, StringsAreRecordedInCharactersAndReplaced)
{
    const auto copy = Hook<TStrCopy>("__vbaStrCopy");
    const auto move = Hook<TStrMove>("__vbaStrMove");
    const auto freeStr = Hook<TFreeVariable>("__vbaFreeStr");

    wchar_t* s = nullptr;
    wchar_t* first = copy(&s, L"hello");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, s);
    EXPECT_STREQ(s, L"hello");
    ExpectRecord(s, "StrCopy(...)", 5, 103);

    // A copy into a variable holding a known string: that record goes first.
    rm.Log.clear();
    copy(&s, L"ab");
    EXPECT_EQ(rm.Log,
        (std::vector<std::string>{"find " + Handle(first), "remove " + Handle(first), "add " + Handle(s)}));
    ExpectRecord(s, "StrCopy(...)", 2, 103);

    // A move hands a temporary string to the variable: both old records go, the moved string is
    // recorded anew.
    wchar_t* temp = nullptr;
    copy(&temp, L"temporary");
    wchar_t* old = s;
    rm.Log.clear();
    EXPECT_EQ(move(&s, temp), temp);
    EXPECT_EQ(s, temp);
    EXPECT_EQ(rm.Log,
        (std::vector<std::string>{"find " + Handle(temp), "remove " + Handle(temp), "find " + Handle(old),
            "remove " + Handle(old), "add " + Handle(temp)}));
    ExpectRecord(s, "vbaStrMove(...)", 9, 105);
    EXPECT_EQ(rm.Live.size(), 1u);

    EXPECT_EQ(freeStr(reinterpret_cast<void**>(&s)), 0);
    EXPECT_EQ(s, nullptr);
    EXPECT_TRUE(rm.Live.empty());
    EXPECT_TRUE(rm.Problems.empty());
}

TEST_F(VbHooks, AStringRunningIntoAnUnreadablePageIsSizedUpToIt)
{
    // Three characters and no terminator before a page the process may not read.
    auto* pages = static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x2000, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(pages, nullptr);
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(pages + 0x1000, 0x1000, PAGE_NOACCESS, &old));
    auto* text = reinterpret_cast<wchar_t*>(pages + 0x1000) - 3;
    wmemset(text, L'x', 3);

    wchar_t* s = nullptr;
    EXPECT_EQ(Hook<TStrMove>("__vbaStrMove")(&s, text), text);
    ExpectRecord(text, "vbaStrMove(...)", 3, 105);
    VirtualFree(pages, 0, MEM_RELEASE);
}

TEST_F(VbHooks, UnknownStringsAndObjectsAreReleasedSilently)
{
    // Made by the runtime before the hooks saw them.
    wchar_t* s = nullptr;
    Real<TStrCopy>("__vbaStrCopy")(&s, L"older");
    void* object = HeapAlloc(GetProcessHeap(), 0, 16);
    rm.Log.clear();
    EXPECT_EQ(Hook<TFreeVariable>("__vbaFreeStr")(reinterpret_cast<void**>(&s)), 0);
    EXPECT_EQ(Hook<TFreeVariable>("__vbaFreeObj")(&object), 0);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(object, nullptr);
    EXPECT_TRUE(rm.Problems.empty());
    for (const std::string& entry : rm.Log)
        EXPECT_EQ(entry.rfind("find ", 0), 0u) << entry;
}

TEST_F(VbHooks, NewRecordsObjectsOfClassesWithAnInstanceSize)
{
    // Class information: the instance size, then the block the descriptor points at.
    int32_t info[2] = {40, 0};
    const uint32_t withSize[2] = {0, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&info[1]))};
    int32_t emptyInfo[2] = {0, 0};
    const uint32_t sizeZero[2] = {0, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&emptyInfo[1]))};
    const uint32_t noInfo[2] = {0, 0};
    const auto create = Hook<TNew>("__vbaNew");

    void* object = create(withSize);
    ASSERT_NE(object, nullptr);
    ExpectRecord(object, "__vbaNew(...)", 40, 106);
    for (const uint32_t* descriptor : {sizeZero, noInfo}) {
        void* other = create(descriptor);
        EXPECT_NE(other, nullptr);
        EXPECT_EQ(Live(other), nullptr);
        HeapFree(GetProcessHeap(), 0, other);
    }
    EXPECT_EQ(rm.Live.size(), 1u);

    EXPECT_EQ(Hook<TFreeVariable>("__vbaFreeObj")(&object), 0);
    EXPECT_EQ(object, nullptr);
    EXPECT_TRUE(rm.Live.empty());
}

// Last: the hooks stay uninstalled.
TEST_F(VbHooks, UninstallRemovesTheRecordsWithoutOwnerAndStopsRecording)
{
    rm.Log.clear();
    UninstallVbHooks();
    EXPECT_EQ(rm.Log, std::vector<std::string>{"removeowned 0 5 1"});

    wchar_t* s = nullptr;
    void* array = nullptr;
    EXPECT_STREQ(Hook<TStrCopy>("__vbaStrCopy")(&s, L"late"), L"late");
    EXPECT_NE(Hook<TRedim>("__vbaRedim")(0, 4, &array, 3, 1, 2, 0), nullptr);
    EXPECT_EQ(rm.Log.size(), 1u);
    Hook<TFreeVariable>("__vbaFreeStr")(reinterpret_cast<void**>(&s));
    Hook<TAryDestruct>("__vbaAryDestruct")(0, &array);
}

// Each replacement leaves the caller the last error that its real routine leaves when called directly
// from the same value, whatever the replacement's own steps do (per-thread call records, lookups).
TEST_F(VbHooks, EachReplacementLeavesTheLastErrorItsRealRoutineLeaves)
{
    int32_t info[2] = {40, 0};
    const uint32_t descriptor[2] = {0, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&info[1]))};
    // The real routine's variables and the replacement's, so both calls start alike.
    void *realArray = nullptr, *hookArray = nullptr, *realObject = nullptr, *hookObject = nullptr;
    wchar_t *realText = nullptr, *hookText = nullptr, *realTemp = nullptr, *hookTemp = nullptr;
    const struct {
        const char* name;
        std::function<void()> real, hooked;
    } cases[] = {
        {"__vbaRedim new", [&] { Real<TRedim>("__vbaRedim")(0x80, 4, &realArray, 3, 1, 10, 0); },
            [&] { Hook<TRedim>("__vbaRedim")(0x80, 4, &hookArray, 3, 1, 10, 0); }},
        {"__vbaRedim again", [&] { Real<TRedim>("__vbaRedim")(0x80, 4, &realArray, 3, 1, 20, 0); },
            [&] { Hook<TRedim>("__vbaRedim")(0x80, 4, &hookArray, 3, 1, 20, 0); }},
        {"__vbaAryDestruct", [&] { Real<TAryDestruct>("__vbaAryDestruct")(0, &realArray); },
            [&] { Hook<TAryDestruct>("__vbaAryDestruct")(0, &hookArray); }},
        {"__vbaStrCopy", [&] { Real<TStrCopy>("__vbaStrCopy")(&realText, L"text"); },
            [&] { Hook<TStrCopy>("__vbaStrCopy")(&hookText, L"text"); }},
        {"__vbaStrMove",
            [&] {
                Real<TStrCopy>("__vbaStrCopy")(&realTemp, L"moved");
                Real<TStrMove>("__vbaStrMove")(&realText, realTemp);
            },
            [&] {
                Real<TStrCopy>("__vbaStrCopy")(&hookTemp, L"moved");
                Hook<TStrMove>("__vbaStrMove")(&hookText, hookTemp);
            }},
        {"__vbaFreeStr", [&] { Real<TFreeVariable>("__vbaFreeStr")(reinterpret_cast<void**>(&realText)); },
            [&] { Hook<TFreeVariable>("__vbaFreeStr")(reinterpret_cast<void**>(&hookText)); }},
        {"__vbaNew", [&] { realObject = Real<TNew>("__vbaNew")(descriptor); },
            [&] { hookObject = Hook<TNew>("__vbaNew")(descriptor); }},
        {"__vbaFreeObj", [&] { Real<TFreeVariable>("__vbaFreeObj")(&realObject); },
            [&] { Hook<TFreeVariable>("__vbaFreeObj")(&hookObject); }},
        {"__vbaFreeObj of nothing", [&] { Real<TFreeVariable>("__vbaFreeObj")(&realObject); },
            [&] { Hook<TFreeVariable>("__vbaFreeObj")(&hookObject); }},
    };
    // On a thread of its own: its first call of a replacement is part of the table.
    std::thread thread([&] {
        for (const DWORD start : {DWORD(0xDEADBEEF), DWORD(ERROR_SUCCESS)}) {
            for (const auto& c : cases) {
                SCOPED_TRACE(testing::Message() << c.name << " from " << start);
                SetLastError(start);
                c.real();
                const DWORD left = GetLastError();
                SetLastError(start);
                c.hooked();
                EXPECT_EQ(GetLastError(), left);
            }
        }
    });
    thread.join();
    EXPECT_TRUE(rm.Live.empty());
}

} // namespace
