// wiretap-host: loads WiretapHook.dll and reports what it finds.
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    std::string dll = argc > 1 ? argv[1] : "WiretapHook.dll";
    HMODULE lib = LoadLibraryA(dll.c_str());
    if (!lib) {
        std::fprintf(stderr, "wiretap-host: could not load %s (error %lu)\n", dll.c_str(), GetLastError());
        return 1;
    }
    char path[MAX_PATH] = {};
    GetModuleFileNameA(lib, path, MAX_PATH);
    std::printf("loaded   %s at %p\n", path, static_cast<void*>(lib));
    FARPROC init = GetProcAddress(lib, "Init");
    std::printf("export   Init at %p\n", reinterpret_cast<void*>(init));
    if (init)
        reinterpret_cast<void(WINAPI*)()>(init)();
    std::printf("unloaded %s\n", FreeLibrary(lib) ? "cleanly" : "with an error");
    return init ? 0 : 1;
}
