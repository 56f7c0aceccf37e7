// Wine (8.0) can crash a process that ends while one of its threads is still starting: as the process
// ends, the server stops every other thread with a signal, and a thread caught before its own set-up
// has finished cannot take it (its thread block is not known yet): the process dies with SIGSEGV
// instead of ending with its exit code. Nothing here but threads of the program's own.
//
// Usage: ExitWhileAThreadStarts.exe [wait]
//   Starts 8 threads that wait for the main thread to end, then returns 0 at once. With "wait" the main
//   thread first waits until each of them has run its first instruction, which is the way round it.
#include <windows.h>

#include <cstring>

namespace {

HANDLE g_started[8];

DWORD WINAPI WaitForTheMainThread(void* index)
{
    SetEvent(g_started[reinterpret_cast<uintptr_t>(index)]);
    Sleep(INFINITE);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const bool wait = argc > 1 && std::strcmp(argv[1], "wait") == 0;
    for (uintptr_t i = 0; i < 8; ++i) {
        g_started[i] = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        CloseHandle(CreateThread(nullptr, 0, WaitForTheMainThread, reinterpret_cast<void*>(i), 0, nullptr));
    }
    if (wait)
        WaitForMultipleObjects(8, g_started, TRUE, INFINITE);
    return 0;
}
