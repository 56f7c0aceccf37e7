// The Visual Basic 6 runtime hooks: their catalogue rows, and arrays, objects and strings made and
// released through a stand-in runtime (msvbvm60.dll) by calls with the runtime's own conventions.
#include "FakeHookManager.h"
#include "RecordingResourceManager.h"
#include "memtrack/VBMemHookModule.h"
#include "runtimes/msvbvm60/VbRuntimeError.h"
#include "tests/BesideThisProgram.h"

#include <gtest/gtest.h>

#include <setjmp.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string_view>
#include <thread>

#define VB_FASTCALL __attribute__((fastcall))

namespace {

using TRedim = void*(__cdecl*)(int32_t, int32_t, void**, int32_t, int32_t, int32_t, int32_t);
using TAryDestruct = int32_t(__stdcall*)(int32_t, void**);
using TFreeVariable = int32_t(VB_FASTCALL*)(void**);
using TStrCopy = wchar_t*(VB_FASTCALL*)(wchar_t**, const wchar_t*);
using TStrMove = wchar_t*(VB_FASTCALL*)(wchar_t**, wchar_t*);
using TNew = void*(__stdcall*)(const uint32_t*);

// Handed to InstallVbHooks and expected back in the records; the group also appears in the
// uninstall call.
constexpr int32_t kGroup = 5;
constexpr int32_t kItem = 6;
// The order is part of the expectations: it must match the order of registration, and a function's
// id is 100 plus its index here, so "__vbaStrCopy" at index 3 has id 103.
const char* const kExports[] = {"__vbaRedim", "__vbaAryDestruct", "__vbaFreeObj", "__vbaStrCopy",
    "__vbaFreeStr", "__vbaStrMove", "__vbaNew"};

TFakeHookManager* g_hooks = nullptr;
HMODULE g_runtime = nullptr;

// F must carry the export's own calling convention, as the cast checks nothing and a mismatch
// would upset the stack or the registers.
template <class F> F Hook(const char* name)
{
    return g_hooks->Hook<F>(name);
}
// Reaches the runtime's routine directly, past the hook, so that a test can make things the hooks
// have not seen.
template <class F> F Real(const char* name)
{
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(g_runtime, name)));
}

// Gives the same unsigned decimal text as the recording manager's log entries.
std::string Handle(const void* p)
{
    return std::to_string(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)));
}

uint32_t Dword(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// A string laid out as the runtime's strings and compiled code's string constants are: the byte count,
// then the characters and a terminator.
class TVbString {
public:
    explicit TVbString(std::wstring_view text)
        : words_(2 + (text.size() * sizeof(wchar_t) + 3) / 4, 0)
    {
        words_[0] = static_cast<uint32_t>(text.size() * sizeof(wchar_t));
        std::memcpy(words_.data() + 1, text.data(), text.size() * sizeof(wchar_t));
    }
    wchar_t* Text() { return reinterpret_cast<wchar_t*>(words_.data() + 1); }

private:
    std::vector<uint32_t> words_;
};

class VbHooks : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_runtime = LoadLibraryA(BesideThisProgram("msvbvm60.dll").c_str());
        ASSERT_NE(g_runtime, nullptr);
        g_hooks = new TFakeHookManager(nullptr);
        // Set before the installation, which uses it to number the functions: with one entry
        // registered the id is 1 + 99 = 100, with seven it is 106.
        g_hooks->IdOf
            = [](const TFakeHookManager::TRegistration&) { return int32_t(g_hooks->Registered.size()) + 99; };
        InstallVbHooks(g_hooks, kGroup, kItem);
        // Follows the installation because the variables to fill are known from the registrations.
        g_hooks->ResolveFrom(g_runtime);
    }
    // The manager is a member of the test object, so the shared fake must let go of it in TearDown
    // before it is destroyed.
    void SetUp() override { g_hooks->ResourceManager = &rm; }
    void TearDown() override { g_hooks->ResourceManager = nullptr; }

    TRecordingResourceManager::TLive* Live(const void* p) { return rm.Find(reinterpret_cast<uintptr_t>(p)); }
    // A failed ASSERT leaves this helper but not the calling test, which goes on with its next
    // line.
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
    // Checked first, since the loop indexes both lists with the same counter.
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
    // The recorded size is the sixth argument as it stands: 10 here, not 10 times the 4 in the
    // second argument.
    void* first = redim(0x80, 4, &array, 3, 1, 10, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(array, first);
    EXPECT_EQ(rm.Log, std::vector<std::string>{"add " + Handle(first)});
    ExpectRecord(first, "__vbaRedim(...)", 10, 100);

    rm.Log.clear();
    void* second = redim(0x80, 4, &array, 3, 1, 25, 0);
    // The old record must go before the new one is added: if the runtime reused the address, a
    // later removal would take the new record away.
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

// Each thread works on a variable of its own, so whatever the hook keeps across the real call must
// not mix between threads.
TEST_F(VbHooks, RedimCallsOnSeveralThreadsKeepTheirOwnArrays)
{
    // With logging on, each thread would write 1 add and 299 pairs of remove and add, 2396 entries
    // in all.
    rm.Logging = false;
    const auto redim = Hook<TRedim>("__vbaRedim");
    const auto destruct = Hook<TAryDestruct>("__vbaAryDestruct");
    std::vector<std::thread> threads;
    void* arrays[4] = {};
    for (void*& array : arrays)
        threads.emplace_back([&array, redim] {
            // The captured reference is bound to the array element and not to the loop variable,
            // so it stays good after the loop moves on.
            for (int i = 1; i <= 300; ++i)
                redim(0, 2, &array, 2, 1, i, 0);
        });
    for (auto& t : threads)
        t.join();
    // Of the 1200 arrays made, the last of each thread remains, and its size is 300 because i
    // ended there.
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
    // Kept for the log check, since the next call overwrites the variable.
    void* old = outer;
    rm.Log.clear();
    void* result = redim(0, 4, &outer, 3, 1, 9, 0);
    // With two calls open at once, the outer one must still come back with its own array and not
    // with the inner one.
    EXPECT_EQ(result, outer);
    ASSERT_NE(g_inner, nullptr);
    // The inner add comes first because the nested call is finished before the outer one gets back
    // to its hook and reports.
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
    // The builtin accepts no value but 1 here, and it must be called from a function other than
    // the one that called the matching setjmp.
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
    // Forty calls are left open in a row, so that anything kept for each of them would pile up
    // before the ordinary call after the loop.
    for (int i = 0; i < 40; ++i) {
        void* array = nullptr;
        redim(0, 4, &array, 3, 1, 1, 0);
        *static_cast<void (**)(void*)>(array) = &EscapeFromRedim;
        // Gives 0 on the first pass, which enters the call, and 1 when the handler jumps back,
        // which skips it.
        if (__builtin_setjmp(g_escape) == 0)
            redim(0, 4, &array, 3, 1, 2, 0);
        *static_cast<void**>(array) = nullptr;
        // The variable goes out of scope without a destruct, so the round's records are dropped by
        // hand and the next round starts empty.
        rm.Live.clear();
    }
    void* array = nullptr;
    EXPECT_NE(redim(0, 4, &array, 3, 1, 3, 0), nullptr);
    ExpectRecord(array, "__vbaRedim(...)", 3, 100);

    // The calls left behind hold no lock: another thread's ReDim goes through.
    HANDLE thread = CreateThread(nullptr, 0, &RedimOnThread, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // The time limit turns a lock still held into a failed test instead of a hang.
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    CloseHandle(thread);
    ExpectRecord(g_otherThreadArray, "__vbaRedim(...)", 4, 100);
}

// ---- A ReDim that leaves by a raise --------------------------------------------------------------
// A procedure of compiled Visual Basic code with an error handler: a structured exception that reaches
// its frame is caught there, the frames in between are unwound, and the procedure goes on after the
// call. The handler's frame is linked into the thread's exception chain as a compiler links it.
struct TErrorHandlerFrame {
    EXCEPTION_REGISTRATION_RECORD Registration;
    void* Resume[5];
    uint32_t Code;
    uint32_t Number;
};

EXCEPTION_DISPOSITION __cdecl CatchInProcedure(EXCEPTION_RECORD* record, void* frame, CONTEXT*, void*)
{
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
        return ExceptionContinueSearch;
    auto* handler = static_cast<TErrorHandlerFrame*>(frame);
    handler->Code = record->ExceptionCode;
    handler->Number = record->NumberParameters ? static_cast<uint32_t>(record->ExceptionInformation[0]) : 0;
    RtlUnwind(frame, nullptr, record, nullptr);
    __builtin_longjmp(handler->Resume, 1);
}

// The head of the thread's exception chain (the first field of its thread information block).
EXCEPTION_REGISTRATION_RECORD* ExceptionChain()
{
    EXCEPTION_REGISTRATION_RECORD* head;
    asm volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}
void SetExceptionChain(EXCEPTION_REGISTRATION_RECORD* head)
{
    asm volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}

// Runs Body(Argument) under such a handler; the runtime error number it caught, 0 when Body returned.
__attribute__((noinline)) uint32_t CallWithErrorHandler(void (*body)(void*), void* argument)
{
    volatile TErrorHandlerFrame frame{};
    auto* handler = const_cast<TErrorHandlerFrame*>(&frame);
    // Handlers are cdecl, as compilers make them; the system's declaration differs only in who pops.
    handler->Registration.Handler = reinterpret_cast<PEXCEPTION_ROUTINE>(&CatchInProcedure);
    handler->Registration.Next = ExceptionChain();
    if (__builtin_setjmp(handler->Resume) == 0) {
        SetExceptionChain(&handler->Registration);
        body(argument);
        SetExceptionChain(handler->Registration.Next);
        return 0;
    }
    SetExceptionChain(handler->Registration.Next);
    EXPECT_EQ(handler->Code, kVbRuntimeErrorCode);
    return handler->Number;
}

// How the ReDim leaves the runtime.
enum class TEscape {
    SubscriptOutOfRange, // the runtime raises error 9: no element between the bounds
    OutOfMemory, // the runtime raises error 7: the array cannot be allocated
    ErrorInTerminate, // the old array's terminate handler raises an error
    LongjmpInTerminate, // the terminate handler jumps back with the C runtime's longjmp
    JumpInTerminate, // the terminate handler jumps back past every frame, unwinding none
};
constexpr uint32_t kErrorRaisedByTerminate = 5; // "Invalid procedure call or argument"

jmp_buf g_crtJump;
void* g_plainJump[5];
void RaiseInTerminate(void*)
{
    const ULONG_PTR number = kErrorRaisedByTerminate;
    RaiseException(kVbRuntimeErrorCode, 0, 1, &number);
}
void LongjmpInTerminate(void*)
{
    longjmp(g_crtJump, 1);
}
void JumpInTerminate(void*)
{
    __builtin_longjmp(g_plainJump, 1);
}

struct TEscapeRun {
    TEscape How;
    bool EndsAfter; // the thread ends after the escape; else it goes on until Finish is set
    HANDLE Escaped;
    HANDLE Finish;
    void* Array = nullptr;
    uint32_t Caught = 0;
};

void RedimEscaping(void* argument)
{
    auto* run = static_cast<TEscapeRun*>(argument);
    const auto redim = Hook<TRedim>("__vbaRedim");
    switch (run->How) {
    case TEscape::SubscriptOutOfRange:
        redim(0x80, 4, &run->Array, 3, 1, -1, 0);
        break;
    case TEscape::OutOfMemory:
        redim(0x80, 4, &run->Array, 3, 1, 0x7FFFFFFF, 0);
        break;
    default:
        redim(0x80, 4, &run->Array, 3, 1, 8, 0);
        break;
    }
}

DWORD WINAPI EscapeOnThread(void* argument)
{
    auto* run = static_cast<TEscapeRun*>(argument);
    Hook<TRedim>("__vbaRedim")(0x80, 4, &run->Array, 3, 1, 2, 0);
    auto* terminate = static_cast<void (**)(void*)>(run->Array);
    switch (run->How) {
    case TEscape::SubscriptOutOfRange:
    case TEscape::OutOfMemory:
        run->Caught = CallWithErrorHandler(&RedimEscaping, run);
        break;
    case TEscape::ErrorInTerminate:
        *terminate = &RaiseInTerminate;
        run->Caught = CallWithErrorHandler(&RedimEscaping, run);
        break;
    case TEscape::LongjmpInTerminate:
        *terminate = &LongjmpInTerminate;
        if (setjmp(g_crtJump) == 0)
            RedimEscaping(run);
        else
            run->Caught = kErrorRaisedByTerminate;
        break;
    case TEscape::JumpInTerminate:
        *terminate = &JumpInTerminate;
        if (__builtin_setjmp(g_plainJump) == 0)
            RedimEscaping(run);
        else
            run->Caught = kErrorRaisedByTerminate;
        break;
    }
    *terminate = nullptr;
    SetEvent(run->Escaped);
    if (!run->EndsAfter)
        WaitForSingleObject(run->Finish, INFINITE);
    return 0;
}

void* g_secondThreadArray = nullptr;
DWORD WINAPI RedimOnSecondThread(void*)
{
    Hook<TRedim>("__vbaRedim")(0x80, 4, &g_secondThreadArray, 3, 1, 4, 0);
    return 0;
}

// The runtime raises its errors as structured exceptions that the calling procedure's error handler
// catches, and target code that the runtime calls may leave by a jump: however thread A's ReDim leaves,
// thread B's ReDim goes through, whether A has ended or still runs. A jump that unwinds nothing is
// noticed only when A calls ReDim again or ends.
TEST_F(VbHooks, ARedimLeftByARaiseKeepsNoLock)
{
    rm.Logging = false;
    const struct {
        TEscape How;
        uint32_t Error;
        bool EndsAfter;
    } kCases[] = {
        {TEscape::SubscriptOutOfRange, kVbErrorSubscriptOutOfRange, true},
        {TEscape::SubscriptOutOfRange, kVbErrorSubscriptOutOfRange, false},
        {TEscape::OutOfMemory, kVbErrorOutOfMemory, true},
        {TEscape::OutOfMemory, kVbErrorOutOfMemory, false},
        {TEscape::ErrorInTerminate, kErrorRaisedByTerminate, true},
        {TEscape::ErrorInTerminate, kErrorRaisedByTerminate, false},
        {TEscape::LongjmpInTerminate, kErrorRaisedByTerminate, true},
        {TEscape::LongjmpInTerminate, kErrorRaisedByTerminate, false},
        {TEscape::JumpInTerminate, kErrorRaisedByTerminate, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << "escape " << int(c.How) << (c.EndsAfter ? ", then A ends" : ""));
        TEscapeRun run{c.How, c.EndsAfter, CreateEventA(nullptr, TRUE, FALSE, nullptr),
            CreateEventA(nullptr, TRUE, FALSE, nullptr)};
        HANDLE a = CreateThread(nullptr, 0, &EscapeOnThread, &run, 0, nullptr);
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(WaitForSingleObject(run.Escaped, 20000), WAIT_OBJECT_0);
        if (c.EndsAfter) {
            ASSERT_EQ(WaitForSingleObject(a, 20000), WAIT_OBJECT_0);
        }
        EXPECT_EQ(run.Caught, c.Error);
        // The old array was not released: its record stays.
        ExpectRecord(run.Array, "__vbaRedim(...)", 2, 100);

        g_secondThreadArray = nullptr;
        HANDLE b = CreateThread(nullptr, 0, &RedimOnSecondThread, nullptr, 0, nullptr);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(WaitForSingleObject(b, 20000), WAIT_OBJECT_0) << "thread B's ReDim waits for A's lock";
        CloseHandle(b);
        ExpectRecord(g_secondThreadArray, "__vbaRedim(...)", 4, 100);

        SetEvent(run.Finish);
        EXPECT_EQ(WaitForSingleObject(a, 20000), WAIT_OBJECT_0);
        CloseHandle(a);
        CloseHandle(run.Escaped);
        CloseHandle(run.Finish);
        Hook<TAryDestruct>("__vbaAryDestruct")(0, &run.Array);
        Hook<TAryDestruct>("__vbaAryDestruct")(0, &g_secondThreadArray);
        EXPECT_TRUE(rm.Live.empty());
        EXPECT_TRUE(rm.Problems.empty());
    }
}

// Threads whose ReDims return, raise in the runtime and raise in a terminate handler, mixed: every call
// is recorded under the lock, one at a time, and no thread waits for a hold that a raise left behind.
constexpr int kRaisingRounds = 400;
struct TRaisingWorker {
    TEscapeRun Run{TEscape::SubscriptOutOfRange, true, nullptr, nullptr};
    int Caught = 0;
};
DWORD WINAPI RedimAndRaise(void* argument)
{
    auto* worker = static_cast<TRaisingWorker*>(argument);
    TEscapeRun& run = worker->Run;
    const auto redim = Hook<TRedim>("__vbaRedim");
    for (int i = 1; i <= kRaisingRounds; ++i) {
        redim(0x80, 4, &run.Array, 3, 1, i, 0);
        if (i % 3 == 0) {
            run.How = i % 2 ? TEscape::SubscriptOutOfRange : TEscape::ErrorInTerminate;
            if (run.How == TEscape::ErrorInTerminate) {
                *static_cast<void (**)(void*)>(run.Array) = &RaiseInTerminate;
            }
            worker->Caught += CallWithErrorHandler(&RedimEscaping, &run) != 0;
            *static_cast<void**>(run.Array) = nullptr;
        }
    }
    return 0;
}

TEST_F(VbHooks, RaisingAndReturningRedimsOnSeveralThreadsShareTheLock)
{
    rm.Logging = false;
    std::atomic<int> recording{0};
    std::atomic<int> overlaps{0};
    rm.OnAddResource = [&] {
        if (recording.fetch_add(1) != 0)
            ++overlaps;
        for (int spin = 0; spin < 200; ++spin)
            YieldProcessor();
        recording.fetch_sub(1);
    };
    constexpr int kThreads = 6;
    TRaisingWorker workers[kThreads];
    HANDLE threads[kThreads];
    for (int t = 0; t < kThreads; ++t) {
        threads[t] = CreateThread(nullptr, 0, &RedimAndRaise, &workers[t], 0, nullptr);
        ASSERT_NE(threads[t], nullptr);
    }
    ASSERT_EQ(WaitForMultipleObjects(kThreads, threads, TRUE, 60000), WAIT_OBJECT_0);
    for (HANDLE thread : threads)
        CloseHandle(thread);
    rm.OnAddResource = nullptr;
    EXPECT_EQ(overlaps.load(), 0);
    ASSERT_EQ(rm.Live.size(), size_t(kThreads));
    for (TRaisingWorker& worker : workers) {
        EXPECT_EQ(worker.Caught, kRaisingRounds / 3);
        ExpectRecord(worker.Run.Array, "__vbaRedim(...)", kRaisingRounds, 100);
        Hook<TAryDestruct>("__vbaAryDestruct")(0, &worker.Run.Array);
    }
    EXPECT_TRUE(rm.Live.empty());
    EXPECT_TRUE(rm.Problems.empty());
}

// A jump that unwinds nothing leaves the call's exception record at the head of the thread's chain, in
// a frame that is gone; the thread's next ReDim takes it away, and later raises are caught as before.
TEST_F(VbHooks, AJumpPastARedimLeavesTheExceptionChainAsItWas)
{
    rm.Logging = false;
    EXCEPTION_REGISTRATION_RECORD* const chain = ExceptionChain();
    TEscapeRun run{TEscape::SubscriptOutOfRange, true, nullptr, nullptr};
    const auto redim = Hook<TRedim>("__vbaRedim");
    redim(0x80, 4, &run.Array, 3, 1, 2, 0);
    *static_cast<void (**)(void*)>(run.Array) = &JumpInTerminate;
    if (__builtin_setjmp(g_plainJump) == 0)
        redim(0x80, 4, &run.Array, 3, 1, 8, 0);
    *static_cast<void**>(run.Array) = nullptr;

    void* other = nullptr;
    ASSERT_NE(redim(0x80, 4, &other, 3, 1, 5, 0), nullptr);
    EXPECT_EQ(ExceptionChain(), chain);
    EXPECT_EQ(CallWithErrorHandler(&RedimEscaping, &run), kVbErrorSubscriptOutOfRange);
    EXPECT_EQ(ExceptionChain(), chain);
    ExpectRecord(run.Array, "__vbaRedim(...)", 2, 100);
    ExpectRecord(other, "__vbaRedim(...)", 5, 100);
    Hook<TAryDestruct>("__vbaAryDestruct")(0, &run.Array);
    Hook<TAryDestruct>("__vbaAryDestruct")(0, &other);
    EXPECT_TRUE(rm.Live.empty());
    EXPECT_TRUE(rm.Problems.empty());
}

// A fault while the returned array is recorded, which the caller's error handler unwinds, ends the call
// as well.
void RedimOnce(void* variable)
{
    Hook<TRedim>("__vbaRedim")(0x80, 4, static_cast<void**>(variable), 3, 1, 3, 0);
}

DWORD WINAPI RedimFaultingWhileRecorded(void* variable)
{
    return CallWithErrorHandler(&RedimOnce, variable);
}

TEST_F(VbHooks, AFaultWhileARedimIsRecordedKeepsNoLock)
{
    rm.Logging = false;
    rm.OnAddResource = [] {
        const ULONG_PTR number = kVbErrorOutOfMemory;
        RaiseException(kVbRuntimeErrorCode, 0, 1, &number);
    };
    void* array = nullptr;
    HANDLE a = CreateThread(nullptr, 0, &RedimFaultingWhileRecorded, &array, 0, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(WaitForSingleObject(a, 20000), WAIT_OBJECT_0);
    DWORD caught = 0;
    EXPECT_TRUE(GetExitCodeThread(a, &caught));
    EXPECT_EQ(caught, kVbErrorOutOfMemory);
    CloseHandle(a);
    EXPECT_NE(array, nullptr);
    EXPECT_EQ(Live(array), nullptr);

    rm.OnAddResource = nullptr;
    g_secondThreadArray = nullptr;
    HANDLE b = CreateThread(nullptr, 0, &RedimOnSecondThread, nullptr, 0, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(WaitForSingleObject(b, 20000), WAIT_OBJECT_0) << "thread B's ReDim waits for A's lock";
    CloseHandle(b);
    ExpectRecord(g_secondThreadArray, "__vbaRedim(...)", 4, 100);
    Real<TAryDestruct>("__vbaAryDestruct")(0, &array);
    Hook<TAryDestruct>("__vbaAryDestruct")(0, &g_secondThreadArray);
    EXPECT_TRUE(rm.Live.empty());
}

// A raise that the caller's error handler catches leaves its thread free to ReDim again, as often as
// it likes: nothing of the calls left behind piles up.
TEST_F(VbHooks, ARedimAfterARaiseOnTheSameThreadIsRecorded)
{
    rm.Logging = false;
    for (int i = 0; i < 100; ++i) {
        TEscapeRun run{i % 2 ? TEscape::SubscriptOutOfRange : TEscape::ErrorInTerminate, true, nullptr, nullptr};
        Hook<TRedim>("__vbaRedim")(0x80, 4, &run.Array, 3, 1, 2, 0);
        if (run.How == TEscape::ErrorInTerminate) {
            *static_cast<void (**)(void*)>(run.Array) = &RaiseInTerminate;
        }
        ASSERT_NE(CallWithErrorHandler(&RedimEscaping, &run), 0u);
        *static_cast<void**>(run.Array) = nullptr;
        void* old = run.Array;
        ASSERT_NE(Hook<TRedim>("__vbaRedim")(0x80, 4, &run.Array, 3, 1, 3, 0), nullptr);
        EXPECT_EQ(Live(old), nullptr);
        ExpectRecord(run.Array, "__vbaRedim(...)", 3, 100);
        Hook<TAryDestruct>("__vbaAryDestruct")(0, &run.Array);
    }
    EXPECT_TRUE(rm.Live.empty());
    EXPECT_TRUE(rm.Problems.empty());
}

// ---- Registers ------------------------------------------------------------------------------------
// An assembly caller: it pushes the arguments, loads ECX and EDX, puts marks into EBX, ESI, EDI and EBP
// (EBP pointing at an empty frame, as a walk of the frame chain expects), clears the direction flag,
// calls the routine and takes down every register and the flags as the routine left them.
struct TCheckedCall {
    uint32_t Routine; // 0
    const uint32_t* Args; // 4
    uint32_t ArgCount; // 8
    uint32_t Ecx; // 12
    uint32_t Edx; // 16
    uint32_t EspBeforeCall; // 20
    uint32_t Eax, Ebx, Esi, Edi, Ebp, Esp, Flags; // 24 ...
};
extern "C" {
TCheckedCall VbCheckedCall;
uint32_t VbEmptyFrame[2] = {0, 0};
void VbCallChecked();
// A real routine that takes down the registers it is called with and answers 0.
uint32_t VbProbeSeen[5]; // EBX, ESI, EDI, ECX, EDX
void VbRegisterProbe();
}
constexpr uint32_t kMarkEbx = 0xB0B1B2B3, kMarkEsi = 0x5150A1A2, kMarkEdi = 0xD0D1D2D3;
constexpr uint32_t kDirectionFlag = 0x400;

asm(R"(
    .text
    .intel_syntax noprefix
    .globl _VbCallChecked
_VbCallChecked:
    push ebp
    push ebx
    push esi
    push edi
    mov ecx, [_VbCheckedCall + 8]
    mov esi, [_VbCheckedCall + 4]
1:  test ecx, ecx
    jz 2f
    push dword ptr [esi + ecx * 4 - 4]
    dec ecx
    jmp 1b
2:  mov [_VbCheckedCall + 20], esp
    mov ecx, [_VbCheckedCall + 12]
    mov edx, [_VbCheckedCall + 16]
    mov ebx, 0xB0B1B2B3
    mov esi, 0x5150A1A2
    mov edi, 0xD0D1D2D3
    mov ebp, offset _VbEmptyFrame
    cld
    call dword ptr [_VbCheckedCall]
    mov [_VbCheckedCall + 24], eax
    mov [_VbCheckedCall + 28], ebx
    mov [_VbCheckedCall + 32], esi
    mov [_VbCheckedCall + 36], edi
    mov [_VbCheckedCall + 40], ebp
    mov [_VbCheckedCall + 44], esp
    pushfd
    pop dword ptr [_VbCheckedCall + 48]
    mov esp, [_VbCheckedCall + 20]
    mov ecx, [_VbCheckedCall + 8]
    lea esp, [esp + ecx * 4]
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret

    .globl _VbRegisterProbe
_VbRegisterProbe:
    mov [_VbProbeSeen], ebx
    mov [_VbProbeSeen + 4], esi
    mov [_VbProbeSeen + 8], edi
    mov [_VbProbeSeen + 12], ecx
    mov [_VbProbeSeen + 16], edx
    xor eax, eax
    ret
    .att_syntax prefix
)");

// Every replacement, on the paths that record, replace and release, returns with the caller's EBX, ESI,
// EDI and EBP, the direction flag clear, the stack as its convention leaves it and the real routine's
// result.
TEST_F(VbHooks, EveryReplacementKeepsTheRegistersItsCallerReliesOn)
{
    rm.Logging = false;
    void* array = nullptr;
    wchar_t* text = nullptr;
    wchar_t* moved = nullptr;
    void* object = nullptr;
    TVbString source(L"registers");
    int32_t info[2] = {24, 0};
    const uint32_t descriptor[2] = {0, Dword(&info[1])};
    struct TRow {
        const char* Export;
        std::vector<uint32_t> Args;
        uint32_t Ecx, Edx;
        uint32_t Popped; // bytes of arguments the routine takes off the stack
        std::function<void(uint32_t result)> Check;
    };
    const auto returnsZero = [](uint32_t result) { EXPECT_EQ(result, 0u); };
    const auto records = [this](auto& variable, const char* text, int32_t size, int32_t id) {
        return [&variable, text, size, id, this](uint32_t result) {
            EXPECT_EQ(result, Dword(variable));
            ExpectRecord(variable, text, size, id);
        };
    };
    const TRow rows[] = {
        {"__vbaRedim", {0x80, 4, Dword(&array), 3, 1, 5, 0}, 0, 0, 0, records(array, "__vbaRedim(...)", 5, 100)},
        {"__vbaRedim", {0x80, 4, Dword(&array), 3, 1, 9, 0}, 0, 0, 0, records(array, "__vbaRedim(...)", 9, 100)},
        {"__vbaAryDestruct", {0, Dword(&array)}, 0, 0, 8, returnsZero},
        {"__vbaStrCopy", {}, Dword(&text), Dword(source.Text()), 0, records(text, "StrCopy(...)", 9, 103)},
        {"__vbaStrCopy", {}, Dword(&text), Dword(source.Text()), 0, records(text, "StrCopy(...)", 9, 103)},
        {"__vbaStrMove", {}, Dword(&moved), 0, 0, [&](uint32_t result) {
             // The source is read when the row runs: the copy the variable holds now.
             EXPECT_EQ(result, Dword(moved));
         }},
        {"__vbaFreeStr", {}, Dword(&moved), 0, 0, returnsZero},
        {"__vbaNew", {Dword(descriptor)}, 0, 0, 4, [&](uint32_t result) {
             object = reinterpret_cast<void*>(static_cast<uintptr_t>(result));
             ExpectRecord(object, "__vbaNew(...)", 24, 106);
         }},
        {"__vbaFreeObj", {}, Dword(&object), 0, 0, returnsZero},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Export);
        const bool isMove = std::string(row.Export) == "__vbaStrMove";
        VbCheckedCall = TCheckedCall{};
        VbCheckedCall.Routine = Dword(Hook<void*>(row.Export));
        VbCheckedCall.Args = row.Args.data();
        VbCheckedCall.ArgCount = static_cast<uint32_t>(row.Args.size());
        VbCheckedCall.Ecx = row.Ecx;
        VbCheckedCall.Edx = isMove ? Dword(text) : row.Edx;
        VbCallChecked();
        EXPECT_EQ(VbCheckedCall.Ebx, kMarkEbx);
        EXPECT_EQ(VbCheckedCall.Esi, kMarkEsi);
        EXPECT_EQ(VbCheckedCall.Edi, kMarkEdi);
        EXPECT_EQ(VbCheckedCall.Ebp, Dword(VbEmptyFrame));
        EXPECT_EQ(VbCheckedCall.Flags & kDirectionFlag, 0u);
        EXPECT_EQ(VbCheckedCall.Esp - VbCheckedCall.EspBeforeCall, row.Popped);
        row.Check(VbCheckedCall.Eax);
    }
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(moved, nullptr);
    EXPECT_EQ(object, nullptr);
    // The copy that the move took away was recorded, replaced and released; nothing else is left.
    EXPECT_TRUE(rm.Live.empty());
    EXPECT_TRUE(rm.Problems.empty());

    // The register routines hand the real routine the caller's registers.
    void* empty = nullptr;
    const struct {
        const char* Export;
        std::vector<uint32_t> Args;
        uint32_t Ecx, Edx;
    } probes[] = {
        {"__vbaRedim", {0x80, 4, Dword(&array), 3, 1, 5, 0}, 0xC1C2C3C4, 0xE1E2E3E4},
        {"__vbaFreeObj", {}, Dword(&empty), 0xE1E2E3E4},
        {"__vbaStrCopy", {}, Dword(&empty), Dword(source.Text())},
        {"__vbaFreeStr", {}, Dword(&empty), 0xE1E2E3E4},
        {"__vbaStrMove", {}, Dword(&empty), Dword(source.Text())},
    };
    for (const auto& probe : probes) {
        SCOPED_TRACE(probe.Export);
        void** real = nullptr;
        for (const auto& r : g_hooks->Registered)
            if (r.Name == probe.Export)
                real = static_cast<void**>(r.Variable);
        ASSERT_NE(real, nullptr);
        void* const saved = *real;
        *real = reinterpret_cast<void*>(&VbRegisterProbe);
        std::memset(VbProbeSeen, 0, sizeof VbProbeSeen);
        VbCheckedCall = TCheckedCall{};
        VbCheckedCall.Routine = Dword(Hook<void*>(probe.Export));
        VbCheckedCall.Args = probe.Args.data();
        VbCheckedCall.ArgCount = static_cast<uint32_t>(probe.Args.size());
        VbCheckedCall.Ecx = probe.Ecx;
        VbCheckedCall.Edx = probe.Edx;
        VbCallChecked();
        *real = saved;
        EXPECT_EQ(VbProbeSeen[0], kMarkEbx);
        EXPECT_EQ(VbProbeSeen[1], kMarkEsi);
        EXPECT_EQ(VbProbeSeen[2], kMarkEdi);
        EXPECT_EQ(VbProbeSeen[3], probe.Ecx);
        EXPECT_EQ(VbProbeSeen[4], probe.Edx);
        EXPECT_EQ(VbCheckedCall.Eax, 0u);
    }
    EXPECT_TRUE(rm.Live.empty());
}

TEST_F(VbHooks, StringsAreRecordedInCharactersAndReplaced)
{
    const auto copy = Hook<TStrCopy>("__vbaStrCopy");
    const auto move = Hook<TStrMove>("__vbaStrMove");
    const auto freeStr = Hook<TFreeVariable>("__vbaFreeStr");

    TVbString hello(L"hello"), ab(L"ab"), temporary(L"temporary");
    wchar_t* s = nullptr;
    wchar_t* first = copy(&s, hello.Text());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, s);
    EXPECT_STREQ(s, L"hello");
    ExpectRecord(s, "StrCopy(...)", 5, 103);

    // A copy into a variable holding a known string: that record goes first.
    rm.Log.clear();
    copy(&s, ab.Text());
    EXPECT_EQ(rm.Log,
        (std::vector<std::string>{"find " + Handle(first), "remove " + Handle(first), "add " + Handle(s)}));
    ExpectRecord(s, "StrCopy(...)", 2, 103);

    // A move hands a temporary string to the variable: both old records go, the moved string is
    // recorded anew.
    wchar_t* temp = nullptr;
    copy(&temp, temporary.Text());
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

// A string is as long as its byte count says, whatever characters it holds.
TEST_F(VbHooks, StringsAreSizedByTheirLengthPrefix)
{
    const struct {
        std::wstring_view Text;
        int32_t Characters;
    } kCases[] = {
        {std::wstring_view(L"ab\0cd", 5), 5},
        {std::wstring_view(L"\0\0\0", 3), 3},
        {L"", 0},
        {L"hello", 5},
    };
    const auto copy = Hook<TStrCopy>("__vbaStrCopy");
    const auto move = Hook<TStrMove>("__vbaStrMove");
    const auto freeStr = Hook<TFreeVariable>("__vbaFreeStr");
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Characters);
        TVbString text(c.Text);
        wchar_t* s = nullptr;
        ASSERT_NE(copy(&s, text.Text()), nullptr);
        ExpectRecord(s, "StrCopy(...)", c.Characters, 103);
        wchar_t* moved = nullptr;
        EXPECT_EQ(move(&moved, s), s);
        ExpectRecord(moved, "vbaStrMove(...)", c.Characters, 105);
        freeStr(reinterpret_cast<void**>(&moved));
    }
    EXPECT_TRUE(rm.Live.empty());
    EXPECT_TRUE(rm.Problems.empty());
}

// The size comes from the byte count alone, read only where it can be: a string whose characters run up
// to a page the process may not read, and one whose byte count lies on such a page.
TEST_F(VbHooks, StringsBesideUnreadablePagesAreSizedSafely)
{
    auto* pages = static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x3000, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(pages, nullptr);
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(pages + 0x1000, 0x1000, PAGE_NOACCESS, &old));
    // Three characters and no terminator before the unreadable page.
    auto* before = reinterpret_cast<wchar_t*>(pages + 0x1000) - 3;
    reinterpret_cast<uint32_t*>(before)[-1] = 3 * sizeof(wchar_t);
    wmemset(before, L'x', 3);
    // Characters at the start of the page after it: the byte count cannot be read.
    auto* after = reinterpret_cast<wchar_t*>(pages + 0x2000);
    wmemcpy(after, L"xyz", 4);

    const auto move = Hook<TStrMove>("__vbaStrMove");
    wchar_t* s = nullptr;
    EXPECT_EQ(move(&s, before), before);
    ExpectRecord(before, "vbaStrMove(...)", 3, 105);
    wchar_t* t = nullptr;
    EXPECT_EQ(move(&t, after), after);
    ExpectRecord(after, "vbaStrMove(...)", 0, 105);
    VirtualFree(pages, 0, MEM_RELEASE);
}

TEST_F(VbHooks, ValuesMadeBeforeTheHooksAreReleasedSilently)
{
    // Made by the runtime before the hooks saw them.
    TVbString older(L"older");
    wchar_t* s = nullptr;
    Real<TStrCopy>("__vbaStrCopy")(&s, older.Text());
    void* object = HeapAlloc(GetProcessHeap(), 0, 16);
    void* array = nullptr;
    Real<TRedim>("__vbaRedim")(0x80, 4, &array, 3, 1, 6, 0);
    ASSERT_NE(array, nullptr);
    rm.Log.clear();
    EXPECT_EQ(Hook<TFreeVariable>("__vbaFreeStr")(reinterpret_cast<void**>(&s)), 0);
    EXPECT_EQ(Hook<TFreeVariable>("__vbaFreeObj")(&object), 0);
    EXPECT_EQ(Hook<TAryDestruct>("__vbaAryDestruct")(0, &array), 0);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(array, nullptr);
    EXPECT_TRUE(rm.Problems.empty());
    for (const std::string& entry : rm.Log)
        EXPECT_EQ(entry.rfind("find ", 0), 0u) << entry;
}

TEST_F(VbHooks, NewRecordsObjectsOfClassesWithAnInstanceSize)
{
    // Class information: the instance size, then the block the descriptor points at.
    int32_t info[2] = {40, 0};
    // The descriptor's second word holds the address of info[1], and the size is the word just
    // before it: info[0], 40. The cast to 32 bits fits the 32-bit process these hooks belong to.
    const uint32_t withSize[2] = {0, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&info[1]))};
    int32_t emptyInfo[2] = {0, 0};
    const uint32_t sizeZero[2] = {0, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&emptyInfo[1]))};
    const uint32_t noInfo[2] = {0, 0};
    const auto create = Hook<TNew>("__vbaNew");

    void* object = create(withSize);
    ASSERT_NE(object, nullptr);
    ExpectRecord(object, "__vbaNew(...)", 40, 106);
    // Both descriptors still produce an object, one with size 0 and one with no information block.
    // Neither is recorded, so the test frees them itself.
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

    TVbString late(L"late");
    wchar_t* s = nullptr;
    void* array = nullptr;
    EXPECT_STREQ(Hook<TStrCopy>("__vbaStrCopy")(&s, late.Text()), L"late");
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
    wchar_t *realText = nullptr, *hookText = nullptr;
    TVbString text(L"text"), moved(L"moved");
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
        {"__vbaStrCopy", [&] { Real<TStrCopy>("__vbaStrCopy")(&realText, text.Text()); },
            [&] { Hook<TStrCopy>("__vbaStrCopy")(&hookText, text.Text()); }},
        // The moved string is a new temporary each time, as compiled code's are: the move hands it to the
        // variable, and nothing frees it through the temporary afterwards.
        {"__vbaStrMove",
            [&] {
                wchar_t* temp = nullptr;
                Real<TStrCopy>("__vbaStrCopy")(&temp, moved.Text());
                Real<TStrMove>("__vbaStrMove")(&realText, temp);
            },
            [&] {
                wchar_t* temp = nullptr;
                Real<TStrCopy>("__vbaStrCopy")(&temp, moved.Text());
                Hook<TStrMove>("__vbaStrMove")(&hookText, temp);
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
