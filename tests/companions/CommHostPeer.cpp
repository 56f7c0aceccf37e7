// The host's end for the channel tests: a separate process that talks to the test process through the
// host side of znComm. Exit code 0 when everything it expected happened.
//   comm_host_peer session <channelId> <targetPid> <answerMapping>
//   comm_host_peer flood <channelId> <targetPid>
//   comm_host_peer vanish <channelId> <targetPid>
//   comm_host_peer first <channelId> <targetPid> <openedEvent>
#include "companions/znComm/HostChannel.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int Fail(int code, const char* what)
{
    fprintf(stderr, "comm_host_peer: %s\n", what);
    return code;
}

// Asks for a dump, answers the target's 1009 (asking for a second dump while the target's sender waits)
// and waits for both 1002 answers.
int Session(int32_t channelId, DWORD targetPid, const char* mappingName)
{
    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, mappingName);
    if (!mapping)
        return Fail(2, "no answer mapping");
    auto* answer = static_cast<volatile int32_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 4));

    zncomm::THostChannel channel;
    zncomm::THostHandlers none;
    if (channel.Open(channelId, none, 10000, targetPid + 4) != ERROR_ACCESS_DENIED)
        return Fail(3, "a channel of another process was accepted");

    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> replies{0}, requests{0};
    zncomm::THostHandlers h;
    h.OnControl = [&](int32_t code) {
        if (code == 1002 && ++replies == 2)
            SetEvent(done);
    };
    h.OnData = [&](int32_t msgId, const uint8_t* payload, uint32_t size) {
        if (msgId != 1009 || size != 4)
            return;
        ++requests;
        int32_t value;
        memcpy(&value, payload, 4);
        channel.SendControl(1001); // handled by the target while its sender still waits here
        Sleep(400);
        *answer = value + 1;
    };
    if (DWORD err = channel.Open(channelId, h, 10000, targetPid))
        return Fail(4, ("open failed " + std::to_string(err)).c_str());
    if (!channel.SendControl(1001))
        return Fail(5, "send failed");
    if (WaitForSingleObject(done, 20000) != WAIT_OBJECT_0)
        return Fail(6, "no second 1002");
    return requests == 1 ? 0 : Fail(7, "1009 count");
}

// Twenty control blocks, then one data block; stays until the target closes the channel.
int Flood(int32_t channelId, DWORD targetPid)
{
    HANDLE gone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    zncomm::THostHandlers h;
    h.OnDisconnected = [&] { SetEvent(gone); };
    zncomm::THostChannel channel;
    if (DWORD err = channel.Open(channelId, h, 10000, targetPid))
        return Fail(4, ("open failed " + std::to_string(err)).c_str());
    for (int i = 0; i < 20; ++i)
        if (!channel.SendControl(1001))
            return Fail(5, "send failed");
    if (!channel.SendData(4242))
        return Fail(5, "send failed");
    return WaitForSingleObject(gone, 20000) == WAIT_OBJECT_0 ? 0 : Fail(6, "target stayed");
}

// Tells the target through the named event as soon as Open has returned, and waits for the one data
// message the target then sends.
int First(int32_t channelId, DWORD targetPid, const char* eventName)
{
    HANDLE opened = OpenEventA(EVENT_MODIFY_STATE, FALSE, eventName);
    if (!opened)
        return Fail(2, "no event");
    HANDLE got = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    zncomm::THostHandlers h;
    h.OnData = [&](int32_t msgId, const uint8_t*, uint32_t) {
        if (msgId == 1009)
            SetEvent(got);
    };
    zncomm::THostChannel channel;
    if (DWORD err = channel.Open(channelId, h, 10000, targetPid))
        return Fail(4, ("open failed " + std::to_string(err)).c_str());
    SetEvent(opened);
    return WaitForSingleObject(got, 10000) == WAIT_OBJECT_0 ? 0 : Fail(6, "the target's message was lost");
}

// Asks for a dump and dies while the target's data message waits for its answer.
int Vanish(int32_t channelId, DWORD targetPid)
{
    zncomm::THostHandlers h;
    h.OnData = [](int32_t, const uint8_t*, uint32_t) { ExitProcess(0); };
    zncomm::THostChannel channel;
    if (DWORD err = channel.Open(channelId, h, 10000, targetPid))
        return Fail(4, ("open failed " + std::to_string(err)).c_str());
    if (!channel.SendControl(1001))
        return Fail(5, "send failed");
    Sleep(20000);
    return Fail(6, "no data message");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 5 && !strcmp(argv[1], "session"))
        return Session(atoi(argv[2]), strtoul(argv[3], nullptr, 10), argv[4]);
    if (argc >= 4 && !strcmp(argv[1], "flood"))
        return Flood(atoi(argv[2]), strtoul(argv[3], nullptr, 10));
    if (argc >= 5 && !strcmp(argv[1], "first"))
        return First(atoi(argv[2]), strtoul(argv[3], nullptr, 10), argv[4]);
    if (argc >= 4 && !strcmp(argv[1], "vanish"))
        return Vanish(atoi(argv[2]), strtoul(argv[3], nullptr, 10));
    return Fail(1, "usage");
}
