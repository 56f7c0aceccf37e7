// The library's end of the host message channel: receives the host's control codes and data messages
// and is the event source through which the library sends its own.
#pragma once

#include "runtime/TarrowCommunicationUnit.h"

#include <functional>

class TInjectDLLNotifier : public IDestroyCommunicationNotifier,
                           public IEventSource,
                           public IChannelDataReceiver,
                           public IChannelControlReceiver {
public:
    using TCallback = std::function<void()>;

    // Opens the channel (TResultsMessageHandler), subscribes as control, then data receiver, becomes
    // the handler's destroy notifier and activates the channel. Raises when the channel cannot be
    // opened or activated. The object starts with one reference, the caller's.
    TInjectDLLNotifier(TCallback callback, int32_t channelId, ICommModule* module = nullptr);

    // Unsubscribes, disconnects and drops the handler; later sends send nothing. Unload uses it.
    void Close();

    // Typed data messages from the host; the result tells whether the message was taken.
    virtual bool HandleMessage(int32_t msgId, const void* data, int32_t size);

    HRESULT __stdcall QueryInterface(REFIID iid, void** obj) override;
    ULONG __stdcall AddRef() override;
    ULONG __stdcall Release() override;
    void WIRETAP_REGISTER DestroyCommunication() override;
    void WIRETAP_REGISTER SendEvent(int32_t msgId, const void* data, int32_t size) override;
    void WIRETAP_REGISTER SendEventEx(int32_t msgId, const void* data, int32_t size) override;
    void WIRETAP_REGISTER ReceiveMessage(int32_t msgId, const void* data, int32_t size) override;
    void WIRETAP_REGISTER OnControlReply() override;
    void WIRETAP_REGISTER OnControlRequest() override;

protected:
    // For a descendant that handles messages of its own: the channel starts delivering at activation,
    // so the descendant opens it with Connect once it is fully built, or the first messages would reach
    // this class's HandleMessage (and the descendant's state before it exists).
    struct TConnectLater { };
    TInjectDLLNotifier(TCallback callback, TConnectLater);
    void Connect(int32_t channelId, ICommModule* module);
    virtual ~TInjectDLLNotifier();

private:
    TResultsMessageHandler* Handler(); // counted, or nil
    bool Send(bool post, int32_t msgId, const void* data, int32_t size);

    TCallback callback_;
    std::mutex lock_; // guards handler_, never held across a call
    TResultsMessageHandler* handler_ = nullptr;
    std::atomic<ULONG> refs_{1};
};
