/*
 * Binds three token routines of advapi32.dll at run time and uses them to switch one privilege of
 * the process token; InitDebugPrivilege has to fill the pointers first, since EnableDebugPrivilege
 * returns false while one is null.
 */
#include "runtime/uProcess.h"

#include <windows.h>

namespace {

using TOpenProcessToken = BOOL(WINAPI*)(HANDLE, DWORD, PHANDLE);
using TLookupPrivilegeValueA = BOOL(WINAPI*)(LPCSTR, LPCSTR, PLUID);
using TAdjustTokenPrivileges
    = BOOL(WINAPI*)(HANDLE, BOOL, PTOKEN_PRIVILEGES, DWORD, PTOKEN_PRIVILEGES, PDWORD);

TOpenProcessToken g_openProcessToken = nullptr;
TLookupPrivilegeValueA g_lookupPrivilegeValue = nullptr;
TAdjustTokenPrivileges g_adjustTokenPrivileges = nullptr;

template <class T> T Lookup(HMODULE module, const char* name)
{
    return module ? reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

} // namespace

bool EnableDebugPrivilege(bool enable)
{
    if (!g_openProcessToken || !g_lookupPrivilegeValue || !g_adjustTokenPrivileges)
        return false;
    HANDLE token = nullptr;
    if (!g_openProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return false;
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
    // AdjustTokenPrivileges also succeeds when the token does not hold the privilege, and only
    // GetLastError then tells (ERROR_NOT_ALL_ASSIGNED), so it is read directly after the call,
    // before CloseHandle can change it.
    bool ok = g_lookupPrivilegeValue(nullptr, "SeDebugPrivilege", &privileges.Privileges[0].Luid)
        && g_adjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr)
        && GetLastError() == ERROR_SUCCESS;
    CloseHandle(token);
    return ok;
}

void InitDebugPrivilege()
{
    // Finds the library only if it is already loaded, and takes no reference; a null module makes
    // Lookup give null pointers.
    HMODULE advapi = GetModuleHandleA("advapi32.dll");
    g_openProcessToken = Lookup<TOpenProcessToken>(advapi, "OpenProcessToken");
    g_lookupPrivilegeValue = Lookup<TLookupPrivilegeValueA>(advapi, "LookupPrivilegeValueA");
    g_adjustTokenPrivileges = Lookup<TAdjustTokenPrivileges>(advapi, "AdjustTokenPrivileges");
    EnableDebugPrivilege(true);
}
