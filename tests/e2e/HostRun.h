// Runs wiretap-host as the end-to-end tests do: the host and its target print into one pipe, and a host
// that does not end within a minute is ended, so that a hang fails its test with what it printed.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>

namespace e2e {

// The folder of the test program, where the host, its targets and the library are built.
inline std::string BinFolder()
{
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    const std::string s(path, n);
    return s.substr(0, s.find_last_of("\\/") + 1);
}

struct THostRun {
    DWORD ExitCode = 0;
    std::string Output;
    bool Has(const std::string& text) const { return Output.find(text) != std::string::npos; }
    // The output from the first line that starts with Title on.
    std::string From(const std::string& title) const
    {
        const size_t at = Output.find(title);
        return at == std::string::npos ? std::string() : Output.substr(at);
    }
};

// Runs wiretap-host with Options in front of the target (the demo target unless named, with TargetArgs)
// and collects everything both print.
inline THostRun RunHost(const std::string& options, const std::string& targetArgs = "",
    const std::string& target = "demo-target.exe")
{
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    EXPECT_TRUE(CreatePipe(&readEnd, &writeEnd, &sa, 0));
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    const std::string bin = BinFolder();
    std::string cmd
        = "\"" + bin + "wiretap-host.exe\" " + options + " \"" + bin + target + "\" " + targetArgs;
    PROCESS_INFORMATION pi = {};
    THostRun run;
    if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        ADD_FAILURE() << "cannot start " << cmd;
        return run;
    }
    CloseHandle(writeEnd);
    std::thread reader([&] {
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(readEnd, buffer, sizeof(buffer), &n, nullptr) && n)
            for (DWORD i = 0; i < n; ++i)
                if (buffer[i] != '\r')
                    run.Output += buffer[i];
    });
    // A host that hangs is ended (its target with it), so that the run fails with what it printed.
    if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "wiretap-host did not end: " << cmd;
        TerminateProcess(pi.hProcess, 0xDEAD);
        WaitForSingleObject(pi.hProcess, 10000);
    }
    reader.join();
    CloseHandle(readEnd);
    GetExitCodeProcess(pi.hProcess, &run.ExitCode);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return run;
}

} // namespace e2e
