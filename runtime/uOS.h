// Module names and folders, file version blocks, and the Windows version the library runs on.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// The module's file name, at most 262 characters.
std::string GetModuleName(HMODULE Module);
// The folder of the module's file, up to and including the last "\" or ":".
std::string GetModuleFolder(HMODULE Module);

enum class TVersionRead { Read, NoVersionInfo, Failed };
// Reads the fixed file-version block (the root block of the file's version information). NoVersionInfo:
// the file has none; Failed: it has some that could not be read, Error telling why.
TVersionRead ReadFixedFileInfo(const std::string& FileName, VS_FIXEDFILEINFO& Info, DWORD& Error);

bool HasVersionInfo(const std::string& FileName);
// False when the file has no readable version information; Info is then cleared when no buffer could be
// had for reading it, and left as it was otherwise.
bool GetFixedFileInfo(const std::string& FileName, VS_FIXEDFILEINFO& Info);

// What tells one Windows release from another.
struct TWindowsVersionFields {
    DWORD PlatformId; // VER_PLATFORM_WIN32_WINDOWS or VER_PLATFORM_WIN32_NT
    DWORD MajorVersion;
    DWORD MinorVersion;
    std::string ServiceText; // szCSDVersion
    int32_t Kernel32Version; // kernel32's file version, major in the high word (read on Windows 9x only)
};

enum TWindowsVersion : int32_t {
    wvUnknown = 0,
    wvWin95 = 1,
    wvWin95OSR2 = 2,
    wvWin98 = 3,
    wvWin98SE = 4,
    wvWinME = 5,
    wvWinNT3 = 6,
    wvWinNT4 = 7,
    wvWin2000 = 8,
    wvWinXP = 9,
};

// The release code of these fields; everything newer than Windows XP is wvUnknown.
TWindowsVersion DetectWindowsVersion(const TWindowsVersionFields& Fields);
// The fields of the system the library runs on.
TWindowsVersionFields QueryWindowsVersion();
// The release code of the system the library runs on.
TWindowsVersion DetectWindowsVersion();

// Set once by InitWindowsVersion, at most one release flag is set (none for wvUnknown).
extern bool IsWinNT;
extern bool IsWin95, IsWin95OSR2, IsWin98, IsWin98SE, IsWinME, IsWinNT3, IsWinNT4, IsWin2000, IsWinXP;
extern int32_t Kernel32FileVersion;

// Sets the flags above; runs once as the library finishes loading.
void InitWindowsVersion();
