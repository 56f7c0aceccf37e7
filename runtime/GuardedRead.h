// Reads of memory the library does not own (texts that hooks pass on from the target) go through here:
// mingw has no structured exception handling, so every page is checked before it is read.
#pragma once

#include <cstddef>

// Copies the NUL-terminated text at src into dst, at most maxLength characters, stopping early at the
// first byte that is not readable. dst needs maxLength bytes; no terminator is written. Returns the
// number of characters copied (0 for nil).
size_t GuardedReadText(const char* src, char* dst, size_t maxLength);
