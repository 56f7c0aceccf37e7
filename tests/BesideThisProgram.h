// Tests and benchmarks find the DLLs and programs that the build puts beside them.
#pragma once

#include <windows.h>

#include <string>

inline std::string BesideThisProgram(const char* file)
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    return s.substr(0, s.find_last_of("\\/") + 1) + file;
}
