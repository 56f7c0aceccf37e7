// demo-target: the program wiretap-host runs in its demo. It looks up CreateEventA and CloseHandle at
// run time (so only the host's answers to its GetProcAddress calls can route them to the hooks), makes
// a handful of named events, closes some and leaves the rest open.
//
//   demo-target [count [leaks]]   default: 6 events, 3 of them left open
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using TCreateEventA = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCSTR);
using TCloseHandle = BOOL(WINAPI*)(HANDLE);

// The module holding an address, so the run shows where the host sent the call.
std::string ModuleOf(const void* address)
{
    HMODULE module = nullptr;
    char path[MAX_PATH] = "?";
    if (GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCSTR>(address), &module))
        GetModuleFileNameA(module, path, MAX_PATH);
    const std::string s = path;
    return s.substr(s.find_last_of("\\/") + 1);
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 6;
    const int leaks = argc > 2 ? std::atoi(argv[2]) : 3;
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    auto createEvent
        = reinterpret_cast<TCreateEventA>(reinterpret_cast<void*>(GetProcAddress(kernel, "CreateEventA")));
    auto closeHandle
        = reinterpret_cast<TCloseHandle>(reinterpret_cast<void*>(GetProcAddress(kernel, "CloseHandle")));
    if (!createEvent || !closeHandle) {
        std::printf("demo-target: the event routines were not found\n");
        return 3;
    }
    std::printf("demo-target: CreateEventA resolves into %s\n",
        ModuleOf(reinterpret_cast<void*>(createEvent)).c_str());
    std::fflush(stdout);

    HANDLE events[64] = {};
    const int n = count < 64 ? count : 64;
    for (int i = 0; i < n; ++i) {
        const std::string name
            = "demo-target-event-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(i);
        events[i] = createEvent(nullptr, TRUE, FALSE, name.c_str());
        Sleep(30); // lets the host show the counter moving
    }
    OutputDebugStringA("demo-target: checkpoint");
    Sleep(300);
    for (int i = leaks; i < n; ++i)
        closeHandle(events[i]);
    Sleep(100);
    std::printf("demo-target: made %d events, left %d open\n", n, leaks < n ? leaks : n);
    std::fflush(stdout);
    OutputDebugStringA("demo-target: done");
    return 0;
}
