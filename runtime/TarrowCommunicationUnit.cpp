/*
 * Wraps one communication channel in a reference-counted handler that sends blocks and passes
 * arriving ones to receivers. Create opens the channel and registers the handler for both event
 * ids and for the module's destroy notice; Disconnect undoes this. A data block is a 4-byte
 * message id followed by its payload, put together in SendBlock and taken apart in Dispatch.
 * Senders and subscribers work on their own counted reference from Channel(), so a Disconnect on
 * another thread cannot free the channel during their call.
 */
#include "runtime/TarrowCommunicationUnit.h"

#include "runtime/Errors.h"
#include "runtime/EvConst.h"
#include "runtime/SecurityUtils.h"
#include "runtime/znComm_EXP.h"
#include "runtime/znModuleIntf_EXP.h"

#include <cstring>
#include <exception>
#include <vector>

namespace {

// The pointer is cleared before Release, so code that runs during the release cannot find the old
// object through it.
template <typename T> void ReleaseAndClear(T*& p)
{
    if (T* old = p) {
        p = nullptr;
        old->Release();
    }
}

// Runs every step and raises the first failure afterwards.
class TFirstFailure {
public:
    template <typename F> void Step(F&& f)
    {
        try {
            f();
        } catch (...) {
            // Later failures are dropped; the steps after a failed one still run because nothing
            // leaves this function.
            if (!failure_)
                failure_ = std::current_exception();
        }
    }
    void Raise()
    {
        if (failure_)
            std::rethrow_exception(failure_);
    }

private:
    std::exception_ptr failure_;
};

// Callers own the returned reference: Create keeps it until the destructor, InitCommunicationUnit
// releases it.
ICommModule* RequireCommModule()
{
    ICommModule* module = GetCommIntf();
    if (!module)
        throw Exception("znComm.dll provides no module interface");
    return module;
}

} // namespace

TResultsMessageHandler* TResultsMessageHandler::Create(int32_t channelId, ICommModule* module)
{
    auto* h = new TResultsMessageHandler;
    try {
        // The destructor releases module_ in either case, so a module passed in needs a reference
        // of its own.
        if (module)
            module->AddRef();
        else
            module = RequireCommModule();
        h->module_ = module;
        GUID id = MakeChannelGuid(channelId);
        ICommChannel* channel = nullptr;
        CheckSafecall(module->OpenChannel(kCommChannelKind, &id, GetSecurityDescriptor(), &channel));
        if (!channel)
            throw Exception("The communication library opened no channel");
        // Stored before the registrations, so that Disconnect in the handler below can find the
        // channel and undo them.
        h->channel_ = channel;
        CheckSafecall(channel->RegisterDispatcher(&ControlEventId, h));
        CheckSafecall(channel->RegisterDispatcher(&DataEventId, h));
        CheckSafecall(module->AddDestroyNotifier(h));
    } catch (...) {
        // Disconnect also tries to undo registrations that were never made. What it raises is
        // swallowed, so the caller gets the error that stopped Create. Release then gives up the
        // creator's reference.
        try {
            h->Disconnect();
        } catch (...) {
        }
        h->Release();
        throw;
    }
    return h;
}

// Only drops references; unregistering from the channel and the module is the work of Disconnect.
TResultsMessageHandler::~TResultsMessageHandler()
{
    ReleaseAndClear(channel_);
    ReleaseAndClear(destroyNotifier_);
    ReleaseAndClear(module_);
}

ICommChannel* TResultsMessageHandler::Channel()
{
    // Reading the pointer and counting it form one step under the lock. Otherwise Disconnect could
    // release the last reference in between.
    std::lock_guard<std::mutex> l(lock_);
    if (channel_)
        channel_->AddRef();
    return channel_;
}

// The answer is a snapshot, since another thread may disconnect right after it; to use the
// channel, take a reference with Channel().
bool TResultsMessageHandler::HasChannel()
{
    std::lock_guard<std::mutex> l(lock_);
    return channel_ != nullptr;
}

void TResultsMessageHandler::ActivateChannel()
{
    ICommChannel* channel = Channel();
    if (!channel)
        return;
    OutputDebugStringA("TARROW_INTERNAL_DISABLE_EXCEPTION");
    ICommChannelState* state = nullptr;
    TFirstFailure result;
    // A failure is held back until the state object and the channel are released and the enabling
    // string is out. Raised at once, it would leave the host ignoring exceptions.
    result.Step([&] {
        CheckSafecall(channel->GetState(&state));
        if (!state)
            throw Exception("The communication channel gave no state object");
        CheckSafecall(state->Activate());
    });
    if (state)
        state->Release();
    channel->Release();
    OutputDebugStringA("TARROW_INTERNAL_ENABLE_EXCEPTION");
    result.Raise();
}

bool TResultsMessageHandler::SendBlock(
    bool post, const GUID& eventId, int32_t msgId, const void* data, int32_t size)
{
    ICommChannel* channel = Channel();
    if (!channel)
        return false;
    bool sent = false;
    try {
        // Null data is accepted only with size 0. The exception stays inside this function and
        // becomes a false result.
        if (size < 0 || (size > 0 && !data))
            throw Exception("Invalid message block");
        // With msgId 1009 and 8 bytes of data the block is 12 bytes long: the id in bytes 0 to 3,
        // the data in 4 to 11. With size 0 only the id is sent.
        std::vector<uint8_t> block(static_cast<size_t>(size) + 4);
        memcpy(block.data(), &msgId, 4);
        if (size)
            memcpy(block.data() + 4, data, static_cast<size_t>(size));
        HRESULT hr = post ? channel->Post(&eventId, block.data(), size + 4, 0)
                          : channel->Send(&eventId, block.data(), size + 4);
        sent = SUCCEEDED(hr);
    } catch (...) {
    }
    channel->Release();
    return sent;
}

bool TResultsMessageHandler::SendMessage(int32_t msgId, const void* data, int32_t size)
{
    return SendBlock(false, DataEventId, msgId, data, size);
}

bool TResultsMessageHandler::SendMessageEx(int32_t msgId, const void* data, int32_t size)
{
    return SendBlock(true, DataEventId, msgId, data, size);
}

// The control block is the bare 4-byte code without a payload, so it does not go through
// SendBlock.
bool TResultsMessageHandler::SendControlCode()
{
    ICommChannel* channel = Channel();
    if (!channel)
        return false;
    int32_t code = kCtlDumpDone;
    bool sent = SUCCEEDED(channel->Post(&ControlEventId, &code, 4, 0));
    channel->Release();
    return sent;
}

void TResultsMessageHandler::SubscribeControl(IUnknown* receiver, bool flag)
{
    if (ICommChannel* channel = Channel()) {
        // A true flag is passed as -1, all bits set. The result is checked only after the channel
        // is released, because CheckSafecall may raise; the other subscription methods keep the
        // same order.
        HRESULT hr = channel->Subscribe(&ControlEventId, receiver, flag ? -1 : 0);
        channel->Release();
        CheckSafecall(hr);
    }
}

void TResultsMessageHandler::SubscribeData(IUnknown* receiver, bool flag)
{
    if (ICommChannel* channel = Channel()) {
        HRESULT hr = channel->Subscribe(&DataEventId, receiver, flag ? -1 : 0);
        channel->Release();
        CheckSafecall(hr);
    }
}

void TResultsMessageHandler::UnsubscribeControl(IUnknown* receiver)
{
    if (ICommChannel* channel = Channel()) {
        HRESULT hr = channel->Unsubscribe(&ControlEventId, receiver);
        channel->Release();
        CheckSafecall(hr);
    }
}

void TResultsMessageHandler::UnsubscribeData(IUnknown* receiver)
{
    if (ICommChannel* channel = Channel()) {
        HRESULT hr = channel->Unsubscribe(&DataEventId, receiver);
        channel->Release();
        CheckSafecall(hr);
    }
}

// The new notifier is counted before it becomes visible, and the old one is released outside the
// lock, because its Release may run code that calls back into this handler and the mutex is not
// recursive. Null just clears the notifier.
void TResultsMessageHandler::SetDestroyNotifier(IDestroyCommunicationNotifier* notifier)
{
    if (notifier)
        notifier->AddRef();
    IDestroyCommunicationNotifier* old;
    {
        std::lock_guard<std::mutex> l(lock_);
        old = destroyNotifier_;
        destroyNotifier_ = notifier;
    }
    if (old)
        old->Release();
}

// Taking the pointer under the lock hands the channel's reference to one caller, so a second call
// skips the channel part. It still asks the module to remove the notifier, since module_ stays set
// until the destructor.
void TResultsMessageHandler::Disconnect()
{
    ICommChannel* channel;
    {
        std::lock_guard<std::mutex> l(lock_);
        channel = channel_;
        channel_ = nullptr;
    }
    TFirstFailure result;
    if (channel) {
        result.Step([&] { CheckSafecall(channel->UnregisterDispatcher(&ControlEventId, this)); });
        result.Step([&] { CheckSafecall(channel->UnregisterDispatcher(&DataEventId, this)); });
        channel->Release();
    }
    if (module_)
        result.Step([&] { CheckSafecall(module_->RemoveDestroyNotifier(this)); });
    result.Raise();
}

HRESULT __stdcall TResultsMessageHandler::QueryInterface(REFIID iid, void** obj)
{
    if (!obj)
        return E_POINTER;
    // Both bases derive from IUnknown. Answering IUnknown through the dispatcher base each time
    // keeps the object's identity the same for every query.
    if (iid == IID_IUnknown || iid == IID_IznMessageDispatcher)
        *obj = static_cast<IznMessageDispatcher*>(this);
    else if (iid == IID_IModuleDestroyNotifier)
        *obj = static_cast<IModuleDestroyNotifier*>(this);
    else {
        *obj = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG __stdcall TResultsMessageHandler::AddRef()
{
    return ++refs_;
}

ULONG __stdcall TResultsMessageHandler::Release()
{
    // The count is kept in a local because refs_ no longer exists after the delete.
    ULONG n = --refs_;
    if (n == 0)
        delete this;
    return n;
}

// A block shorter than its leading Int32 comes from outside and is dropped.
HRESULT __stdcall TResultsMessageHandler::Dispatch(
    const GUID* eventId, const void* data, int32_t size, IUnknown* receiver)
{
    try {
        if (!eventId || !receiver || !data || size < 4)
            return S_OK;
        int32_t first;
        memcpy(&first, data, 4);
        // Any event id other than the control one is handled as data. Control codes other than the
        // two below are ignored.
        if (*eventId == ControlEventId) {
            IChannelControlReceiver* r = nullptr;
            if (SUCCEEDED(receiver->QueryInterface(IID_IChannelControlReceiver, reinterpret_cast<void**>(&r)))
                && r) {
                if (first == kCtlDumpRequest)
                    r->OnControlRequest();
                else if (first == kCtlDumpDone)
                    r->OnControlReply();
                r->Release();
            }
        } else {
            IChannelDataReceiver* r = nullptr;
            if (SUCCEEDED(receiver->QueryInterface(IID_IChannelDataReceiver, reinterpret_cast<void**>(&r)))
                && r) {
                // A 12-byte block gives the receiver 8 bytes of payload; a 4-byte block gives it
                // size 0.
                r->ReceiveMessage(first, static_cast<const uint8_t*>(data) + 4, size - 4);
                r->Release();
            }
        }
        return S_OK;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT __stdcall TResultsMessageHandler::ModuleDestroyed(int32_t, int32_t)
{
    // The notifier drops its reference to this handler on the way; the handler still finishes.
    AddRef();
    HRESULT hr = S_OK;
    try {
        IDestroyCommunicationNotifier* notifier;
        {
            // The extra reference keeps the notifier alive through the call even if
            // SetDestroyNotifier replaces it meanwhile.
            std::lock_guard<std::mutex> l(lock_);
            notifier = destroyNotifier_;
            if (notifier)
                notifier->AddRef();
        }
        if (notifier) {
            notifier->DestroyCommunication();
            notifier->Release();
        }
        Disconnect();
    } catch (...) {
        hr = E_UNEXPECTED;
    }
    Release();
    return hr;
}

void InitCommunicationUnit()
{
    ICommModule* module = RequireCommModule();
    HRESULT hr = module->Configure(0, -1);
    // Released before the check, so a failing Configure does not leak the module reference.
    module->Release();
    CheckSafecall(hr);
}
