#include "companions/znComm/PipeEndpoint.h"

#include <chrono>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <deque>
#include <mutex>

namespace zncomm {

namespace {

constexpr uint32_t kFrameMagic = 0x4D4D4F43; // "COMM"
// A hello is answered by the target end's reader as soon as it has taken the connection.
enum : uint32_t { kFramePost = 1, kFrameCall = 2, kFrameReply = 3, kFrameHello = 4 };

#pragma pack(push, 1)
// Sent as raw memory, so both processes must agree on each offset: 4 + 4 + 4 + 16 + 4 = 32 bytes,
// without padding.
struct TFrameHeader {
    uint32_t Magic;
    uint32_t Kind;
    uint32_t Seq;
    GUID EventId;
    uint32_t Size;
};
#pragma pack(pop)
static_assert(offsetof(TFrameHeader, Magic) == 0);
static_assert(offsetof(TFrameHeader, Kind) == 4);
static_assert(offsetof(TFrameHeader, Seq) == 8);
static_assert(offsetof(TFrameHeader, EventId) == 12);
static_assert(offsetof(TFrameHeader, Size) == 28);
static_assert(sizeof(TFrameHeader) == 32);

// Owns one handle and closes it on reset or destruction. Null and INVALID_HANDLE_VALUE both count
// as empty, because Win32 calls report failure with either.
struct THandle {
    HANDLE h = nullptr;
    THandle() = default;
    explicit THandle(HANDLE v)
        : h(v)
    {
    }
    ~THandle() { reset(); }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    void reset(HANDLE v = nullptr)
    {
        if (h && h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        h = v;
    }
};

// A time limit counted from its creation.
class TDeadline {
public:
    explicit TDeadline(DWORD ms)
        : start_(GetTickCount())
        , ms_(ms)
    {
    }
    DWORD Left() const
    {
        const DWORD gone = GetTickCount() - start_;
        return gone >= ms_ ? 0 : ms_ - gone;
    }

private:
    DWORD start_, ms_;
};

// Finds the module this code is linked into, be it the program or a DLL, from the function's own
// address. No reference is added.
HMODULE ThisModule()
{
    HMODULE m = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&ThisModule), &m);
    return m;
}

} // namespace

extern "C" BOOLEAN NTAPI RtlDllShutdownInProgress();

bool ProcessEnding()
{
    return RtlDllShutdownInProgress() != FALSE;
}

std::wstring PipeNameFor(const GUID& channel)
{
    // The text is 38 characters and its terminator, which fits in 48. Both ends form the name from
    // the same GUID and so meet at the same pipe.
    wchar_t text[48];
    swprintf(text, 48, L"{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", channel.Data1, channel.Data2,
        channel.Data3, channel.Data4[0], channel.Data4[1], channel.Data4[2], channel.Data4[3],
        channel.Data4[4], channel.Data4[5], channel.Data4[6], channel.Data4[7]);
    return std::wstring(L"\\\\.\\pipe\\znComm.") + text;
}

struct TPipeEndpoint::TState : std::enable_shared_from_this<TState> {
    struct TWaiter {
        uint32_t Seq;
        HANDLE Done;
        bool Answered = false;
    };
    struct TIncoming {
        uint32_t Kind;
        uint32_t Seq;
        GUID EventId;
        std::vector<uint8_t> Data;
        uint32_t Peer = 0; // the connection it came on
    };

    THandle Pipe;
    bool Server = false;
    // Manual-reset and never cleared: once set, it releases both threads and any pending pipe
    // operation. QueueEvent resets itself, and several blocks may share one signal, so the
    // delivery loop empties the queue on each wake.
    THandle StopEvent{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    THandle QueueEvent{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    THandle ReaderDone{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    THandle DeliveryDone{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    THandle ReaderThread, DeliveryThread;
    // Lets Stop notice that it was called from a sink handler, where waiting for the delivery
    // thread would mean waiting for itself.
    DWORD DeliveryThreadId = 0;

    std::timed_mutex WriteLock;
    std::mutex Lock; // guards everything below
    bool Connected = false;
    // Counts the connections; what is sent or answered belongs to the connection it was meant for.
    uint32_t Peer = 0;
    DWORD PeerTimeout = kPeerTimeoutMs;
    bool Stopping = false;
    // Set by each thread once it runs; a thread that had not begun when Stop came never touches the
    // pipe or the sink, so Stop need not wait for it (under the loader lock it could not begin).
    bool ReaderRunning = false, DeliveryRunning = false;
    uint32_t NextSeq = 1;
    std::vector<TWaiter*> Waiters;
    std::deque<TIncoming> Queue;
    std::shared_ptr<TEndpointSink> Sink;

    bool Stopped() const { return WaitForSingleObject(StopEvent.h, 0) == WAIT_OBJECT_0; }

    DWORD TimeoutNow()
    {
        std::lock_guard<std::mutex> l(Lock);
        return PeerTimeout;
    }

    // Waits for an overlapped operation; false when it failed, did not end within timeoutMs or Stop
    // was asked for.
    bool Complete(OVERLAPPED& ov, BOOL started, DWORD& done, DWORD timeoutMs = INFINITE, bool* late = nullptr)
    {
        if (!started && GetLastError() != ERROR_IO_PENDING)
            return false;
        HANDLE waits[2] = {ov.hEvent, StopEvent.h};
        const DWORD waited = WaitForMultipleObjects(2, waits, FALSE, timeoutMs);
        if (waited != WAIT_OBJECT_0) {
            if (late)
                *late = waited == WAIT_TIMEOUT;
            CancelIo(Pipe.h);
            GetOverlappedResult(Pipe.h, &ov, &done, TRUE);
            return false;
        }
        return GetOverlappedResult(Pipe.h, &ov, &done, FALSE) != FALSE;
    }

    bool ReadExact(void* buffer, uint32_t size)
    {
        auto* p = static_cast<uint8_t*>(buffer);
        THandle ev(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        // A byte pipe may deliver a frame in pieces: a 32-byte header can arrive as 20 and then 12
        // bytes. Zero bytes or an error ends the read.
        while (size) {
            OVERLAPPED ov{};
            ov.hEvent = ev.h;
            DWORD done = 0;
            if (!Complete(ov, ReadFile(Pipe.h, p, size, nullptr, &ov), done) || done == 0)
                return false;
            p += done;
            size -= done;
        }
        return true;
    }

    // Writes one frame to the connection peer (0: the current one) before the deadline. A frame that
    // cannot be written in time leaves the stream cut anywhere, so the peer is dropped.
    HRESULT Write(uint32_t kind, uint32_t seq, const GUID& eventId, const void* data, uint32_t size,
        const TDeadline& deadline, uint32_t peer = 0)
    {
        if (size > kMaxBlockSize || (size && !data))
            return E_INVALIDARG;
        std::vector<uint8_t> frame(sizeof(TFrameHeader) + size);
        TFrameHeader h{kFrameMagic, kind, seq, eventId, size};
        memcpy(frame.data(), &h, sizeof h);
        if (size)
            memcpy(frame.data() + sizeof h, data, size);
        {
            std::lock_guard<std::mutex> l(Lock);
            if (!Connected || (peer && peer != Peer))
                return HRESULT_FROM_WIN32(ERROR_PIPE_NOT_CONNECTED);
            peer = Peer;
        }
        // Another writer that waits for a peer that does not read holds the lock up to its own deadline.
        std::unique_lock<std::timed_mutex> g(WriteLock, std::defer_lock);
        if (!g.try_lock_for(std::chrono::milliseconds(deadline.Left()))) {
            DropPeer(peer);
            return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
        }
        {
            std::lock_guard<std::mutex> l(Lock);
            if (!Connected || peer != Peer)
                return HRESULT_FROM_WIN32(ERROR_PIPE_NOT_CONNECTED);
        }
        THandle ev(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        OVERLAPPED ov{};
        ov.hEvent = ev.h;
        DWORD done = 0;
        BOOL started = WriteFile(Pipe.h, frame.data(), static_cast<DWORD>(frame.size()), nullptr, &ov);
        bool late = false;
        if (!Complete(ov, started, done, deadline.Left(), &late) || done != frame.size()) {
            DropPeer(peer);
            return HRESULT_FROM_WIN32(late ? ERROR_TIMEOUT : ERROR_BROKEN_PIPE);
        }
        return S_OK;
    }

    // Sends a frame of the given kind and waits up to timeoutMs for its answer. A peer that leaves it
    // unanswered is dropped.
    HRESULT RoundTrip(uint32_t kind, const GUID& eventId, const void* data, uint32_t size, DWORD timeoutMs)
    {
        const TDeadline deadline(timeoutMs);
        THandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!done.h)
            return HRESULT_FROM_WIN32(GetLastError());
        TWaiter waiter{0, done.h};
        uint32_t peer;
        {
            std::lock_guard<std::mutex> l(Lock);
            if (Stopping || !Connected)
                return HRESULT_FROM_WIN32(ERROR_PIPE_NOT_CONNECTED);
            waiter.Seq = NextSeq++;
            peer = Peer;
            Waiters.push_back(&waiter);
        }
        HRESULT hr = Write(kind, waiter.Seq, eventId, data, size, deadline, peer);
        const bool late = SUCCEEDED(hr) && WaitForSingleObject(done.h, deadline.Left()) != WAIT_OBJECT_0;
        bool answered;
        {
            std::lock_guard<std::mutex> l(Lock);
            for (size_t i = 0; i < Waiters.size(); ++i)
                if (Waiters[i] == &waiter)
                    Waiters.erase(Waiters.begin() + i);
            answered = waiter.Answered;
        }
        if (answered)
            return S_OK;
        if (FAILED(hr))
            return hr;
        if (late) {
            DropPeer(peer);
            return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
        }
        return HRESULT_FROM_WIN32(ERROR_BROKEN_PIPE);
    }

    // Counts the peer of that connection as gone: what it sent and nobody has taken yet is dropped,
    // waiting senders fail, and the target end cuts the connection so that its reader waits for the
    // next host (a peer that stopped reading may never close its end).
    void DropPeer(uint32_t peer)
    {
        std::lock_guard<std::mutex> l(Lock);
        if (!Connected || peer != Peer || Stopping)
            return;
        Connected = false;
        for (TWaiter* w : Waiters)
            SetEvent(w->Done);
        Waiters.clear();
        for (size_t i = Queue.size(); i-- > 0;)
            if (Queue[i].Kind != 0 && Queue[i].Peer == peer)
                Queue.erase(Queue.begin() + static_cast<std::ptrdiff_t>(i));
        if (Server)
            DisconnectNamedPipe(Pipe.h);
        else
            CancelIoEx(Pipe.h, nullptr);
    }

    // Wakes the callers without setting Answered, which makes Call report a broken pipe. The
    // events are set under Lock because a caller needs that lock before it can return and close
    // its event.
    void FailWaiters()
    {
        std::lock_guard<std::mutex> l(Lock);
        for (TWaiter* w : Waiters)
            SetEvent(w->Done);
        Waiters.clear();
    }

    // Returns the number of the connection.
    uint32_t SetConnected(bool value)
    {
        uint32_t peer;
        {
            std::lock_guard<std::mutex> l(Lock);
            Connected = value;
            if (value)
                ++Peer;
            peer = Peer;
        }
        if (!value) {
            FailWaiters();
            std::lock_guard<std::mutex> l(Lock);
            try {
                Queue.push_back(TIncoming{0, 0, GUID{}, {}}); // kind 0: tell the sink the peer left
            } catch (...) {
            }
            SetEvent(QueueEvent.h);
        }
        return peer;
    }

    bool AcceptPeer()
    {
        THandle ev(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        for (;;) {
            OVERLAPPED ov{};
            ov.hEvent = ev.h;
            BOOL ok = ConnectNamedPipe(Pipe.h, &ov);
            DWORD err = ok ? 0 : GetLastError();
            // The peer connected between the creation of the pipe and this call, which counts as
            // success.
            if (err == ERROR_PIPE_CONNECTED)
                return true;
            // A peer connected before this end listened and has left again: the instance is cleared
            // and the next peer awaited, instead of ending the channel for good.
            if (err == ERROR_NO_DATA && !Stopped()) {
                DisconnectNamedPipe(Pipe.h);
                continue;
            }
            // Complete reads the last error to tell a pending operation from a failed one, so the
            // value saved above is put back.
            SetLastError(err);
            DWORD done = 0;
            return Complete(ov, ok, done);
        }
    }

    // Reads frames while the peer stays; the target end then waits for the next peer.
    void ReadLoop()
    {
        do {
            // The host end is connected from ConnectClient on, so it can send at once.
            uint32_t peer;
            if (Server) {
                if (!AcceptPeer())
                    break;
                peer = SetConnected(true);
            } else {
                std::lock_guard<std::mutex> l(Lock);
                peer = Peer;
            }
            try {
                ReadFrames(peer);
            } catch (...) {
                // No memory for a frame: the stream cannot be followed any more, the peer is dropped.
            }
            SetConnected(false);
            if (Server)
                DisconnectNamedPipe(Pipe.h);
        } while (Server && !Stopped());
    }

    void ReadFrames(uint32_t peer)
    {
        TFrameHeader h;
        while (ReadExact(&h, sizeof h) && h.Magic == kFrameMagic && h.Size <= kMaxBlockSize) {
            TIncoming in{h.Kind, h.Seq, h.EventId, std::vector<uint8_t>(h.Size), peer};
            if (h.Size && !ReadExact(in.Data.data(), h.Size))
                break;
            if (h.Kind == kFrameHello) {
                // Answered here, not by the delivery thread, which may be busy with the last host's
                // messages.
                Write(kFrameReply, h.Seq, h.EventId, nullptr, 0, TDeadline(TimeoutNow()), peer);
            } else if (h.Kind == kFrameReply) {
                std::lock_guard<std::mutex> l(Lock);
                for (size_t i = 0; i < Waiters.size(); ++i)
                    if (Waiters[i]->Seq == h.Seq) {
                        Waiters[i]->Answered = true;
                        SetEvent(Waiters[i]->Done);
                        Waiters.erase(Waiters.begin() + i);
                        break;
                    }
            } else if (h.Kind == kFramePost || h.Kind == kFrameCall) {
                std::lock_guard<std::mutex> l(Lock);
                if (!Connected || Peer != peer)
                    break; // dropped meanwhile
                Queue.push_back(std::move(in));
                SetEvent(QueueEvent.h);
            }
        }
    }

    void DeliveryLoop()
    {
        for (;;) {
            HANDLE waits[2] = {StopEvent.h, QueueEvent.h};
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0)
                return;
            for (;;) {
                TIncoming in;
                std::shared_ptr<TEndpointSink> sink;
                {
                    std::lock_guard<std::mutex> l(Lock);
                    if (Queue.empty() || Stopping)
                        break;
                    in = std::move(Queue.front());
                    Queue.pop_front();
                    sink = Sink;
                }
                // What the sink raises ends this block only: the thread keeps delivering and a waiting
                // sender still gets its answer.
                try {
                    if (sink) {
                        if (in.Kind == 0)
                            sink->OnDisconnected();
                        else
                            sink->OnBlock(in.EventId, in.Data.data(), static_cast<uint32_t>(in.Data.size()));
                    }
                } catch (...) {
                }
                // Only to the peer that asked: another host has no call of this number.
                if (in.Kind == kFrameCall) {
                    try {
                        Write(kFrameReply, in.Seq, in.EventId, nullptr, 0, TDeadline(TimeoutNow()), in.Peer);
                    } catch (...) {
                    }
                }
            }
        }
    }

    static DWORD WINAPI ReaderProc(void* arg)
    {
        return Run(arg, &TState::ReadLoop, &TState::ReaderDone, &TState::ReaderRunning);
    }
    static DWORD WINAPI DeliveryProc(void* arg)
    {
        return Run(arg, &TState::DeliveryLoop, &TState::DeliveryDone, &TState::DeliveryRunning);
    }

    // Each thread owns a reference to the state and, inside a DLL, to the DLL's code, so neither goes
    // away under it when the channel is dropped without waiting (from its own delivery, or under the
    // loader lock).
    static DWORD Run(void* arg, void (TState::*loop)(), THandle TState::*done, bool TState::*running)
    {
        // Takes over the heap-allocated reference made by StartThread.
        auto* owned = static_cast<std::shared_ptr<TState>*>(arg);
        std::shared_ptr<TState> self = std::move(*owned);
        delete owned;
        bool run;
        {
            // Stop sets Stopping and reads the running flags under this same lock. Either the
            // thread sees the stop and skips its loop, or Stop sees it running and waits.
            std::lock_guard<std::mutex> l(self->Lock);
            run = !self->Stopping;
            (*self).*running = run;
        }
        if (run)
            ((*self).*loop)();
        // The event belongs to the state, so it is set before the reference is dropped. The
        // reference is dropped by hand because FreeLibraryAndExitThread does not return and no
        // destructor would run.
        SetEvent(((*self).*done).h);
        self.reset();
        HMODULE module = ThisModule();
        if (module != GetModuleHandleW(nullptr))
            FreeLibraryAndExitThread(module, 0);
        return 0;
    }

    HANDLE StartThread(LPTHREAD_START_ROUTINE proc, DWORD* id)
    {
        HMODULE pin = nullptr;
        HMODULE module = ThisModule();
        // This lookup does add a module reference. Run gives it back as the thread ends; if no
        // thread could be created, it is freed below.
        if (module != GetModuleHandleW(nullptr))
            GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(proc), &pin);
        auto* arg = new std::shared_ptr<TState>(shared_from_this());
        HANDLE t = CreateThread(nullptr, 0, proc, arg, 0, id);
        if (!t) {
            delete arg;
            if (pin)
                FreeLibrary(pin);
        }
        return t;
    }
};

TPipeEndpoint::TPipeEndpoint()
    : state_(std::make_shared<TState>())
{
}

TPipeEndpoint::~TPipeEndpoint()
{
    Stop();
}

DWORD TPipeEndpoint::CreateServer(const GUID& channel, PSECURITY_DESCRIPTOR security)
{
    SECURITY_ATTRIBUTES sa{sizeof sa, security, FALSE};
    // The flags make creation fail if the name already exists and refuse clients from other
    // machines. Without a security descriptor the system's default applies.
    HANDLE pipe = CreateNamedPipeW(PipeNameFor(channel).c_str(),
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 64 * 1024, 64 * 1024,
        0, security ? &sa : nullptr);
    if (pipe == INVALID_HANDLE_VALUE)
        return GetLastError();
    state_->Pipe.reset(pipe);
    state_->Server = true;
    return 0;
}

DWORD TPipeEndpoint::ConnectClient(const GUID& channel, DWORD timeoutMs, DWORD expectedServerPid)
{
    std::wstring name = PipeNameFor(channel);
    DWORD start = GetTickCount();
    for (;;) {
        HANDLE pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            state_->Pipe.reset(pipe);
            std::lock_guard<std::mutex> l(state_->Lock);
            state_->Connected = true;
            ++state_->Peer;
            break;
        }
        DWORD err = GetLastError();
        if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PIPE_BUSY)
            return err;
        if (GetTickCount() - start >= timeoutMs)
            return err;
        Sleep(20);
    }
    if (expectedServerPid) {
        ULONG pid = 0;
        if (!GetNamedPipeServerProcessId(state_->Pipe.h, &pid) || pid != expectedServerPid) {
            state_->Pipe.reset();
            std::lock_guard<std::mutex> l(state_->Lock);
            state_->Connected = false;
            return ERROR_ACCESS_DENIED;
        }
    }
    return 0;
}

DWORD TPipeEndpoint::Start(std::shared_ptr<TEndpointSink> sink)
{
    TState& s = *state_;
    // Needs a pipe from CreateServer or ConnectClient and refuses a second start. After Stop the
    // pipe is gone, so this test fails as well.
    if (!s.Pipe.h || s.ReaderThread.h)
        return ERROR_INVALID_STATE;
    {
        std::lock_guard<std::mutex> l(s.Lock);
        s.Sink = std::move(sink);
    }
    s.DeliveryThread.reset(s.StartThread(&TState::DeliveryProc, &s.DeliveryThreadId));
    if (!s.DeliveryThread.h)
        return GetLastError();
    s.ReaderThread.reset(s.StartThread(&TState::ReaderProc, nullptr));
    if (!s.ReaderThread.h) {
        // Saved before Stop, whose own calls may change the last error. Stop is needed because the
        // delivery thread exists already.
        DWORD err = GetLastError();
        Stop();
        return err;
    }
    return 0;
}

void TPipeEndpoint::Stop()
{
    TState& s = *state_;
    std::shared_ptr<TEndpointSink> sink;
    bool readerRunning, deliveryRunning;
    {
        std::lock_guard<std::mutex> l(s.Lock);
        s.Stopping = true;
        sink = std::move(s.Sink);
        readerRunning = s.ReaderRunning;
        deliveryRunning = s.DeliveryRunning;
    }
    SetEvent(s.StopEvent.h);
    s.FailWaiters();
    // A thread killed by the process exit never sets its event: its handle is signalled instead.
    if (s.ReaderThread.h && readerRunning) {
        HANDLE waits[2] = {s.ReaderDone.h, s.ReaderThread.h};
        WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    }
    if (s.DeliveryThread.h && deliveryRunning && GetCurrentThreadId() != s.DeliveryThreadId) {
        HANDLE waits[2] = {s.DeliveryDone.h, s.DeliveryThread.h};
        WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    }
    {
        std::lock_guard<std::mutex> l(s.Lock);
        s.Connected = false;
    }
    // The delivery thread, when this is it, keeps the state alive; the pipe goes now so the name is free.
    std::lock_guard<std::timed_mutex> g(s.WriteLock);
    s.Pipe.reset();
}

void TPipeEndpoint::SetPeerTimeout(DWORD ms)
{
    std::lock_guard<std::mutex> l(state_->Lock);
    state_->PeerTimeout = ms;
}

DWORD TPipeEndpoint::Handshake(DWORD timeoutMs)
{
    const HRESULT hr = state_->RoundTrip(kFrameHello, GUID{}, nullptr, 0, timeoutMs);
    if (SUCCEEDED(hr))
        return 0;
    return HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : ERROR_BROKEN_PIPE;
}

bool TPipeEndpoint::IsConnected() const
{
    std::lock_guard<std::mutex> l(state_->Lock);
    return state_->Connected;
}

HRESULT TPipeEndpoint::Post(const GUID& eventId, const void* data, uint32_t size)
{
    return state_->Write(kFramePost, 0, eventId, data, size, TDeadline(state_->TimeoutNow()));
}

HRESULT TPipeEndpoint::Call(const GUID& eventId, const void* data, uint32_t size)
{
    return state_->RoundTrip(kFrameCall, eventId, data, size, state_->TimeoutNow());
}

} // namespace zncomm
