// Small stream helpers for the files the library writes.
#pragma once

#include <cstdint>
#include <ostream>

// Writes Value as 4 little-endian bytes; raises when the stream cannot take them.
void WriteDWord(std::ostream& Stream, int32_t Value);
