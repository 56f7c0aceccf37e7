/*
 * Loads a helper DLL from the extensions folder and swallows any C++ exception.
 */
#include "runtime/uStackWalk.h"

#include "runtime/uProduct.h"

#include <windows.h>

std::string StackHelperPath()
{
    return GetExtensionsPath() + "\\unwindsvc.dll";
}

void LoadStackHelper()
{
    try {
        LoadLibraryA(StackHelperPath().c_str());
    } catch (...) {
    }
}
