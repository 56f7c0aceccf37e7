// The library's end of the host message channel: the event source through which the library sends
// typed messages to the host.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "runtime/znCommIntf.h"

#define WIRETAP_REGISTER __attribute__((regparm(3), stdcall))

// {CDE309F3-1779-4A99-872E-B4A6CE80EE7A}
constexpr GUID IID_IEventSource
    = {0xCDE309F3, 0x1779, 0x4A99, {0x87, 0x2E, 0xB4, 0xA6, 0xCE, 0x80, 0xEE, 0x7A}};

// Register convention after IUnknown: interface pointer in EAX, MsgId in EDX, Data in ECX, Size on the
// stack. Both are procedures: an extension may install a source of its own, so a caller learns nothing
// from what a send leaves in EAX. The library's own source never raises.
struct IEventSource : IUnknown {
    virtual void WIRETAP_REGISTER SendEvent(int32_t MsgId, const void* Data, int32_t Size) = 0; // 3
    virtual void WIRETAP_REGISTER SendEventEx(int32_t MsgId, const void* Data, int32_t Size) = 0; // 4
};

// Messages the library sends to the host.
constexpr int32_t kMsgExtensionUnloaded = 1006;
constexpr int32_t kMsgGetProcAddress = 1009;

// Messages the host sends to the library.
constexpr int32_t kMsgInstallMsvcHooks = 1005;
constexpr int32_t kMsgPublishCountersOn = 1010;
constexpr int32_t kMsgPublishCountersOff = 1011;

// {1FB793F2-6C93-4760-A8CD-C6B7DD09C9A1}
constexpr GUID IID_IDestroyCommunicationNotifier
    = {0x1FB793F2, 0x6C93, 0x4760, {0xA8, 0xCD, 0xC6, 0xB7, 0xDD, 0x09, 0xC9, 0xA1}};
// {E85E488E-AC54-436C-AA29-82E1C780DA51}
constexpr GUID IID_IChannelDataReceiver
    = {0xE85E488E, 0xAC54, 0x436C, {0xAA, 0x29, 0x82, 0xE1, 0xC7, 0x80, 0xDA, 0x51}};
// {E307D81E-2852-44C9-9E28-193D31AE9A9D}
constexpr GUID IID_IChannelControlReceiver
    = {0xE307D81E, 0x2852, 0x44C9, {0x9E, 0x28, 0x19, 0x3D, 0x31, 0xAE, 0x9A, 0x9D}};

// The library's receivers, all with the register convention; none raises.
struct IDestroyCommunicationNotifier : IUnknown {
    virtual void WIRETAP_REGISTER DestroyCommunication() = 0; // 3
};
struct IChannelDataReceiver : IUnknown {
    virtual void WIRETAP_REGISTER ReceiveMessage(int32_t MsgId, const void* Data, int32_t Size) = 0; // 3
};
struct IChannelControlReceiver : IUnknown {
    virtual void WIRETAP_REGISTER OnControlReply() = 0; // 3: code 1002
    virtual void WIRETAP_REGISTER OnControlRequest() = 0; // 4: code 1001
};

// Opens the channel and routes what arrives on it to the receivers. Reference-counted; the channel
// holds it as dispatcher and the communication module as destroy notifier.
class TResultsMessageHandler final : public IznMessageDispatcher, public IModuleDestroyNotifier {
public:
    // Opens the channel {64CD4B9F-...} with Data1 = channelId (kind 3, the shared security descriptor),
    // registers the handler as dispatcher of the control, then the data event id, and as the module's
    // destroy notifier. module nil: the communication library's module. Raises on a failing operation.
    // The result carries one reference.
    static TResultsMessageHandler* Create(int32_t channelId, ICommModule* module = nullptr);

    // Activation, between the debug strings that tell the host to ignore exceptions meanwhile.
    void ActivateChannel();
    // Each sends nothing and returns false without a channel; a failing send also returns false and
    // never raises (senders are target threads).
    bool SendMessage(int32_t msgId, const void* data, int32_t size); // Send: the host handled it
    bool SendMessageEx(int32_t msgId, const void* data, int32_t size); // Post
    bool SendControlCode(); // 1002
    void SubscribeControl(IUnknown* receiver, bool flag);
    void SubscribeData(IUnknown* receiver, bool flag);
    void UnsubscribeControl(IUnknown* receiver);
    void UnsubscribeData(IUnknown* receiver);
    void SetDestroyNotifier(IDestroyCommunicationNotifier* notifier);
    // Stops routing and drops the channel, then unregisters from the module; raises the first failure
    // after trying every step.
    void Disconnect();
    bool HasChannel();

    HRESULT __stdcall QueryInterface(REFIID iid, void** obj) override;
    ULONG __stdcall AddRef() override;
    ULONG __stdcall Release() override;
    HRESULT __stdcall Dispatch(
        const GUID* eventId, const void* data, int32_t size, IUnknown* receiver) override;
    HRESULT __stdcall ModuleDestroyed(int32_t, int32_t) override;

private:
    TResultsMessageHandler() = default;
    ~TResultsMessageHandler();
    ICommChannel* Channel(); // counted, or nil
    bool SendBlock(bool post, const GUID& eventId, int32_t msgId, const void* data, int32_t size);

    std::atomic<ULONG> refs_{1};
    std::mutex lock_; // guards the two pointers below, never held across a call
    ICommChannel* channel_ = nullptr;
    IDestroyCommunicationNotifier* destroyNotifier_ = nullptr;
    ICommModule* module_ = nullptr;
};

// Unit initialization at load: loads the communication library and calls its module operation 9 with
// (0, -1). Raises when the library cannot be found or gave no module interface.
void InitCommunicationUnit();
