// The communication library's interfaces as the library calls them, and the dispatcher the library
// hands to a channel. Shared by the library and znComm.dll. Every slot is safecall.
#pragma once

#include "runtime/znModuleIntf.h"

// {AB28831F-9714-4531-B7C5-7A1475CEA388}
constexpr GUID IID_ICommModule
    = {0xAB28831F, 0x9714, 0x4531, {0xB7, 0xC5, 0x7A, 0x14, 0x75, 0xCE, 0xA3, 0x88}};
// {861AC219-A9FD-4A95-AC87-A4062FED854D}
constexpr GUID IID_IznMessageDispatcher
    = {0x861AC219, 0xA9FD, 0x4A95, {0xAC, 0x87, 0xA4, 0x06, 0x2F, 0xED, 0x85, 0x4D}};

// The only channel kind the library opens.
constexpr int32_t kCommChannelKind = 3;

// Implemented by the library: called by the channel for each block that arrives, once per receiver
// subscribed to the event id. Data is the block the peer sent, Size bytes long.
struct IznMessageDispatcher : IUnknown {
    virtual HRESULT __stdcall Dispatch(const GUID* EventId, const void* Data, int32_t Size,
        IUnknown* Receiver)
        = 0; // 3
};

// Returned by ICommChannel::GetState; Activate starts delivering and accepting the peer.
struct ICommChannelState : IUnknown {
    virtual HRESULT __stdcall Reserved3() = 0; // 3
    virtual HRESULT __stdcall Reserved4() = 0; // 4
    virtual HRESULT __stdcall Activate() = 0; // 5
};

struct ICommChannel : IUnknown {
    virtual HRESULT __stdcall GetState(ICommChannelState** State) = 0; // 3
    virtual HRESULT __stdcall RegisterDispatcher(const GUID* EventId, IznMessageDispatcher* Dispatcher)
        = 0; // 4
    virtual HRESULT __stdcall Subscribe(const GUID* EventId, IUnknown* Receiver, int32_t Flag) = 0; // 5
    virtual HRESULT __stdcall Reserved6() = 0; // 6
    virtual HRESULT __stdcall UnregisterDispatcher(const GUID* EventId, IznMessageDispatcher* Dispatcher)
        = 0; // 7
    virtual HRESULT __stdcall Unsubscribe(const GUID* EventId, IUnknown* Receiver) = 0; // 8
    virtual HRESULT __stdcall Reserved9() = 0; // 9
    virtual HRESULT __stdcall Reserved10() = 0; // 10
    // Returns once the peer has handled the block; fails when the peer has not answered within the
    // channel's bound, and the peer then counts as gone.
    virtual HRESULT __stdcall Send(const GUID* EventId, const void* Data, int32_t Size) = 0; // 11
    virtual HRESULT __stdcall Reserved12() = 0; // 12
    // Returns once the block is on its way; the peer handles it later.
    virtual HRESULT __stdcall Post(const GUID* EventId, const void* Data, int32_t Size, int32_t Reserved)
        = 0; // 13
};

struct ICommModule : IznModuleIntf {
    virtual HRESULT __stdcall Reserved7() = 0; // 7
    virtual HRESULT __stdcall OpenChannel(int32_t Kind, const GUID* ChannelId, PSECURITY_DESCRIPTOR Security,
        ICommChannel** Channel)
        = 0; // 8
    // Called once while the library loads, before any channel is opened.
    virtual HRESULT __stdcall Configure(int32_t Value1, int32_t Value2) = 0; // 9
};
