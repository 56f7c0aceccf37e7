// Linked into every test program: before the program ends, it waits until each of its threads has
// finished starting.
//
// Under Wine a process that ends while one of its threads is still starting can die with SIGSEGV
// after its tests have passed (scripts/wine-exit-race shows it without anything of this project). On
// Windows GoogleTest starts such a thread itself: the first SCOPED_TRACE of a thread gives that thread
// a watcher of its per-thread data, and a short test program ends right after it.
//
// A thread has finished starting once the loader has run the thread-attach callbacks on it; this
// program's TLS callback notes it then. At exit every other thread of the process must have been noted
// (or have ended). The wait is bounded: a thread left suspended never starts.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdlib>
#include <set>

namespace {

CRITICAL_SECTION g_lock;
std::set<DWORD>* g_startedThreads = nullptr;

void NTAPI NoteThread(PVOID, DWORD reason, PVOID)
{
    if (!g_startedThreads || (reason != DLL_THREAD_ATTACH && reason != DLL_THREAD_DETACH))
        return;
    EnterCriticalSection(&g_lock);
    try {
        if (reason == DLL_THREAD_ATTACH)
            g_startedThreads->insert(GetCurrentThreadId());
        else
            g_startedThreads->erase(GetCurrentThreadId());
    } catch (...) {
    }
    LeaveCriticalSection(&g_lock);
}

// In the image's list of TLS callbacks, which the C runtime lays out in the .CRT$XL sections.
extern "C" __attribute__((section(".CRT$XLW"), used)) const PIMAGE_TLS_CALLBACK wiretap_note_thread
    = NoteThread;

bool EveryOtherThreadStarted()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return true;
    bool all = true;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    EnterCriticalSection(&g_lock);
    for (BOOL more = Thread32First(snapshot, &entry); more && all; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId() && entry.th32ThreadID != GetCurrentThreadId())
            all = g_startedThreads->count(entry.th32ThreadID) != 0;
    LeaveCriticalSection(&g_lock);
    CloseHandle(snapshot);
    return all;
}

void WaitForStartingThreads()
{
    for (int i = 0; i < 1000 && !EveryOtherThreadStarted(); ++i)
        Sleep(10);
}

struct TAtExit {
    TAtExit()
    {
        InitializeCriticalSection(&g_lock);
        // The program's first thread gets no thread-attach call, and it may not be the one that ends it.
        g_startedThreads = new std::set<DWORD>{GetCurrentThreadId()};
        std::atexit(WaitForStartingThreads);
    }
} atExit;

} // namespace
