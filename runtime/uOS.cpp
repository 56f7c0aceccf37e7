/*
 * Finds module paths, reads version resources and works out which Windows is running.
 * QueryWindowsVersion collects the raw fields from the system, and DetectWindowsVersion maps them
 * to a version without further system calls, so it can also be given fields made by hand.
 * InitWindowsVersion runs both steps and stores the outcome in the global flags, which are all
 * false until then.
 */
#include "runtime/uOS.h"

#include <cstring>
#include <new>

std::string GetModuleName(HMODULE Module)
{
    char name[263];
    DWORD n = GetModuleFileNameA(Module, name, sizeof(name));
    // A result equal to the buffer size means the path was cut, so 262 characters are kept; a
    // result of 0 gives an empty string.
    return std::string(name, n < sizeof(name) ? n : sizeof(name) - 1);
}

std::string GetModuleFolder(HMODULE Module)
{
    std::string name = GetModuleName(Module);
    // The separator is kept: "C:\App\x.dll" gives "C:\App\", and "C:x.dll" gives "C:".
    size_t end = name.find_last_of("\\:");
    return end == std::string::npos ? std::string() : name.substr(0, end + 1);
}

// Info is valid only when the result is Read, and Error is set only when it is Failed.
TVersionRead ReadFixedFileInfo(const std::string& FileName, VS_FIXEDFILEINFO& Info, DWORD& Error)
{
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(FileName.c_str(), &handle);
    if (size == 0)
        return TVersionRead::NoVersionInfo;
    auto* buffer = new (std::nothrow) uint8_t[size];
    if (!buffer) {
        std::memset(&Info, 0, sizeof(Info));
        Error = ERROR_NOT_ENOUGH_MEMORY;
        return TVersionRead::Failed;
    }
    TVersionRead result = TVersionRead::Failed;
    void* root = nullptr;
    UINT length = 0;
    if (!GetFileVersionInfoA(FileName.c_str(), handle, size, buffer))
        Error = GetLastError();
    else if (!VerQueryValueA(buffer, "\\", &root, &length) || length < sizeof(VS_FIXEDFILEINFO))
        Error = ERROR_RESOURCE_DATA_NOT_FOUND;
    else {
        // The root pointer lies inside buffer, so the data is copied out before the buffer is
        // freed.
        std::memcpy(&Info, root, sizeof(Info));
        result = TVersionRead::Read;
    }
    delete[] buffer;
    return result;
}

bool HasVersionInfo(const std::string& FileName)
{
    VS_FIXEDFILEINFO info;
    DWORD error;
    return ReadFixedFileInfo(FileName, info, error) == TVersionRead::Read;
}

bool GetFixedFileInfo(const std::string& FileName, VS_FIXEDFILEINFO& Info)
{
    DWORD error;
    return ReadFixedFileInfo(FileName, Info, error) == TVersionRead::Read;
}

namespace {

std::string Trim(const std::string& s)
{
    size_t first = 0, last = s.size();
    // Strips control characters as well as spaces. The unsigned cast keeps characters above 127
    // from turning negative and being stripped too.
    while (first < last && static_cast<unsigned char>(s[first]) <= ' ')
        ++first;
    while (last > first && static_cast<unsigned char>(s[last - 1]) <= ' ')
        --last;
    return s.substr(first, last - first);
}

// High word 4 and low word 90, the layout of dwFileVersionMS, meaning version 4.90.
constexpr int32_t kWinMEKernel32 = MAKELONG(90, 4);

TWindowsVersion DetectWin9x(const TWindowsVersionFields& f)
{
    std::string service = Trim(f.ServiceText);
    if (f.MinorVersion < 10)
        return service == "B" ? wvWin95OSR2 : wvWin95;
    if (f.MinorVersion < 90) {
        // Tested before the service text, so a kernel32 of 4.90 decides the result even when the
        // system reports a lower minor version.
        if (f.Kernel32Version == kWinMEKernel32)
            return wvWinME;
        return service == "A" ? wvWin98SE : wvWin98;
    }
    return f.MinorVersion == 90 ? wvWinME : wvUnknown;
}

TWindowsVersion DetectWinNT(const TWindowsVersionFields& f)
{
    switch (f.MajorVersion) {
    case 3:
        return wvWinNT3;
    case 4:
        return wvWinNT4;
    case 5:
        // 5.0 gives wvWin2000 and 5.1 gives wvWinXP; 5.2 gives wvUnknown.
        return f.MinorVersion == 0 ? wvWin2000 : f.MinorVersion == 1 ? wvWinXP : wvUnknown;
    default:
        return wvUnknown;
    }
}

} // namespace

TWindowsVersion DetectWindowsVersion(const TWindowsVersionFields& Fields)
{
    switch (Fields.PlatformId) {
    case VER_PLATFORM_WIN32_WINDOWS:
        return DetectWin9x(Fields);
    case VER_PLATFORM_WIN32_NT:
        return DetectWinNT(Fields);
    default:
        return wvUnknown;
    }
}

TWindowsVersionFields QueryWindowsVersion()
{
    OSVERSIONINFOA info{};
    // GetVersionExA needs the size set beforehand. If the call fails, the zeroed platform id leads
    // to wvUnknown.
    info.dwOSVersionInfoSize = sizeof(info);
    GetVersionExA(&info);
    TWindowsVersionFields fields{
        info.dwPlatformId, info.dwMajorVersion, info.dwMinorVersion, info.szCSDVersion, 0};
    // Only Windows 9x tells Windows ME from Windows 98 by kernel32's own version.
    VS_FIXEDFILEINFO kernel32;
    if (fields.PlatformId == VER_PLATFORM_WIN32_WINDOWS
        && GetFixedFileInfo(GetModuleName(GetModuleHandleA("kernel32.dll")), kernel32))
        fields.Kernel32Version = static_cast<int32_t>(kernel32.dwFileVersionMS);
    return fields;
}

TWindowsVersion DetectWindowsVersion()
{
    return DetectWindowsVersion(QueryWindowsVersion());
}

bool IsWinNT = false;
bool IsWin95 = false, IsWin95OSR2 = false, IsWin98 = false, IsWin98SE = false, IsWinME = false,
     IsWinNT3 = false, IsWinNT4 = false, IsWin2000 = false, IsWinXP = false;
// Stays 0 on NT platforms and when the version of kernel32 cannot be read.
int32_t Kernel32FileVersion = 0;

void InitWindowsVersion()
{
    TWindowsVersionFields fields = QueryWindowsVersion();
    Kernel32FileVersion = fields.Kernel32Version;
    IsWinNT = fields.PlatformId == VER_PLATFORM_WIN32_NT;
    // Indexed by the detected version, so the order must match the values of TWindowsVersion; the
    // null entry sets no flag.
    bool* const flags[] = {nullptr, &IsWin95, &IsWin95OSR2, &IsWin98, &IsWin98SE, &IsWinME, &IsWinNT3,
        &IsWinNT4, &IsWin2000, &IsWinXP};
    // Clearing them all first leaves at most one version flag set after a repeated call.
    for (bool* flag : flags)
        if (flag)
            *flag = false;
    if (bool* flag = flags[DetectWindowsVersion(fields)])
        *flag = true;
}
