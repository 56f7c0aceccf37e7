// wiretap-host with the call-check extension: the target's real CreateFileA calls are checked inside
// the target against the database of real Windows functions, and what the checks find reaches the
// host as error records that carry the call's text.
#include <gtest/gtest.h>
#include <windows.h>

#include <regex>
#include <string>

namespace {

std::string BinFolder()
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
    std::string From(const std::string& title) const
    {
        const size_t at = Output.find(title);
        return at == std::string::npos ? std::string() : Output.substr(at);
    }
};

THostRun RunHost(const std::string& options, const std::string& target)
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
    std::string cmd = "\"" + bin + "wiretap-host.exe\" " + options + " \"" + bin + target + "\"";
    PROCESS_INFORMATION pi = {};
    THostRun run;
    if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        ADD_FAILURE() << "cannot start " << cmd;
        return run;
    }
    CloseHandle(writeEnd);
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(readEnd, buffer, sizeof(buffer), &n, nullptr) && n)
        for (DWORD i = 0; i < n; ++i)
            if (buffer[i] != '\r')
                run.Output += buffer[i];
    CloseHandle(readEnd);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
    GetExitCodeProcess(pi.hProcess, &run.ExitCode);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return run;
}

TEST(HostCallCheckRun, AnInvalidCreationDispositionIsAnErrorWithTheCallText)
{
    const THostRun run = RunHost("--extension callcheck.hxl --memory-tracking off --errors on --warnings on "
                                 "--database \""
            + BinFolder() + "winapi\"",
        "createfile-demo.exe");
    ASSERT_EQ(run.ExitCode, 0u) << run.Output;
    ASSERT_TRUE(run.Has("createfile-demo: the valid call opened the file")) << run.Output;
    ASSERT_TRUE(run.Has("createfile-demo: the invalid call failed (error 87)")) << run.Output;
    EXPECT_TRUE(run.Has("kernel32.dll!CreateFileA")) << run.Output;
    const std::string final = run.From("final dump (");
    ASSERT_FALSE(final.empty()) << run.Output;
    // One error, the invalid call's; the valid call reported nothing.
    EXPECT_TRUE(std::regex_search(final,
        std::regex("errors: 1\n.*CreateFileA in kernel32.dll  \"\\('cc[0-9]+\\.tmp', GENERIC_READ, "
                   "FILE_SHARE_READ, nil, 0, 128, nil\\): The dwCreationDisposition parameter uses an "
                   "invalid value -  0\"\n")))
        << run.Output;
    EXPECT_TRUE(final.find("warnings: 0") != std::string::npos) << run.Output;
}

} // namespace
