// The module interface every companion library of the host product hands out through its
// "GetModuleIntf" export, and the notifier through which a module announces that it goes away.
// Shared by the library and the companion libraries this project builds.
#pragma once

#include <unknwn.h>
#include <windows.h>

#include <cstdint>

#ifndef WIRETAP_REGISTER
#define WIRETAP_REGISTER __attribute__((regparm(3), stdcall))
#endif

// {6D26EF70-10E3-4321-8FEA-CB63B923685C}
constexpr GUID IID_IModuleDestroyNotifier
    = {0x6D26EF70, 0x10E3, 0x4321, {0x8F, 0xEA, 0xCB, 0x63, 0xB9, 0x23, 0x68, 0x5C}};
// {C6736F7A-FD53-4EE5-9899-478623853C6C}
constexpr GUID IID_IznModuleIntf
    = {0xC6736F7A, 0xFD53, 0x4EE5, {0x98, 0x99, 0x47, 0x86, 0x23, 0x85, 0x3C, 0x6C}};

// Safecall: the module calls it while it goes away; the two arguments carry nothing the library reads.
struct IModuleDestroyNotifier : IUnknown {
    virtual HRESULT __stdcall ModuleDestroyed(int32_t Reserved1, int32_t Reserved2) = 0; // 3
};

// Safecall. Modules are reached with two registration pairs: the module-specific interfaces use
// slots 3/4, the binding of every companion module uses 5/6. Both pairs keep the same list, so a
// notifier registered through one pair can be removed through the other.
struct IznModuleIntf : IUnknown {
    virtual HRESULT __stdcall AddDestroyNotifier(IModuleDestroyNotifier* Notifier) = 0; // 3
    virtual HRESULT __stdcall RemoveDestroyNotifier(IModuleDestroyNotifier* Notifier) = 0; // 4
    virtual HRESULT __stdcall RegisterDestroyNotifier(IModuleDestroyNotifier* Notifier) = 0; // 5
    virtual HRESULT __stdcall UnregisterDestroyNotifier(IModuleDestroyNotifier* Notifier) = 0; // 6
};

// Signature of the "GetModuleIntf" export (stdcall, one out parameter).
using TGetModuleIntfProc = void(__stdcall*)(IUnknown** Intf);
