// Host side of the library's message channel, linked into the profiling host as the static library
// znCommHost. The target's WiretapHook.dll opens its end of the channel from Init; the host connects
// with the channel id it wrote into the target's per-process block.
//
//   zncomm::THostChannel channel;
//   zncomm::THostHandlers h;
//   h.OnControl = [&](int32_t code) { if (code == 1002) dumpDone.Set(); };
//   h.OnData = [&](int32_t msgId, const uint8_t* payload, uint32_t size) {
//       if (msgId == 1009) globalBlock->ProcAddressAnswer = Lookup(payload);  // before returning
//   };
//   if (DWORD err = channel.Open(channelId, h, 10000, targetPid)) ...
//   channel.SendControl(1001);   // ask for a dump; 1002 arrives through OnControl
//   channel.SendData(1010);      // counter publishing on
//
// Handlers run on the channel's delivery thread, one message at a time, in arrival order. A target
// thread that sent a data message (1006, 1009) stays blocked until OnData has returned (what a handler
// raises ends that message only, and the sender is released all the same): write any answer before
// returning, and do not wait inside a handler for another incoming message (it is
// delivered only after the handler returns). A host that leaves a message unanswered, or stops reading,
// for kPeerTimeoutMs is dropped by the target: the sender gets its failure and the host its
// OnDisconnected. Sends from the host return once the block is written; they never wait for the
// target's handling.
#pragma once

#include "companions/znComm/PipeEndpoint.h"

#include <functional>

namespace zncomm {

struct THostHandlers {
    std::function<void(int32_t code)> OnControl; // control block
    std::function<void(int32_t msgId, const uint8_t* payload, uint32_t size)> OnData; // data block
    std::function<void()> OnDisconnected; // target left
};

class THostChannel {
public:
    THostChannel() = default;
    ~THostChannel() { Close(); }
    THostChannel(const THostChannel&) = delete;
    THostChannel& operator=(const THostChannel&) = delete;

    // Connects to the channel of the per-process block's channel id, waiting up to timeoutMs for the
    // target to open it and to take the connection: once Open has returned 0, the target's sends reach
    // the handlers. With expectedTargetPid not 0, a channel that another process owns is refused
    // (ERROR_ACCESS_DENIED). Returns 0 or a Win32 error code. The target answers on threads of its
    // own: a debugger goes on handling the target's debug events meanwhile.
    DWORD Open(int32_t channelId, THostHandlers handlers, DWORD timeoutMs, DWORD expectedTargetPid = 0);
    void Close();
    bool IsConnected() const;

    // Each returns false when the block could not be written (no target, target gone).
    bool SendControl(int32_t code);
    bool SendData(int32_t msgId, const void* payload = nullptr, uint32_t size = 0);

private:
    std::unique_ptr<TPipeEndpoint> endpoint_;
};

} // namespace zncomm
