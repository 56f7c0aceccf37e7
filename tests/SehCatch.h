// Catching a structured exception the way a target's own exception handler does (a Delphi try/except,
// an MSVC __except): a handler in the thread's SEH chain that takes the exception and unwinds to its own
// frame. mingw has no __try; the unwind is the C runtime's long jump, which unwinds the SEH chain.
#pragma once

#include <intrin.h>
#include <setjmp.h>
#include <windows.h>

namespace sehcatch {

struct TRegistration {
    TRegistration* Next;
    void* Handler;
    jmp_buf Jump; // the catching frame
    DWORD Code;
};

extern "C" inline __attribute__((used)) EXCEPTION_DISPOSITION __cdecl SehCatchHandler(
    EXCEPTION_RECORD* exception, void* registration, CONTEXT*, void*)
{
    constexpr DWORD unwinding = 0x2 | 0x4;
    if (exception->ExceptionFlags & unwinding)
        return ExceptionContinueSearch;
    auto* r = static_cast<TRegistration*>(registration);
    r->Code = exception->ExceptionCode;
    longjmp(r->Jump, 1);
}

} // namespace sehcatch

// Runs Body(Argument); the code of a structured exception that left it (its frames unwound), 0 when it
// returned.
inline __attribute__((noinline)) DWORD CatchSeh(void (*body)(void*), void* argument)
{
    // On the stack: the system walks only registrations that lie within the thread's stack.
    sehcatch::TRegistration r;
    r.Code = 0;
    r.Next = reinterpret_cast<sehcatch::TRegistration*>(__readfsdword(0));
    r.Handler = reinterpret_cast<void*>(&sehcatch::SehCatchHandler);
    __writefsdword(0, static_cast<DWORD>(reinterpret_cast<uintptr_t>(&r)));
    if (setjmp(r.Jump) == 0)
        body(argument);
    __writefsdword(0, static_cast<DWORD>(reinterpret_cast<uintptr_t>(r.Next)));
    return r.Code;
}
