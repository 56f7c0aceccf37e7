// crtuser.dll: a DLL whose DllMain allocates from the debug C runtime MSVCR71D.DLL while the loader holds
// its lock, as C++ DLLs do when their static objects are built and destroyed.
#include <windows.h>

namespace {

void AllocateAndRelease()
{
    HMODULE crt = GetModuleHandleA("MSVCR71D.DLL");
    if (!crt)
        return;
    auto alloc
        = reinterpret_cast<void*(__cdecl*)(size_t)>(reinterpret_cast<void*>(GetProcAddress(crt, "malloc")));
    auto release
        = reinterpret_cast<void(__cdecl*)(void*)>(reinterpret_cast<void*>(GetProcAddress(crt, "free")));
    if (alloc && release)
        release(alloc(24));
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH || reason == DLL_PROCESS_DETACH)
        AllocateAndRelease();
    return TRUE;
}
