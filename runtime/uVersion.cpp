/*
 * Splits a file's fixed version block into four numbers, keeping "no version information" (false)
 * apart from a failed read (an exception).
 */
#include "runtime/uVersion.h"

#include "runtime/Errors.h"
#include "runtime/uOS.h"

namespace {

[[noreturn]] void RaiseSystemError(DWORD error)
{
    char text[512] = "";
    // No insert arguments are passed, so placeholders in the message must be left alone. If no
    // text is found, the exception carries the code only.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
        text, sizeof(text), nullptr);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' '))
        text[--n] = 0;
    throw Exception("System Error. Code: " + std::to_string(error) + ". " + text);
}

} // namespace

bool GetFileVersion(
    const std::string& FileName, int32_t& Major, int32_t& Minor, int32_t& Release, int32_t& Build)
{
    VS_FIXEDFILEINFO info;
    DWORD error = 0;
    switch (ReadFixedFileInfo(FileName, info, error)) {
    case TVersionRead::NoVersionInfo:
        return false;
    case TVersionRead::Failed:
        RaiseSystemError(error);
    case TVersionRead::Read:
        break;
    }
    // For example, a high dword of 0x00020005 gives Major 2 and Minor 5.
    Major = HIWORD(info.dwFileVersionMS);
    Minor = LOWORD(info.dwFileVersionMS);
    Release = HIWORD(info.dwFileVersionLS);
    Build = LOWORD(info.dwFileVersionLS);
    return true;
}
