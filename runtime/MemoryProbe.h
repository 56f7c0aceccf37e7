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
// Whether an 8-bit string at Address is readable up to its terminating zero or MaxChars characters,
// whichever comes first.
bool IsBadStringRange(uintptr_t Address, size_t MaxChars);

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
