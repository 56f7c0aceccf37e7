// The crash-dump library's interface as the library calls it, and the record it is initialised with.
// Shared by the library and znDump.dll. Every slot is safecall.
#pragma once

#include "runtime/znModuleIntf.h"

#include <cstddef>

// {12D621E1-E639-44BF-B823-3526BBD6D7A9}
constexpr GUID IID_IDumpLibrary
    = {0x12D621E1, 0xE639, 0x44BF, {0xB8, 0x23, 0x35, 0x26, 0xBB, 0xD6, 0xD7, 0xA9}};

#pragma pack(push, 1)
struct ZNDUMP_INIT_INFO {
    const wchar_t* ProductName;
    const wchar_t* CompanyName;
    const wchar_t* VersionText;
    const wchar_t* WebHost;
    const wchar_t* BugReportPath;
    const wchar_t* LogFolder;
    const wchar_t* DbgHelpPath;
    int32_t Options;
};
#pragma pack(pop)
static_assert(offsetof(ZNDUMP_INIT_INFO, ProductName) == 0);
static_assert(offsetof(ZNDUMP_INIT_INFO, CompanyName) == 4);
static_assert(offsetof(ZNDUMP_INIT_INFO, VersionText) == 8);
static_assert(offsetof(ZNDUMP_INIT_INFO, WebHost) == 12);
static_assert(offsetof(ZNDUMP_INIT_INFO, BugReportPath) == 16);
static_assert(offsetof(ZNDUMP_INIT_INFO, LogFolder) == 20);
static_assert(offsetof(ZNDUMP_INIT_INFO, DbgHelpPath) == 24);
static_assert(offsetof(ZNDUMP_INIT_INFO, Options) == 28);
static_assert(sizeof(ZNDUMP_INIT_INFO) == 32);

// Derived from the module interface; the slots the library does not call are declared so the used
// ones (7, 13, 18) keep their places.
struct IDumpLibrary : IznModuleIntf {
    virtual HRESULT __stdcall Initialize(const ZNDUMP_INIT_INFO* Info) = 0; // 7
    virtual HRESULT __stdcall Reserved8() = 0; // 8
    virtual HRESULT __stdcall Reserved9() = 0; // 9
    virtual HRESULT __stdcall Reserved10() = 0; // 10
    virtual HRESULT __stdcall Reserved11() = 0; // 11
    virtual HRESULT __stdcall Reserved12() = 0; // 12
    virtual HRESULT __stdcall AddModule(const wchar_t* FileName) = 0; // 13
    virtual HRESULT __stdcall Reserved14() = 0; // 14
    virtual HRESULT __stdcall Reserved15() = 0; // 15
    virtual HRESULT __stdcall Reserved16() = 0; // 16
    virtual HRESULT __stdcall Reserved17() = 0; // 17
    virtual HRESULT __stdcall WriteDump() = 0; // 18
};
