// A hook extension for the extension-loading tests, built in variants: with or without
// InitHookExtension (WITH_INIT) and FinHookExtension (WITH_FIN), and ones whose entry point fails
// (RAISE_IN_INIT or RAISE_IN_FIN, with one of the kinds below). Each entry point appends
// "init:<file name>;" or "fin:<file name>;" to the environment variable WIRETAP_TEST_EXTENSION_LOG, and
// InitHookExtension registers a hook library under this module's file name, so the test sees the order
// of the calls both in the log and in the catalogue's library ids.
#include "runtime/HookType.h"

#include <stdexcept>
#include <string>

// How a failing entry point fails.
#define RAISE_ACCESS_VIOLATION 1 // a write to an address nothing is mapped at
#define RAISE_FOREIGN_CODE 2 // a structured exception as a Pascal runtime raises its exceptions
#define RAISE_CPP 3 // a C++ exception, caught at the entry point as the sample shows

namespace {

std::string OwnFileName()
{
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCSTR>(&OwnFileName), &module);
    char path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
    std::string s(path, n);
    return s.substr(s.find_last_of("\\/") + 1);
}

[[maybe_unused]] void Log(const char* what)
{
    char old[4096] = {};
    GetEnvironmentVariableA("WIRETAP_TEST_EXTENSION_LOG", old, sizeof(old));
    const std::string entry = std::string(old) + what + ":" + OwnFileName() + ";";
    SetEnvironmentVariableA("WIRETAP_TEST_EXTENSION_LOG", entry.c_str());
}

[[maybe_unused]] volatile uintptr_t g_unmapped = 0x10;

[[maybe_unused]] void Fail(int kind)
{
    switch (kind) {
    case RAISE_ACCESS_VIOLATION:
        *reinterpret_cast<volatile int*>(g_unmapped) = 1;
        break;
    case RAISE_FOREIGN_CODE: {
        // The code, flags and arguments of a Delphi exception object raised by its runtime.
        const ULONG_PTR arguments[7] = {};
        RaiseException(0x0EEDFADE, EXCEPTION_NONCONTINUABLE, 7, arguments);
        break;
    }
    case RAISE_CPP:
        throw std::runtime_error("the extension cannot start");
    }
}

} // namespace

#ifdef WITH_INIT
extern "C" __declspec(dllexport) void __stdcall InitHookExtension(IHookManager* manager)
{
    RunExtensionEntry([&] {
        Log("init");
        HMODULE module = nullptr;
        GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(&OwnFileName), &module);
        manager->AddHookDll(module, OwnFileName().c_str(), "test extension", 0);
#ifdef RAISE_IN_INIT
        Fail(RAISE_IN_INIT);
#endif
    });
}
#endif

#ifdef WITH_FIN
extern "C" __declspec(dllexport) void __stdcall FinHookExtension()
{
    RunExtensionEntry([] {
        Log("fin");
#ifdef RAISE_IN_FIN
        Fail(RAISE_IN_FIN);
#endif
    });
}
#endif
