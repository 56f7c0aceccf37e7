// The library's end of the host message channel: the event source through which the library sends
// typed messages to the host.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <cstdint>

#define WIRETAP_REGISTER __attribute__((regparm(3), stdcall))

// {CDE309F3-1779-4A99-872E-B4A6CE80EE7A}
constexpr GUID IID_IEventSource = {0xCDE309F3, 0x1779, 0x4A99, {0x87, 0x2E, 0xB4, 0xA6, 0xCE, 0x80, 0xEE, 0x7A}};

// Register convention after IUnknown: interface pointer in EAX, MsgId in EDX, Data in ECX, Size on the
// stack. The result tells the sender whether a host took the message; a send never raises.
struct IEventSource : IUnknown {
    virtual bool WIRETAP_REGISTER SendEvent(int32_t MsgId, const void* Data, int32_t Size) = 0;   // 3
    virtual bool WIRETAP_REGISTER SendEventEx(int32_t MsgId, const void* Data, int32_t Size) = 0; // 4
};

// Messages the library sends to the host.
constexpr int32_t kMsgExtensionUnloaded = 1006;
constexpr int32_t kMsgGetProcAddress = 1009;
