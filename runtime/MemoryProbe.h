// Reads of memory the library does not own (texts and values that hooks pass on from the target) and
// tests whether such memory can be read or written, answered from the page states alone: mingw has no
// __try, and the Windows IsBad...Ptr tests touch the memory and rely on catching the fault (under Wine a
// guard page makes them raise instead of answering, and on Windows they use up the guard page of a
// thread's stack). Nothing here touches memory before its pages are known readable.
//
// Below them, the one structured exception frame of the library, for calls into code it does not own.
//
// The tests answer True when the range is bad. As with the Windows tests, an empty range is never bad,
// and the answer may be stale as soon as another thread changes the pages.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

bool IsBadReadRange(uintptr_t Address, size_t Size);
bool IsBadWriteRange(uintptr_t Address, size_t Size);
// Whether one byte at Address can be run or read (what IsBadCodePtr answers).
bool IsBadCodeAddress(uintptr_t Address);
// Whether one byte at Address lies in a page that may be run. Unlike IsBadCodeAddress, readable data
// does not count: calling into it faults where the processor enforces it.
bool IsBadExecuteAddress(uintptr_t Address);
// How many bytes from Address on, up to Limit, can be read now without a gap.
size_t ReadableSpan(uintptr_t Address, size_t Limit);
// Whether an 8-bit string at Address is readable up to its terminating zero or MaxChars characters,
// whichever comes first.
bool IsBadStringRange(uintptr_t Address, size_t MaxChars);

// While one lives on a thread, the page states that thread asks for are remembered, so that a short
// piece of work that reads the same few regions again and again (a call check walking a call's stack
// and the structures it points to) asks the system once per region. Its answers may be as stale as the
// scope is long: keep it to work that takes microseconds. Scopes nest; the innermost is used.
class TProbeSnapshot {
public:
    TProbeSnapshot();
    ~TProbeSnapshot();
    TProbeSnapshot(const TProbeSnapshot&) = delete;
    TProbeSnapshot& operator=(const TProbeSnapshot&) = delete;

    struct TRegion {
        uintptr_t Base, Last;
        unsigned long State, Protect;
    };
    static constexpr int Capacity = 16;
    TRegion Regions[Capacity];
    int Count = 0;
    int Next = 0;

private:
    void* outer_;
};

// Copies Size bytes at Address into Buffer when IsBadReadRange passes; False (Buffer untouched) else.
bool ReadGuarded(uintptr_t Address, void* Buffer, size_t Size);

// Copies the NUL-terminated text at src into dst, at most maxLength characters, stopping early at the
// first byte that is not readable. dst needs maxLength bytes; no terminator is written. Returns the
// number of characters copied (0 for nil).
size_t GuardedReadText(const char* src, char* dst, size_t maxLength);

// Runs Call(Argument) inside a structured exception frame, for calls into code that is not the
// library's and may raise what no C++ handler of the library can catch: an access violation, an
// exception of a Pascal or MSVC runtime. Whatever such a call raises and leaves to its callers ends it
// here: the frames inside are left without running their C++ destructors, ExceptionCode receives the
// exception's code and the result is False. True when the call returned normally. A C++ exception
// thrown by the library's own code inside Call still passes up through this frame as usual.
bool CallInExceptionFrame(void (*Call)(void*), void* Argument, DWORD& ExceptionCode);

// Runs Body(Argument) so that a fault inside it (an access violation, an illegal or privileged
// instruction, a guard page, an in-page error) resumes here instead of ending the process: True when Body returned,
// False when it faulted. Only for code that holds no lock and owns nothing a fault would leak (a copy
// of a value that foreign code hands over); what Body changed before the fault stays changed.
bool GuardedCall(void (*Body)(void*), void* Argument);
