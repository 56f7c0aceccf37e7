#include "runtime/InjectPatchEngine.h"

#include <windows.h>

void* ZwQueryInformationFileProc = nullptr;

void InitPatchEngine()
{
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    ZwQueryInformationFileProc
        = ntdll ? reinterpret_cast<void*>(GetProcAddress(ntdll, "ZwQueryInformationFile")) : nullptr;
}
