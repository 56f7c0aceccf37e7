// Both ends of the pipe channel in one process: the target end as znComm.dll runs it, the host end as
// the profiling host links it.
#include <gtest/gtest.h>

#include "companions/znComm/HostChannel.h"
#include "runtime/EvConst.h"

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

struct TNullSink : zncomm::TEndpointSink {
    void OnBlock(const GUID&, const uint8_t*, uint32_t) override { }
};

int32_t UniqueChannelId(int salt)
{
    return static_cast<int32_t>(GetCurrentProcessId() * 16 + salt);
}

// A host handler that raises must not take the channel (or the process) down: the target's waiting
// send gets its answer and later blocks are still delivered.
TEST(PipeEndpoint, AHandlerThatRaisesNeitherEndsDeliveryNorLeavesTheSenderWaiting)
{
    const int32_t channelId = UniqueChannelId(3);
    zncomm::TPipeEndpoint target;
    ASSERT_EQ(target.CreateServer(MakeChannelGuid(channelId), nullptr), 0u);
    ASSERT_EQ(target.Start(std::make_shared<TNullSink>()), 0u);

    std::atomic<int> data{0}, control{0};
    zncomm::THostHandlers h;
    h.OnData = [&](int32_t, const uint8_t*, uint32_t) {
        if (++data == 1)
            throw std::runtime_error("host handler failed");
    };
    h.OnControl = [&](int32_t) {
        if (++control == 1)
            throw 1;
    };
    zncomm::THostChannel host;
    ASSERT_EQ(host.Open(channelId, h, 5000), 0u);
    for (int i = 0; i < 200 && !target.IsConnected(); ++i)
        Sleep(10);
    ASSERT_TRUE(target.IsConnected());

    int32_t block[2] = {1009, 7};
    EXPECT_EQ(target.Call(DataEventId, block, sizeof block), S_OK);
    EXPECT_EQ(target.Call(DataEventId, block, sizeof block), S_OK);
    EXPECT_EQ(data.load(), 2);

    int32_t code = kCtlDumpDone;
    EXPECT_EQ(target.Post(ControlEventId, &code, 4), S_OK);
    EXPECT_EQ(target.Post(ControlEventId, &code, 4), S_OK);
    EXPECT_EQ(target.Call(DataEventId, block, sizeof block), S_OK); // delivered after both posts
    EXPECT_EQ(control.load(), 2);
    host.Close();
    target.Stop();
}

// A host that connects before the target starts listening and leaves again must not cost the target
// its channel: the next host is served.
TEST(PipeEndpoint, APeerThatLeftBeforeTheStartDoesNotEndListening)
{
    const int32_t channelId = UniqueChannelId(4);
    zncomm::TPipeEndpoint target;
    ASSERT_EQ(target.CreateServer(MakeChannelGuid(channelId), nullptr), 0u);
    HANDLE early = CreateFileW(zncomm::PipeNameFor(MakeChannelGuid(channelId)).c_str(),
        GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(early, INVALID_HANDLE_VALUE);
    CloseHandle(early);
    ASSERT_EQ(target.Start(std::make_shared<TNullSink>()), 0u);

    std::atomic<int> data{0};
    zncomm::THostHandlers h;
    h.OnData = [&](int32_t, const uint8_t*, uint32_t) { ++data; };
    zncomm::THostChannel host;
    ASSERT_EQ(host.Open(channelId, h, 5000), 0u);
    for (int i = 0; i < 200 && !target.IsConnected(); ++i)
        Sleep(10);
    int32_t block = 1006;
    EXPECT_EQ(target.Call(DataEventId, &block, 4), S_OK);
    EXPECT_EQ(data.load(), 1);
    host.Close();
    target.Stop();
}

// Once the host's Open has returned, the target end counts the host as connected: its first sends
// are taken, however late the target's own threads get to run on a busy machine.
TEST(PipeEndpoint, SendsRightAfterTheHostOpensAreNeverRefused)
{
    int refused = 0, unanswered = 0;
    for (int round = 0; round < 100; ++round) {
        const int32_t channelId = UniqueChannelId(6) + round * 0x10000;
        zncomm::TPipeEndpoint target;
        ASSERT_EQ(target.CreateServer(MakeChannelGuid(channelId), nullptr), 0u);
        ASSERT_EQ(target.Start(std::make_shared<TNullSink>()), 0u);
        std::atomic<int> data{0};
        zncomm::THostHandlers h;
        h.OnData = [&](int32_t, const uint8_t*, uint32_t) { ++data; };
        zncomm::THostChannel host;
        ASSERT_EQ(host.Open(channelId, h, 10000), 0u);
        int32_t block[2] = {1009, round};
        const HRESULT hr = target.Call(DataEventId, block, sizeof block);
        refused += hr == HRESULT_FROM_WIN32(ERROR_PIPE_NOT_CONNECTED);
        unanswered += hr != S_OK || data.load() != 1;
        host.Close();
        target.Stop();
    }
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(unanswered, 0);
}

// A host that reads but never answers: the target's send fails once the bound has passed, instead of
// holding its thread (and, for 1009, the catalogue lock) for as long as the host stays silent. The
// host then counts as gone and the next host is served.
TEST(PipeEndpoint, ASendTheHostNeverAnswersFailsAfterTheBoundAndTheHostCountsAsGone)
{
    const int32_t channelId = UniqueChannelId(7);
    zncomm::TPipeEndpoint target;
    target.SetPeerTimeout(400);
    ASSERT_EQ(target.CreateServer(MakeChannelGuid(channelId), nullptr), 0u);
    ASSERT_EQ(target.Start(std::make_shared<TNullSink>()), 0u);

    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE gone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    zncomm::THostHandlers silent;
    silent.OnData = [&](int32_t, const uint8_t*, uint32_t) { WaitForSingleObject(release, 20000); };
    silent.OnDisconnected = [&] { SetEvent(gone); };
    zncomm::THostChannel host;
    ASSERT_EQ(host.Open(channelId, silent, 10000), 0u);

    int32_t block[2] = {1009, 1};
    const DWORD start = GetTickCount();
    EXPECT_EQ(target.Call(DataEventId, block, sizeof block), HRESULT_FROM_WIN32(ERROR_TIMEOUT));
    const DWORD elapsed = GetTickCount() - start;
    EXPECT_GE(elapsed, 350u);
    EXPECT_LT(elapsed, 10000u);
    EXPECT_FALSE(target.IsConnected());
    EXPECT_EQ(target.Call(DataEventId, block, sizeof block), HRESULT_FROM_WIN32(ERROR_PIPE_NOT_CONNECTED));
    SetEvent(release);
    EXPECT_EQ(WaitForSingleObject(gone, 10000), WAIT_OBJECT_0) << "the silent host was not dropped";
    host.Close();

    std::atomic<int> data{0};
    zncomm::THostHandlers h;
    h.OnData = [&](int32_t, const uint8_t*, uint32_t) { ++data; };
    zncomm::THostChannel next;
    ASSERT_EQ(next.Open(channelId, h, 10000), 0u);
    EXPECT_EQ(target.Call(DataEventId, block, sizeof block), S_OK);
    EXPECT_EQ(data.load(), 1);
    next.Close();
    target.Stop();
    CloseHandle(release);
    CloseHandle(gone);
}

// The frames as they cross the pipe, for a peer that is no THostChannel.
#pragma pack(push, 1)
struct TRawFrame {
    uint32_t Magic = 0x4D4D4F43;
    uint32_t Kind = 2; // a call: the target answers each one
    uint32_t Seq = 0;
    GUID EventId = DataEventId;
    uint32_t Size = 0;
};
#pragma pack(pop)
static_assert(sizeof(TRawFrame) == 32);

struct TCallOnAThread {
    zncomm::TPipeEndpoint& Target;
    HRESULT Result = E_PENDING;
    HANDLE Thread = nullptr;
    explicit TCallOnAThread(zncomm::TPipeEndpoint& target)
        : Target(target)
    {
        Thread = CreateThread(nullptr, 0, &Proc, this, 0, nullptr);
    }
    static DWORD WINAPI Proc(void* arg)
    {
        auto* self = static_cast<TCallOnAThread*>(arg);
        int32_t block[2] = {1009, 2};
        self->Result = self->Target.Call(DataEventId, block, sizeof block);
        return 0;
    }
    // False when the call is still waiting after timeoutMs.
    bool Wait(DWORD timeoutMs)
    {
        if (WaitForSingleObject(Thread, timeoutMs) == WAIT_OBJECT_0)
            return true;
        // The waiting thread uses the endpoint: the process cannot go on.
        fprintf(stderr, "a send still waits for a host that stopped reading\n");
        fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 3);
        return false;
    }
    ~TCallOnAThread() { CloseHandle(Thread); }
};

// A host that floods calls and never reads their answers fills the pipe: the target's answers, and
// then its own sends, find no room. The host is dropped once the bound has passed; the delivery thread
// and the senders go on, and the next host is served.
TEST(PipeEndpoint, AHostThatStopsReadingIsDroppedAndTheNextHostIsServed)
{
    const int32_t channelId = UniqueChannelId(8);
    zncomm::TPipeEndpoint target;
    target.SetPeerTimeout(500);
    ASSERT_EQ(target.CreateServer(MakeChannelGuid(channelId), nullptr), 0u);
    struct TCountingSink : zncomm::TEndpointSink {
        std::atomic<int> Blocks{0};
        void OnBlock(const GUID&, const uint8_t*, uint32_t) override { ++Blocks; }
    };
    auto sink = std::make_shared<TCountingSink>();
    ASSERT_EQ(target.Start(sink), 0u);

    HANDLE flooder = CreateFileW(zncomm::PipeNameFor(MakeChannelGuid(channelId)).c_str(),
        GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(flooder, INVALID_HANDLE_VALUE);
    // Far more answers than the pipe holds; the writes end when the target drops this end.
    std::vector<TRawFrame> frames(256);
    int written = 0;
    for (int round = 0; round < 64; ++round) {
        for (auto& f : frames)
            f.Seq = ++written;
        DWORD done = 0;
        if (!WriteFile(flooder, frames.data(), DWORD(frames.size() * sizeof(TRawFrame)), &done, nullptr))
            break;
    }
    EXPECT_GT(sink->Blocks.load(), 0);

    TCallOnAThread call(target);
    ASSERT_TRUE(call.Wait(10000));
    EXPECT_TRUE(FAILED(call.Result));
    for (int i = 0; i < 500 && target.IsConnected(); ++i)
        Sleep(10);
    EXPECT_FALSE(target.IsConnected()) << "the host that stopped reading was kept";

    // The flooder keeps its handle: a stuck host does not close it either.
    std::atomic<int> data{0};
    zncomm::THostHandlers h;
    h.OnData = [&](int32_t, const uint8_t*, uint32_t) { ++data; };
    zncomm::THostChannel next;
    ASSERT_EQ(next.Open(channelId, h, 10000), 0u);
    TCallOnAThread answered(target);
    ASSERT_TRUE(answered.Wait(10000));
    EXPECT_EQ(answered.Result, S_OK);
    EXPECT_EQ(data.load(), 1);
    next.Close();
    target.Stop();
    CloseHandle(flooder);
}

template <typename T> T NtdllProc(const char* name)
{
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), name)));
}

DWORD WINAPI StartAndStopInsideTheLoaderLock(void* arg)
{
    ULONG_PTR cookie = 0;
    NtdllProc<LONG(WINAPI*)(ULONG, ULONG*, ULONG_PTR*)>("LdrLockLoaderLock")(0, nullptr, &cookie);
    {
        // The threads Start creates cannot begin before the lock is given back: an unload right after
        // the channel's activation.
        zncomm::TPipeEndpoint target;
        if (target.CreateServer(MakeChannelGuid(*static_cast<int32_t*>(arg)), nullptr) == 0
            && target.Start(std::make_shared<TNullSink>()) == 0)
            target.Stop();
    }
    NtdllProc<LONG(WINAPI*)(ULONG, ULONG_PTR)>("LdrUnlockLoaderLock")(0, cookie);
    return 0;
}

TEST(PipeEndpoint, StopsInsideTheLoaderLockBeforeItsThreadsRan)
{
    int32_t channelId = UniqueChannelId(5);
    HANDLE t = CreateThread(nullptr, 0, &StartAndStopInsideTheLoaderLock, &channelId, 0, nullptr);
    ASSERT_NE(t, nullptr);
    if (WaitForSingleObject(t, 10000) != WAIT_OBJECT_0) {
        // The stuck thread holds the loader lock: the process could not even exit.
        fprintf(stderr, "Stop waited for threads that need the loader lock\n");
        fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 3);
    }
    CloseHandle(t);
}

} // namespace
