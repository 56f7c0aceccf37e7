/*
 * Suspends the other threads of the process for the lifetime of an object and can shift their
 * instruction pointers meanwhile. The constructor collects thread ids, then opens and suspends
 * each thread; the destructor resumes those it stopped.
 */
#include "ThreadFreeze.h"

#include <tlhelp32.h>

namespace callpath {

ThreadFreeze::ThreadFreeze()
{
    const DWORD process = GetCurrentProcessId();
    const DWORD self = GetCurrentThreadId();
    std::vector<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        THREADENTRY32 entry;
        entry.dwSize = sizeof entry;
        // The snapshot covers the whole system, hence the process test. The calling thread must
        // not suspend itself.
        for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
            if (entry.th32OwnerProcessID == process && entry.th32ThreadID != self)
                ids.push_back(entry.th32ThreadID);
        CloseHandle(snapshot);
    }
    // Keeps push_back below from allocating once threads are stopped.
    Threads.reserve(ids.size());
    for (DWORD id : ids) {
        HANDLE t = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT, FALSE, id);
        if (!t)
            continue;
        if (SuspendThread(t) == static_cast<DWORD>(-1)) {
            CloseHandle(t);
            continue;
        }
        Threads.push_back(t);
    }
}

ThreadFreeze::~ThreadFreeze()
{
    for (HANDLE t : Threads) {
        ResumeThread(t);
        CloseHandle(t);
    }
}

void ThreadFreeze::MoveInstructionPointers(const uint8_t* from, uint32_t length, const uint8_t* to)
{
    for (HANDLE t : Threads) {
        CONTEXT context = {};
        context.ContextFlags = CONTEXT_CONTROL;
        if (!GetThreadContext(t, &context))
            continue;
        const auto ip = reinterpret_cast<const uint8_t*>(context.Eip);
        // With From 0x1001, a thread at 0x1003 continues at To + 2.
        if (ip >= from && ip < from + length) {
            context.Eip = reinterpret_cast<DWORD>(to + (ip - from));
            SetThreadContext(t, &context);
        }
    }
}

} // namespace callpath
