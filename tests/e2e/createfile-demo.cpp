// createfile-demo.exe: the target for the runs of host_run_test that check calls. It opens a file with
// a valid CreateFileA call, then asks CreateFileA for a creation disposition that does not exist.
#include <windows.h>

#include <cstdio>
#include <string>

int main()
{
    // A short name beside the program: the host shows record texts of at most 128 characters.
    const std::string name = "cc" + std::to_string(GetCurrentProcessId() % 1000) + ".tmp";
    HANDLE valid = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::printf(
        "createfile-demo: the valid call %s\n", valid != INVALID_HANDLE_VALUE ? "opened the file" : "failed");
    if (valid != INVALID_HANDLE_VALUE)
        CloseHandle(valid);
    // 0 is no creation disposition: the call fails with ERROR_INVALID_PARAMETER.
    HANDLE invalid = CreateFileA(
        name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, 0, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::printf("createfile-demo: the invalid call %s (error %lu)\n",
        invalid == INVALID_HANDLE_VALUE ? "failed" : "opened the file", GetLastError());
    if (invalid != INVALID_HANDLE_VALUE)
        CloseHandle(invalid);
    DeleteFileA(name.c_str());
    std::fflush(stdout);
    return 0;
}
