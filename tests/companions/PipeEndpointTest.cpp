// Both ends of the pipe channel in one process: the target end as znComm.dll runs it, the host end as
// the profiling host links it.
#include <gtest/gtest.h>

#include "companions/znComm/HostChannel.h"
#include "runtime/EvConst.h"

#include <atomic>
#include <cstdio>
#include <stdexcept>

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
