// A DLL that opens the debug client and leaves its removal to the library code's own unload.
#include <windows.h>

#include "runtime/uDbg.h"

extern "C" __declspec(dllexport) void OpenDebugClient()
{
    InitDebugClient();
}

extern "C" __declspec(dllexport) HWND DebugClientWindow()
{
    return GetDebugClient() ? GetDebugClient()->Window : nullptr;
}
