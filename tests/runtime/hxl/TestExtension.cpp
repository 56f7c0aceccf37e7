// A hook extension for the extension-loading tests, built in variants: with or without
// InitHookExtension (WITH_INIT) and FinHookExtension (WITH_FIN). Each entry point appends
// "init:<file name>;" or "fin:<file name>;" to the environment variable WIRETAP_TEST_EXTENSION_LOG, and
// InitHookExtension registers a hook library under this module's file name, so the test sees the order
// of the calls both in the log and in the catalogue's library ids.
#include "runtime/HookType.h"

#include <string>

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

} // namespace

#ifdef WITH_INIT
extern "C" __declspec(dllexport) void __stdcall InitHookExtension(IHookManager* manager)
{
    Log("init");
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCSTR>(&OwnFileName), &module);
    manager->AddHookDll(module, OwnFileName().c_str(), "test extension", 0);
}
#endif

#ifdef WITH_FIN
extern "C" __declspec(dllexport) void __stdcall FinHookExtension()
{
    Log("fin");
}
#endif
