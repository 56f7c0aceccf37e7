// exit-on-init.hxl: a hook extension that ends its target while the library loads, so the host loses
// the target in the middle of the remote call that loads the library.
#include <windows.h>

extern "C" __declspec(dllexport) void __stdcall InitHookExtension(void*)
{
    TerminateProcess(GetCurrentProcess(), 57);
}
