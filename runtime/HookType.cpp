#include "runtime/HookType.h"

namespace {

// The file extension of a path: from its last "." that follows the last folder separator or drive colon.
std::string FileExtension(const std::string& path)
{
    const size_t dot = path.find_last_of(".\\/:");
    if (dot == std::string::npos || path[dot] != '.')
        return {};
    return path.substr(dot);
}

} // namespace

HMODULE LoadHookExtension(const std::string& path)
{
    if (lstrcmpiA(FileExtension(path).c_str(), ".hxl") != 0)
        return nullptr;
    // A missing or broken file must not bring up a system dialog inside the target.
    const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryA(path.c_str());
    SetErrorMode(oldMode);
    if (module && !GetProcAddress(module, "InitHookExtension")) {
        FreeLibrary(module);
        module = nullptr;
    }
    return module;
}
