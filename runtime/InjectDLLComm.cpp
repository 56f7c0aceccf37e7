#include "runtime/InjectDLLComm.h"

TInjectDLLNotifier::TInjectDLLNotifier(TCallback callback, int32_t channelId, ICommModule* module)
    : callback_(std::move(callback))
{
    Connect(channelId, module);
}

TInjectDLLNotifier::TInjectDLLNotifier(TCallback callback, TConnectLater)
    : callback_(std::move(callback))
{
}

void TInjectDLLNotifier::Connect(int32_t channelId, ICommModule* module)
{
    TResultsMessageHandler* handler = TResultsMessageHandler::Create(channelId, module);
    {
        std::lock_guard<std::mutex> l(lock_);
        handler_ = handler;
    }
    try {
        handler->SubscribeControl(static_cast<IChannelControlReceiver*>(this), false);
        handler->SubscribeData(static_cast<IChannelDataReceiver*>(this), false);
        handler->SetDestroyNotifier(this);
        handler->ActivateChannel();
    } catch (...) {
        try {
            DestroyCommunication();
        } catch (...) {
        }
        throw;
    }
}

TInjectDLLNotifier::~TInjectDLLNotifier()
{
    DestroyCommunication();
}

TResultsMessageHandler* TInjectDLLNotifier::Handler()
{
    std::lock_guard<std::mutex> l(lock_);
    if (handler_)
        handler_->AddRef();
    return handler_;
}

void TInjectDLLNotifier::Close()
{
    DestroyCommunication();
}

bool TInjectDLLNotifier::HandleMessage(int32_t, const void*, int32_t)
{
    return false;
}

HRESULT __stdcall TInjectDLLNotifier::QueryInterface(REFIID iid, void** obj)
{
    if (!obj)
        return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDestroyCommunicationNotifier)
        *obj = static_cast<IDestroyCommunicationNotifier*>(this);
    else if (iid == IID_IEventSource)
        *obj = static_cast<IEventSource*>(this);
    else if (iid == IID_IChannelDataReceiver)
        *obj = static_cast<IChannelDataReceiver*>(this);
    else if (iid == IID_IChannelControlReceiver)
        *obj = static_cast<IChannelControlReceiver*>(this);
    else {
        *obj = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG __stdcall TInjectDLLNotifier::AddRef()
{
    return ++refs_;
}

ULONG __stdcall TInjectDLLNotifier::Release()
{
    ULONG n = --refs_;
    if (n == 0)
        delete this;
    return n;
}

// Also the module-destroyed path, the unload and the destructor. Each step runs although an earlier
// one failed: the handler is dropped in every case.
void WIRETAP_REGISTER TInjectDLLNotifier::DestroyCommunication()
{
    TResultsMessageHandler* handler;
    {
        std::lock_guard<std::mutex> l(lock_);
        handler = handler_;
        handler_ = nullptr;
    }
    if (!handler)
        return;
    auto step = [](auto&& f) {
        try {
            f();
        } catch (...) {
        }
    };
    step([&] { handler->UnsubscribeControl(static_cast<IChannelControlReceiver*>(this)); });
    step([&] { handler->UnsubscribeData(static_cast<IChannelDataReceiver*>(this)); });
    step([&] { handler->SetDestroyNotifier(nullptr); });
    step([&] { handler->Disconnect(); });
    handler->Release();
}

bool TInjectDLLNotifier::Send(bool post, int32_t msgId, const void* data, int32_t size)
{
    TResultsMessageHandler* handler = Handler();
    if (!handler)
        return false;
    bool sent = post ? handler->SendMessageEx(msgId, data, size) : handler->SendMessage(msgId, data, size);
    handler->Release();
    return sent;
}

void WIRETAP_REGISTER TInjectDLLNotifier::SendEvent(int32_t msgId, const void* data, int32_t size)
{
    Send(false, msgId, data, size);
}

void WIRETAP_REGISTER TInjectDLLNotifier::SendEventEx(int32_t msgId, const void* data, int32_t size)
{
    Send(true, msgId, data, size);
}

void WIRETAP_REGISTER TInjectDLLNotifier::ReceiveMessage(int32_t msgId, const void* data, int32_t size)
{
    try {
        HandleMessage(msgId, data, size);
    } catch (...) {
    }
}

void WIRETAP_REGISTER TInjectDLLNotifier::OnControlReply()
{
}

// A dump that raises gets no answer.
void WIRETAP_REGISTER TInjectDLLNotifier::OnControlRequest()
{
    if (!callback_)
        return;
    try {
        callback_();
    } catch (...) {
        return;
    }
    if (TResultsMessageHandler* handler = Handler()) {
        handler->SendControlCode();
        handler->Release();
    }
}
