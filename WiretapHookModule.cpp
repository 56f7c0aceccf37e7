// Library entry of WiretapHook.dll and its one export, Init.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(instance);
    return TRUE;
}

// Called by the host once the library has loaded.
extern "C" void WINAPI Init()
{
}
