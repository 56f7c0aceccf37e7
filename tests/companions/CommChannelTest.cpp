// The channel between two processes through the real znComm.dll: this test process is the target,
// comm_host_peer.exe the host.
#include <gtest/gtest.h>

#include "runtime/EvConst.h"
#include "runtime/WiretapInjectDLLNotifier.h"
#include "runtime/znComm_EXP.h"
#include "tests/BesideThisProgram.h"

#include <atomic>
#include <string>

namespace {

// Owns one child process for the length of a scope. The destructor ends a peer that is still
// running, so an ASSERT that leaves the test early does not leave a host behind on the channel.
struct TPeer {
    PROCESS_INFORMATION pi{};
    explicit TPeer(const std::string& args)
    {
        // With no application name passed, CreateProcessA takes the program from the first token,
        // so the path is quoted in case its directory contains spaces.
        std::string cmd = "\"" + BesideThisProgram("comm_host_peer.exe") + "\" " + args;
        STARTUPINFOA si{};
        si.cb = sizeof si;
        EXPECT_TRUE(
            CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    }
    DWORD Wait()
    {
        // A peer that hangs yields 0xDEAD after 30 seconds, so a check against 0 fails instead of
        // blocking the run.
        if (WaitForSingleObject(pi.hProcess, 30000) != WAIT_OBJECT_0)
            return 0xDEAD;
        DWORD code = 0xDEAD;
        GetExitCodeProcess(pi.hProcess, &code);
        return code;
    }
    ~TPeer()
    {
        if (pi.hProcess) {
            // On a peer that has already exited this has no effect; 99 becomes the exit code only
            // of one still running.
            TerminateProcess(pi.hProcess, 99);
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
        }
    }
};

int32_t UniqueChannelId(int salt)
{
    // Multiplying by 16 leaves room for salts 0 to 15 per process: process 1000 gets 16001 for
    // salt 1 and 16002 for salt 2, and process 1001 starts at 16016.
    return static_cast<int32_t>(GetCurrentProcessId() * 16 + salt);
}

std::string Args(const char* mode, int32_t channelId)
{
    return std::string(mode) + " " + std::to_string(channelId) + " " + std::to_string(GetCurrentProcessId());
}

// The library's end over the real znComm.dll, with the host's answer slot of the global block stood
// in for by a mapping of its own.
class CommSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        mappingName = "WiretapCommTestAnswer" + std::to_string(GetCurrentProcessId());
        mapping
            = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, mappingName.c_str());
        ASSERT_NE(mapping, nullptr);
        answer = static_cast<volatile int32_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 4));
        // Manual reset: once set, the event stays signalled until RunSession resets it.
        firstDump = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        // Runs on a thread other than the test's, as RunSession checks, hence the atomics. The
        // second call samples sending, which shows whether the dump arrived while SendEvent was
        // still blocked.
        actions.DumpAllResources = [this] {
            dumpThread = GetCurrentThreadId();
            if (++dumps == 2)
                secondDumpDuringSend = sending.load();
            SetEvent(firstDump);
        };
        source = ConnectHostChannel(channelId, actions);
        ASSERT_NE(source, nullptr);
    }
    void TearDown() override
    {
        // The channel goes first, because the dump action uses firstDump, which is closed below.
        DisconnectHostChannel();
        UnmapViewOfFile(const_cast<int32_t*>(answer));
        CloseHandle(mapping);
        CloseHandle(firstDump);
    }

    // The host asks for a dump; the target's 1009 waits for the host's handler, during which the host
    // asks for a second dump; both are answered.
    void RunSession()
    {
        dumps = 0;
        ResetEvent(firstDump);
        *answer = 0;
        TPeer peer(Args("session", channelId) + " " + mappingName);
        ASSERT_EQ(WaitForSingleObject(firstDump, 20000), WAIT_OBJECT_0) << "the host's 1001 never arrived";
        EXPECT_NE(dumpThread.load(), GetCurrentThreadId());

        int32_t value = 41;
        sending = true;
        DWORD start = GetTickCount();
        source->SendEvent(kMsgGetProcAddress, &value, 4);
        DWORD elapsed = GetTickCount() - start;
        int32_t answered = *answer; // read right after the send, as the GetProcAddress hook does
        sending = false;

        EXPECT_EQ(answered, 42) << "the host's answer, written while it handled the send";
        EXPECT_GE(elapsed, 300u);
        EXPECT_TRUE(secondDumpDuringSend) << "the host's second 1001 waited for the send to finish";
        EXPECT_EQ(peer.Wait(), 0u) << "the host missed a 1002";
        EXPECT_EQ(dumps.load(), 2);
    }

    const int32_t channelId = UniqueChannelId(1);
    std::string mappingName;
    HANDLE mapping = nullptr;
    volatile int32_t* answer = nullptr;
    std::atomic<int> dumps{0};
    std::atomic<bool> sending{false}, secondDumpDuringSend{false};
    std::atomic<DWORD> dumpThread{0};
    HANDLE firstDump = nullptr;
    TWiretapNotifierActions actions;
    IEventSource* source = nullptr;
};

TEST_F(CommSession, DumpRequestIsAnsweredAndDataSendsWaitForTheHost)
{
    InitCommunicationUnit(); // module operation 9 at load: nothing to wait for
    int32_t value = 41;
    source->SendEvent(kMsgGetProcAddress, &value, 4); // no host connected yet: nothing to wait for
    EXPECT_EQ(*answer, 0);
    RunSession();
    DisconnectHostChannel();
    EXPECT_FALSE(source = HostEventSource());
}

TEST_F(CommSession, AHostThatDiesFailsThePendingSendAndTheNextHostIsServed)
{
    {
        TPeer peer(Args("vanish", channelId));
        ASSERT_EQ(WaitForSingleObject(firstDump, 20000), WAIT_OBJECT_0);
        int32_t value = 1;
        source->SendEvent(kMsgGetProcAddress, &value, 4);
        EXPECT_EQ(*answer, 0) << "a host that died answered nothing";
        EXPECT_EQ(peer.Wait(), 0u);
    }
    RunSession();
}

// The library's first message after the host's Open has returned reaches the host, however late the
// channel's own threads run in the target.
TEST_F(CommSession, TheFirstMessageAfterTheHostOpenedReachesTheHost)
{
    const std::string eventName = "WiretapCommTestOpened" + std::to_string(GetCurrentProcessId());
    HANDLE opened = CreateEventA(nullptr, FALSE, FALSE, eventName.c_str());
    int lost = 0;
    for (int round = 0; round < 20; ++round) {
        TPeer peer(Args("first", channelId) + " " + eventName);
        ASSERT_EQ(WaitForSingleObject(opened, 20000), WAIT_OBJECT_0) << "the host did not open the channel";
        int32_t value = round;
        source->SendEvent(kMsgGetProcAddress, &value, 4);
        lost += peer.Wait() != 0;
    }
    EXPECT_EQ(lost, 0);
    CloseHandle(opened);
}

// Receivers are plain objects; the dispatcher counts what reaches it and unsubscribes the control
// receiver from inside its first delivery.
struct TReceiver : IUnknown {
    HRESULT __stdcall QueryInterface(REFIID, void** obj) override
    {
        *obj = nullptr;
        return E_NOINTERFACE;
    }
    ULONG __stdcall AddRef() override { return ++refs; }
    ULONG __stdcall Release() override { return --refs; }
    std::atomic<ULONG> refs{1};
};

struct TDispatcher : IznMessageDispatcher {
    HRESULT __stdcall QueryInterface(REFIID, void** obj) override
    {
        *obj = nullptr;
        return E_NOINTERFACE;
    }
    ULONG __stdcall AddRef() override { return ++refs; }
    ULONG __stdcall Release() override { return --refs; }
    HRESULT __stdcall Dispatch(const GUID* ev, const void* data, int32_t size, IUnknown* receiver) override
    {
        if (*ev == ControlEventId) {
            // Only the first delivery unsubscribes; a later one would still raise the count above
            // 1 and fail the test.
            if (++controlCalls == 1)
                unsubscribeResult = channel->Unsubscribe(&ControlEventId, receiver);
        } else if (*ev == DataEventId && size == 4) {
            SetEvent(dataSeen);
        }
        return S_OK;
    }
    std::atomic<ULONG> refs{1};
    std::atomic<int> controlCalls{0};
    // Starts as a value other than S_OK, so the final check also fails if the unsubscribe never
    // ran.
    HRESULT unsubscribeResult = E_PENDING;
    ICommChannel* channel = nullptr;
    HANDLE dataSeen = CreateEventA(nullptr, TRUE, FALSE, nullptr);
};

TEST(CommChannel, NothingIsDeliveredAfterUnsubscribingFromInsideADelivery)
{
    ICommModule* module = GetCommIntf();
    ASSERT_NE(module, nullptr);
    const int32_t channelId = UniqueChannelId(2);
    GUID id = MakeChannelGuid(channelId);
    ICommChannel* channel = nullptr;
    ASSERT_EQ(module->OpenChannel(3, &id, nullptr, &channel), S_OK);
    ICommChannel* second = nullptr;
    EXPECT_NE(module->OpenChannel(3, &id, nullptr, &second), S_OK) << "the name is taken";

    TDispatcher dispatcher;
    dispatcher.channel = channel;
    TReceiver control, data;
    // Dispatchers and subscriptions are in place before Activate, and the peer starts last, so its
    // first block already finds a receiver.
    ASSERT_EQ(channel->RegisterDispatcher(&ControlEventId, &dispatcher), S_OK);
    ASSERT_EQ(channel->RegisterDispatcher(&DataEventId, &dispatcher), S_OK);
    ASSERT_EQ(channel->Subscribe(&ControlEventId, &control, 0), S_OK);
    ASSERT_EQ(channel->Subscribe(&DataEventId, &data, 0), S_OK);
    ICommChannelState* state = nullptr;
    ASSERT_EQ(channel->GetState(&state), S_OK);
    ASSERT_EQ(state->Activate(), S_OK);
    state->Release();

    TPeer peer(Args("flood", channelId));
    // Blocks are delivered in order: once the data block is in, all twenty control blocks were handled.
    ASSERT_EQ(WaitForSingleObject(dispatcher.dataSeen, 20000), WAIT_OBJECT_0);
    EXPECT_EQ(dispatcher.controlCalls.load(), 1);
    EXPECT_EQ(dispatcher.unsubscribeResult, S_OK);
    EXPECT_EQ(control.refs.load(), 1u);

    EXPECT_EQ(channel->UnregisterDispatcher(&ControlEventId, &dispatcher), S_OK);
    EXPECT_EQ(channel->UnregisterDispatcher(&DataEventId, &dispatcher), S_OK);
    EXPECT_EQ(channel->Unsubscribe(&DataEventId, &data), S_OK);
    EXPECT_EQ(dispatcher.refs.load(), 1u);
    // Released before the wait, because the peer's exit code reports whether it saw the channel
    // close.
    channel->Release();
    module->Release();
    EXPECT_EQ(peer.Wait(), 0u) << "the host did not see the channel close";
}

} // namespace
