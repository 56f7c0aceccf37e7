// How the stand-in Visual Basic runtime raises a runtime error: a structured exception of this code
// whose one parameter is the error number. Compiled Visual Basic code catches it in the error handler
// of the procedure that made the call, which unwinds the frames in between and resumes there.
#pragma once

#include <cstdint>

constexpr uint32_t kVbRuntimeErrorCode = 0xE0564245; // 0xE0 | "VBE"
constexpr uint32_t kVbErrorOutOfMemory = 7;
constexpr uint32_t kVbErrorSubscriptOutOfRange = 9;
