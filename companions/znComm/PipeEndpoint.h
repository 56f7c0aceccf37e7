// One end of a channel between two processes: a duplex named pipe carrying framed blocks, each tagged
// with an event id. The target end creates the pipe, the host end connects to it. Each end reads on a
// thread of its own and hands incoming blocks to a second thread that delivers them, so a sender that
// waits for its answer never stops the reading of what the peer sends meanwhile.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zncomm {

// Largest block either end accepts; anything larger is treated as a broken peer.
constexpr uint32_t kMaxBlockSize = 1024 * 1024;

// How long a peer may leave a call unanswered, or what is written to it unread, before it counts as
// gone: the call fails and the peer is dropped. Generous, so that a host that is merely slow (a busy
// machine, a debugger stopped at an event) keeps its channel; bounded, so that a silent host cannot
// hold a target thread, and the catalogue lock with it, for ever.
constexpr DWORD kPeerTimeoutMs = 30000;

std::wstring PipeNameFor(const GUID& channel);

// True while the process is ending: ExitProcess has ended every other thread, wherever it was, before
// the libraries' detach runs. A lock such a thread held is never given back, and nothing it was doing
// goes on, so what tears the channel down then must not wait for it.
bool ProcessEnding();

// Receives what arrives, on the delivery thread.
class TEndpointSink {
public:
    virtual ~TEndpointSink() = default;
    virtual void OnBlock(const GUID& eventId, const uint8_t* data, uint32_t size) = 0;
    virtual void OnDisconnected() { }
};

class TPipeEndpoint {
public:
    struct TState;

    TPipeEndpoint();
    ~TPipeEndpoint(); // stops the threads
    TPipeEndpoint(const TPipeEndpoint&) = delete;
    TPipeEndpoint& operator=(const TPipeEndpoint&) = delete;

    // Target end: creates the pipe (one instance, local clients only, refused when the name is taken).
    // Returns a Win32 error code, 0 on success.
    DWORD CreateServer(const GUID& channel, PSECURITY_DESCRIPTOR security);
    // Host end: connects to the pipe, waiting up to timeoutMs for it to appear. When expectedServerPid
    // is not 0, a pipe owned by another process is refused.
    DWORD ConnectClient(const GUID& channel, DWORD timeoutMs, DWORD expectedServerPid);
    // Host end, once started: one round trip with the target end, waiting up to timeoutMs. The target
    // end counts a host as connected only once its reader has taken the connection; after this has
    // returned 0 it has, so none of its sends is refused for want of a host.
    DWORD Handshake(DWORD timeoutMs);

    // Starts reading and delivering; the sink is kept until Stop.
    DWORD Start(std::shared_ptr<TEndpointSink> sink);
    // Ends both threads and closes the pipe; pending sends fail. Safe from the delivery thread (which
    // then finishes on its own after its current block) and from inside the loader lock.
    void Stop();

    bool IsConnected() const;
    // kPeerTimeoutMs unless changed (tests shorten it).
    void SetPeerTimeout(DWORD ms);

    // Both return S_OK or a failure HRESULT. Post returns once the block is written; Call returns once
    // the peer has delivered the block and answered. A peer that leaves a block unread or a call
    // unanswered for the peer timeout is dropped, and the send fails with ERROR_TIMEOUT.
    HRESULT Post(const GUID& eventId, const void* data, uint32_t size);
    HRESULT Call(const GUID& eventId, const void* data, uint32_t size);

private:
    std::shared_ptr<TState> state_;
};

} // namespace zncomm
