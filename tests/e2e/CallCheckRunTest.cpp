// wiretap-host with the call-check extension: the target's real CreateFileA calls are checked inside
// the target against the database of real Windows functions, and what the checks find reaches the
// host as error records that carry the call's text.
#include "HostRun.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <regex>
#include <string>

namespace {

using e2e::BinFolder;
using e2e::RunHost;
using e2e::THostRun;

TEST(HostCallCheckRun, AnInvalidCreationDispositionIsAnErrorWithTheCallText)
{
    const THostRun run = RunHost("--extension callcheck.hxl --memory-tracking off --errors on --warnings on "
                                 "--database \""
            + BinFolder() + "winapi\"",
        "", "createfile-demo.exe");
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
