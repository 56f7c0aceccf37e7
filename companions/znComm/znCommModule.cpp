// znComm.dll: the communication library's module object and its channels. A channel is the target
// end of a named pipe (see PipeEndpoint.h); what arrives is handed, once per subscribed receiver, to
// the dispatcher registered for the block's event id, on the channel's own delivery thread.
#include "companions/znComm/PipeEndpoint.h"
#include "runtime/znCommIntf.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using zncomm::TPipeEndpoint;

// Runs the body of an interface method and turns a C++ exception, such as std::bad_alloc from a
// push_back or a new, into E_UNEXPECTED, because callers across the interface expect an HRESULT
// and cannot catch it.
HRESULT Guarded(auto&& body)
{
    try {
        return body();
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// Owns one COM reference; copying adds another, so the lists below can grow, shift and erase
// entries without counting by hand.
template <typename T> struct TRef {
    T* p = nullptr;
    TRef() = default;
    explicit TRef(T* v)
        : p(v)
    {
        if (p)
            p->AddRef();
    }
    TRef(const TRef& o)
        : TRef(o.p)
    {
    }
    TRef& operator=(const TRef& o)
    {
        TRef t(o);
        // After the swap t holds the old pointer, and its destructor releases it only once the new
        // one is in place. Assigning a TRef to itself therefore leaves the count unchanged.
        std::swap(p, t.p);
        return *this;
    }
    ~TRef()
    {
        if (p)
            p->Release();
    }
};

// What the delivery thread uses. It outlives the channel object while a delivery still runs, so the
// channel can be dropped from inside one of its own deliveries.
class TChannelCore : public zncomm::TEndpointSink {
public:
    TChannelCore() { InitializeCriticalSection(&deliverLock_); }
    ~TChannelCore() override { DeleteCriticalSection(&deliverLock_); }

    void RegisterDispatcher(const GUID& ev, IznMessageDispatcher* d)
    {
        std::lock_guard<std::mutex> l(lock_);
        for (auto& e : dispatchers_)
            if (e.EventId == ev) {
                // One dispatcher per event id: a second registration replaces the first, which is
                // why removal may stop at the first match.
                e.Dispatcher = TRef<IznMessageDispatcher>(d);
                return;
            }
        dispatchers_.push_back({ev, TRef<IznMessageDispatcher>(d)});
    }

    // A null d removes whichever dispatcher is registered for the event; otherwise the pointer
    // must match, so an owner that was already replaced cannot remove its successor.
    void UnregisterDispatcher(const GUID& ev, IznMessageDispatcher* d)
    {
        TRef<IznMessageDispatcher> dropped;
        {
            std::lock_guard<std::mutex> l(lock_);
            for (size_t i = 0; i < dispatchers_.size(); ++i)
                if (dispatchers_[i].EventId == ev && (!d || dispatchers_[i].Dispatcher.p == d)) {
                    // The copy keeps the object alive past the erase. It is declared outside the
                    // locked block, so a last Release happens at the end of the function, after
                    // the wait and with lock_ free.
                    dropped = dispatchers_[i].Dispatcher;
                    dispatchers_.erase(dispatchers_.begin() + i);
                    break;
                }
        }
        // Must run with lock_ released: a delivery holds deliverLock_ while Current takes lock_,
        // so waiting here under lock_ would deadlock. For the same reason callers must not hold a
        // lock that a running Dispatch needs.
        WaitForRunningDelivery();
    }

    void Subscribe(const GUID& ev, IUnknown* r)
    {
        std::lock_guard<std::mutex> l(lock_);
        // Subscribing the same pair twice keeps one entry, so a receiver gets each block once and
        // a single Unsubscribe undoes any number of Subscribe calls.
        for (auto& s : subscribers_)
            if (s.EventId == ev && s.Receiver.p == r)
                return;
        subscribers_.push_back({ev, TRef<IUnknown>(r)});
    }

    void Unsubscribe(const GUID& ev, IUnknown* r)
    {
        TRef<IUnknown> dropped;
        {
            std::lock_guard<std::mutex> l(lock_);
            for (size_t i = 0; i < subscribers_.size(); ++i)
                if (subscribers_[i].EventId == ev && subscribers_[i].Receiver.p == r) {
                    dropped = subscribers_[i].Receiver;
                    subscribers_.erase(subscribers_.begin() + i);
                    break;
                }
        }
        WaitForRunningDelivery();
    }

    // Drops every registration; after it returns nothing reaches the library's objects.
    void Clear()
    {
        // The swapped-out entries are released when these locals go out of scope, after the wait,
        // so no receiver or dispatcher is released while lock_ is held or while another thread is
        // still delivering to it.
        std::vector<TSubscriber> subs;
        std::vector<TDispatcherEntry> disps;
        {
            std::lock_guard<std::mutex> l(lock_);
            subs.swap(subscribers_);
            disps.swap(dispatchers_);
        }
        WaitForRunningDelivery();
    }

    // Takes a snapshot of the receivers, then delivers to them one by one in subscription order.
    // lock_ is not held during Dispatch, so a dispatcher may subscribe or unregister from inside
    // it. A block without a subscriber or dispatcher is dropped, and a receiver added meanwhile
    // first sees the next block.
    void OnBlock(const GUID& ev, const uint8_t* data, uint32_t size) override
    {
        // Not counted here: a receiver is only touched while it is still subscribed.
        std::vector<IUnknown*> receivers;
        {
            std::lock_guard<std::mutex> l(lock_);
            for (auto& s : subscribers_)
                if (s.EventId == ev)
                    receivers.push_back(s.Receiver.p);
        }
        // With A and B in the snapshot, if A's delivery unsubscribes B, Current finds no entry for
        // B and skips it; the stale pointer is only compared, never dereferenced.
        for (IUnknown* r : receivers) {
            // The registrations are checked again under the delivery lock, and every reference taken
            // for the call is given back under it: once an unsubscribe or unregistration has returned,
            // nothing of this delivery reaches the receiver or the dispatcher any more.
            EnterCriticalSection(&deliverLock_);
            {
                // The inner braces end the lives of both references before LeaveCriticalSection.
                // If Dispatch unsubscribed its own receiver, the release here may be the last one.
                TRef<IUnknown> receiver;
                TRef<IznMessageDispatcher> d;
                if (Current(ev, r, receiver, d))
                    d.p->Dispatch(&ev, data, static_cast<int32_t>(size), receiver.p);
            }
            LeaveCriticalSection(&deliverLock_);
        }
    }

    // Once started, the endpoint holds this core as its sink while the core holds the endpoint.
    // Stop breaks that cycle; without it neither would be freed.
    std::shared_ptr<TPipeEndpoint> Endpoint = std::make_shared<TPipeEndpoint>();

private:
    struct TSubscriber {
        GUID EventId;
        TRef<IUnknown> Receiver;
    };
    struct TDispatcherEntry {
        GUID EventId;
        TRef<IznMessageDispatcher> Dispatcher;
    };

    // Looks up both registrations afresh and fills the two references; true only when the receiver
    // is still subscribed and a dispatcher exists for the event.
    bool Current(const GUID& ev, IUnknown* r, TRef<IUnknown>& receiver, TRef<IznMessageDispatcher>& d)
    {
        std::lock_guard<std::mutex> l(lock_);
        for (auto& s : subscribers_)
            if (s.EventId == ev && s.Receiver.p == r)
                receiver = s.Receiver;
        if (receiver.p)
            for (auto& e : dispatchers_)
                if (e.EventId == ev)
                    d = e.Dispatcher;
        return d.p != nullptr;
    }

    // From the delivery thread itself (an unsubscribe inside a delivery) this does not wait. At process
    // exit the delivery thread has been ended, maybe inside a delivery that holds the lock for good.
    void WaitForRunningDelivery()
    {
        if (zncomm::ProcessEnding())
            return;
        EnterCriticalSection(&deliverLock_);
        LeaveCriticalSection(&deliverLock_);
    }

    // Guards the two lists and is held only briefly. Lock order is deliverLock_ first, then lock_.
    std::mutex lock_;
    // Held across each Dispatch. A critical section can be entered again by its owner, which lets
    // an unsubscribe from inside a delivery pass; a std::mutex would not allow that.
    CRITICAL_SECTION deliverLock_;
    std::vector<TSubscriber> subscribers_;
    std::vector<TDispatcherEntry> dispatchers_;
};

// A heap object answering for IUnknown and Interface, freed with its last reference.
template <typename Interface> class TCounted : public Interface {
public:
    HRESULT __stdcall QueryInterface(REFIID iid, void** obj) override
    {
        if (!obj)
            return E_POINTER;
        if (iid == IID_IUnknown) {
            *obj = static_cast<IUnknown*>(this);
            this->AddRef();
            return S_OK;
        }
        *obj = nullptr;
        return E_NOINTERFACE;
    }
    ULONG __stdcall AddRef() override { return ++refs_; }
    ULONG __stdcall Release() override
    {
        // The result is kept in a local because refs_ no longer exists after the delete; the
        // atomic decrement lets exactly one caller see 0.
        ULONG n = --refs_;
        if (!n)
            delete this;
        return n;
    }

protected:
    // Virtual so that the delete in Release runs the derived destructor, which for a channel is
    // what stops its threads.
    virtual ~TCounted() = default;

private:
    // Starts at 1, the creator's reference, so a new object is handed out without a further
    // AddRef.
    std::atomic<ULONG> refs_{1};
};

class TCommChannel;

// Holds a reference on its channel, so the pipe stays open while either object is still held.
class TChannelState final : public TCounted<ICommChannelState> {
public:
    explicit TChannelState(TCommChannel* channel);
    ~TChannelState();
    HRESULT __stdcall Reserved3() override { return E_NOTIMPL; }
    HRESULT __stdcall Reserved4() override { return E_NOTIMPL; }
    HRESULT __stdcall Activate() override;

private:
    TCommChannel* channel_;
};

// Opening only creates the pipe; nothing is read until Activate is called through the state
// object. Dispatchers and receivers registered in between therefore miss no block.
class TCommChannel final : public TCounted<ICommChannel> {
public:
    TCommChannel()
        : core_(std::make_shared<TChannelCore>())
    {
    }
    ~TCommChannel()
    {
        // Stop comes first so that no new blocks are read, then Clear waits for a delivery still
        // running on another thread. When the last Release comes from inside a delivery neither
        // waits, and the endpoint's reference to the core covers the rest of it.
        core_->Endpoint->Stop();
        core_->Clear();
    }

    DWORD Create(const GUID& id, PSECURITY_DESCRIPTOR sd) { return core_->Endpoint->CreateServer(id, sd); }

    HRESULT Activate()
    {
        // Makes concurrent calls start the endpoint once. A failed Start leaves active_ false, so
        // the next call tries again.
        std::lock_guard<std::mutex> l(activateLock_);
        if (active_)
            return S_OK;
        DWORD err = core_->Endpoint->Start(core_);
        if (err)
            return HRESULT_FROM_WIN32(err);
        active_ = true;
        return S_OK;
    }

    HRESULT __stdcall GetState(ICommChannelState** state) override
    {
        return Guarded([&] {
            if (!state)
                return E_POINTER;
            *state = new TChannelState(this);
            return S_OK;
        });
    }
    HRESULT __stdcall RegisterDispatcher(const GUID* ev, IznMessageDispatcher* d) override
    {
        return Guarded([&] {
            if (!ev || !d)
                return E_POINTER;
            core_->RegisterDispatcher(*ev, d);
            return S_OK;
        });
    }
    HRESULT __stdcall Subscribe(const GUID* ev, IUnknown* r, int32_t) override
    {
        return Guarded([&] {
            if (!ev || !r)
                return E_POINTER;
            core_->Subscribe(*ev, r);
            return S_OK;
        });
    }
    HRESULT __stdcall UnregisterDispatcher(const GUID* ev, IznMessageDispatcher* d) override
    {
        return Guarded([&] {
            if (!ev)
                return E_POINTER;
            core_->UnregisterDispatcher(*ev, d);
            return S_OK;
        });
    }
    HRESULT __stdcall Unsubscribe(const GUID* ev, IUnknown* r) override
    {
        // A null or unknown receiver matches nothing and still returns S_OK, after waiting for a
        // running delivery.
        return Guarded([&] {
            if (!ev)
                return E_POINTER;
            core_->Unsubscribe(*ev, r);
            return S_OK;
        });
    }
    // Blocks until the peer has delivered the block and answered, while Post returns once it is
    // written.
    HRESULT __stdcall Send(const GUID* ev, const void* data, int32_t size) override
    {
        return Guarded([&] {
            // Negative sizes must be refused before the cast: -1 would become 4294967295 bytes.
            if (!ev || size < 0)
                return E_INVALIDARG;
            return core_->Endpoint->Call(*ev, data, static_cast<uint32_t>(size));
        });
    }
    HRESULT __stdcall Post(const GUID* ev, const void* data, int32_t size, int32_t) override
    {
        return Guarded([&] {
            if (!ev || size < 0)
                return E_INVALIDARG;
            return core_->Endpoint->Post(*ev, data, static_cast<uint32_t>(size));
        });
    }
    HRESULT __stdcall Reserved6() override { return E_NOTIMPL; }
    HRESULT __stdcall Reserved9() override { return E_NOTIMPL; }
    HRESULT __stdcall Reserved10() override { return E_NOTIMPL; }
    HRESULT __stdcall Reserved12() override { return E_NOTIMPL; }

private:
    std::shared_ptr<TChannelCore> core_;
    std::mutex activateLock_;
    bool active_ = false;
};

// Defined down here because these bodies call into TCommChannel, which must be a complete type by
// then.
TChannelState::TChannelState(TCommChannel* channel)
    : channel_(channel)
{
    channel_->AddRef();
}
TChannelState::~TChannelState()
{
    channel_->Release();
}
HRESULT __stdcall TChannelState::Activate()
{
    return Guarded([&] { return channel_->Activate(); });
}

// The one module object of the process; its notifiers hear when the library is freed.
class TCommModule final : public ICommModule {
public:
    HRESULT __stdcall QueryInterface(REFIID iid, void** obj) override
    {
        if (!obj)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IznModuleIntf || iid == IID_ICommModule) {
            *obj = static_cast<ICommModule*>(this);
            AddRef();
            return S_OK;
        }
        *obj = nullptr;
        return E_NOINTERFACE;
    }
    // Static object: it lives as long as the DLL.
    ULONG __stdcall AddRef() override { return 2; }
    ULONG __stdcall Release() override { return 1; }

    // Both pairs of methods work on the same list, so a notifier added through one can be removed
    // through the other.
    HRESULT __stdcall AddDestroyNotifier(IModuleDestroyNotifier* n) override { return Add(n); }
    HRESULT __stdcall RemoveDestroyNotifier(IModuleDestroyNotifier* n) override { return Remove(n); }
    HRESULT __stdcall RegisterDestroyNotifier(IModuleDestroyNotifier* n) override { return Add(n); }
    HRESULT __stdcall UnregisterDestroyNotifier(IModuleDestroyNotifier* n) override { return Remove(n); }
    HRESULT __stdcall Reserved7() override { return E_NOTIMPL; }

    HRESULT __stdcall OpenChannel(
        int32_t kind, const GUID* id, PSECURITY_DESCRIPTOR sd, ICommChannel** channel) override
    {
        return Guarded([&] {
            if (!id || !channel)
                return E_POINTER;
            *channel = nullptr;
            if (kind != kCommChannelKind)
                return E_INVALIDARG;
            auto* c = new TCommChannel;
            // On failure Release drops the only reference and destroys the channel, while *channel
            // stays null. Win32 error 5, for example, comes back as 0x80070005.
            if (DWORD err = c->Create(*id, sd)) {
                c->Release();
                return HRESULT_FROM_WIN32(err);
            }
            *channel = c;
            return S_OK;
        });
    }
    // Runs inside the loader's process-attach call of the library: nothing to do, nothing to wait for.
    HRESULT __stdcall Configure(int32_t, int32_t) override { return S_OK; }

    // The DLL is being freed while notifiers are still registered: tell them, outside our own lock.
    void NotifyDestroyed()
    {
        std::vector<IModuleDestroyNotifier*> list;
        {
            std::lock_guard<std::mutex> l(lock_);
            list.swap(notifiers_);
        }
        // The list was already emptied, so a notifier that unregisters itself from ModuleDestroyed
        // finds no entry and is not released twice.
        for (auto* n : list) {
            n->ModuleDestroyed(0, 0);
            n->Release();
        }
    }

private:
    // The list owns one reference per notifier; adding the same one again succeeds without taking
    // another.
    HRESULT Add(IModuleDestroyNotifier* n)
    {
        return Guarded([&] {
            if (!n)
                return E_POINTER;
            std::lock_guard<std::mutex> l(lock_);
            for (auto* e : notifiers_)
                if (e == n)
                    return S_OK;
            n->AddRef();
            notifiers_.push_back(n);
            return S_OK;
        });
    }
    HRESULT Remove(IModuleDestroyNotifier* n)
    {
        IModuleDestroyNotifier* found = nullptr;
        {
            std::lock_guard<std::mutex> l(lock_);
            for (size_t i = 0; i < notifiers_.size(); ++i)
                if (notifiers_[i] == n) {
                    found = n;
                    notifiers_.erase(notifiers_.begin() + i);
                    break;
                }
        }
        // Released outside lock_, since a last Release runs the notifier's own code, which may
        // call back into this module.
        if (found)
            found->Release();
        return S_OK;
    }

    std::mutex lock_;
    std::vector<IModuleDestroyNotifier*> notifiers_;
};

TCommModule g_module;

} // namespace

// Hands out the static module without AddRef, as its counts are constant; a null intf is ignored.
extern "C" void __stdcall GetModuleIntf(IUnknown** intf)
{
    if (!intf)
        return;
    *intf = static_cast<ICommModule*>(&g_module);
}

// At detach, reserved is null for FreeLibrary and non-null when the process ends. The notifiers
// run under the loader lock, so ModuleDestroyed must not wait for a thread to start or exit.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(instance);
    // Only a real FreeLibrary: at process exit the notifiers' code may already be gone.
    if (reason == DLL_PROCESS_DETACH && !reserved)
        g_module.NotifyDestroyed();
    return TRUE;
}
