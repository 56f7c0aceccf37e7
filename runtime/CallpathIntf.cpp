#include "runtime/CallpathIntf.h"

#include <windows.h>

#include <string>

void* MapFunctionsArea()
{
    const std::string name = std::to_string(GetCurrentProcessId()) + "Functions";
    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
    if (!mapping)
        return nullptr;
    void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    // The view keeps the mapping alive; the handle is not needed any more.
    CloseHandle(mapping);
    if (view)
        *static_cast<void**>(view) = view;
    return view;
}
