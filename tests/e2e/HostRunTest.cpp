// wiretap-host against the demo target: what the host reads, sends and answers, and what the library
// leaves behind, seen from the host's report.
#include "HostRun.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using e2e::BinFolder;
using e2e::RunHost;
using e2e::THostRun;

std::string TempFolder()
{
    char folder[MAX_PATH] = {};
    // The path comes back with a trailing backslash, so callers append names without adding one.
    GetTempPathA(MAX_PATH, folder);
    return folder;
}

bool Exists(const std::string& path)
{
    // True for folders as well as files.
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A name an earlier run could have left at offset 316: a new empty file in Folder with Prefix.
std::string LeftOverFile(const std::string& folder, const char* prefix)
{
    char name[MAX_PATH] = {};
    // Passing 0 makes Windows pick a free name and create the file, so it exists and is empty
    // before the host starts.
    EXPECT_NE(GetTempFileNameA(folder.c_str(), prefix, 0, name), 0u);
    return name;
}

// One full run: hooks in, the dynamic lookups answered, the host-entered routine, a dump on request,
// live counters, the unload sequence and what it leaves.
class HostDemoRun : public testing::Test {
protected:
    // Runs once for the whole suite: the three tests below only read the shared result, so one
    // costly run serves them all.
    static void SetUpTestSuite()
    {
        // The file must exist before the host runs, since its name goes on the command line. The
        // "$" prefix and the temporary folder together mark it as a left-over catalogue.
        stale_ = LeftOverFile(TempFolder(), "$");
        run_ = new THostRun(
            RunHost("--trace --remote-hook --memory-tracking off --dump-on \"demo-target: checkpoint\" "
                    "--catalogue-name \""
                + stale_ + "\""));
    }
    static void TearDownTestSuite()
    {
        // Frees the shared run after the last test of the suite.
        delete run_;
        run_ = nullptr;
    }
    static std::string stale_;
    static THostRun* run_;
};
std::string HostDemoRun::stale_;
THostRun* HostDemoRun::run_ = nullptr;

TEST_F(HostDemoRun, StartUpCataloguesHooksAndAnswersTheHost)
{
    {
        SCOPED_TRACE("the target runs to its end");
        EXPECT_EQ(run_->ExitCode, 0u) << run_->Output;
        EXPECT_TRUE(run_->Has("demo-target: made 6 events, left 3 open")) << run_->Output;
    }
    {
        SCOPED_TRACE("items: the built-ins and the extension's, no memory items");
        // Memory tracking is off in this run, so no memory items join the list.
        EXPECT_TRUE(run_->Has(": 4 items (Error, Warning, Event handles, kernel)\n")) << run_->Output;
    }
    {
        SCOPED_TRACE("the catalogue carries the GetProcAddress hook and is applied");
        EXPECT_TRUE(run_->Has("kernel32.dll!GetProcAddress")) << run_->Output;
        EXPECT_TRUE(run_->Has("kernel32.dll!CreateEventA")) << run_->Output;
        // The pattern demands a count that does not start with 0, so a run that redirected nothing
        // fails.
        EXPECT_TRUE(
            std::regex_search(run_->Output, std::regex("redirected [1-9][0-9]* imports? in 1 module")))
            << run_->Output;
    }
    {
        SCOPED_TRACE("a stale catalogue file is deleted");
        // The name was given to the host through --catalogue-name, and the file was there before
        // the run.
        EXPECT_FALSE(Exists(stale_)) << stale_;
    }
    {
        SCOPED_TRACE("the host-entered routine breaks and returns");
        EXPECT_TRUE(run_->Has("breakpoint in the host-entered routine")) << run_->Output;
        EXPECT_TRUE(run_->Has("host-entered routine returned (1 breakpoint)")) << run_->Output;
    }
    {
        SCOPED_TRACE("a dynamic lookup is answered with the hook routine");
        EXPECT_TRUE(run_->Has("GetProcAddress(kernel32.dll, CreateEventA) answered with its hook routine"))
            << run_->Output;
        // The target called what the host wrote at offset 272: the extension's routine.
        EXPECT_TRUE(run_->Has("demo-target: CreateEventA resolves into sample.hxl")) << run_->Output;
    }
}

TEST_F(HostDemoRun, CountersAndDumpsDuringTheRun)
{
    {
        SCOPED_TRACE("live counters move once publishing is on");
        // Starts at the point where publishing is switched on, so earlier output cannot supply a
        // counter line.
        const std::string live = run_->From("live counters on");
        ASSERT_FALSE(live.empty()) << run_->Output;
        // The host prints what it finds when an item's event wakes it, so a busy machine may merge
        // several changes into one line; the peak each line carries still shows every event made.
        std::vector<std::pair<int, int>> lines; // live, peak
        // The first group is the live count and the second the peak.
        const std::regex line("Event handles +([0-9]+) live \\(peak ([0-9]+)\\)");
        for (auto it = std::sregex_iterator(live.begin(), live.end(), line); it != std::sregex_iterator();
             ++it)
            lines.emplace_back(std::stoi((*it)[1]), std::stoi((*it)[2]));
        // One line could be a single snapshot; two show that the counters were reported again
        // after a change.
        ASSERT_GE(lines.size(), 2u) << run_->Output;
        // Six events made, three of them closed again.
        EXPECT_GE(lines.back().second, 6) << run_->Output;
        // The peak is checked only as a minimum, but the gap is exact: peak 6 with 3 live gives
        // the three events that were closed.
        EXPECT_EQ(lines.back().second - lines.back().first, 3) << run_->Output;
    }
    {
        SCOPED_TRACE("a dump request is answered with its file");
        const std::string dump = run_->From("dump requested (1001)");
        ASSERT_FALSE(dump.empty()) << run_->Output;
        // The dump's file name must contain "$" after the last backslash, and its line must
        // directly follow the completion message.
        EXPECT_TRUE(std::regex_search(
            dump, std::regex("dump done \\(1002\\)\ndump during the run \\(.*\\$[^\\\\]*\\)\n")))
            << run_->Output;
        // Event 5 is closed before the end and absent from the final dump, as the next test
        // checks, so its name must come from the dump taken during the run.
        EXPECT_TRUE(std::regex_search(dump, std::regex("demo-target-event-[0-9]+-5"))) << run_->Output;
    }
}

TEST_F(HostDemoRun, UnloadDumpsAndLeavesAFreshCatalogueName)
{
    {
        SCOPED_TRACE("unload starts with its debug string");
        const std::string tail = run_->From("[debug] demo-target: done\n");
        ASSERT_FALSE(tail.empty()) << run_->Output;
        // The tail itself starts with a debug line, so the search begins at 1 to find the
        // following one.
        const size_t next = tail.find("[debug] ", 1);
        ASSERT_NE(next, std::string::npos) << run_->Output;
        // The 40 characters include the line feed, so the message must fill the whole line. The
        // number has to change with the text.
        EXPECT_EQ(tail.compare(next, 40, "[debug] TARROW_INTERNAL_HOOK_DLL:Unload\n"), 0) << run_->Output;
    }
    {
        SCOPED_TRACE("the final dump holds the events left open");
        const std::string final = run_->From("final dump (");
        ASSERT_FALSE(final.empty()) << run_->Output;
        // Events 0 to 2 stay open and must be listed; 3 to 5 were closed and must not be. The
        // quote after the number pins the end of the name, so that 1 could not match a 10.
        for (int i = 0; i < 6; ++i) {
            const bool open = i < 3;
            EXPECT_EQ(
                std::regex_search(final, std::regex("demo-target-event-[0-9]+-" + std::to_string(i) + "\"")),
                open)
                << "event " << i << "\n"
                << run_->Output;
        }
        EXPECT_TRUE(final.find("errors: 0") != std::string::npos) << run_->Output;
    }
    {
        SCOPED_TRACE("unload leaves a fresh empty catalogue name");
        // The new name again has the "$" prefix, this time with a .tmp ending, and belongs to a
        // file without content.
        EXPECT_TRUE(std::regex_search(run_->Output,
            std::regex("catalogue name after unload: .*\\\\\\$[^\\\\]*\\.tmp "
                       "\\(empty file\\)")))
            << run_->Output;
    }
}

TEST(HostRun, NamesAtTheCatalogueOffsetThatAreNoLeftOverCatalogueStay)
{
    // Each case meets one of the two conditions for a left-over catalogue and misses the other, so
    // together they show that both are needed before a file is deleted. The files are created
    // while the table is built.
    struct TCase {
        const char* What;
        std::string Name;
    } cases[] = {
        {"a temporary file without the \"$\" prefix", LeftOverFile(TempFolder(), "wtk")},
        {"a \"$\" file outside the temporary folder", LeftOverFile(BinFolder(), "$")},
    };
    for (const TCase& c : cases) {
        // Without extensions the "Event handles" item is gone, which leaves three.
        const THostRun run = RunHost("--no-extensions --catalogue-name \"" + c.Name + "\"");
        EXPECT_EQ(run.ExitCode, 0u) << c.What << "\n" << run.Output;
        EXPECT_TRUE(run.Has(": 3 items (Error, Warning, kernel)\n")) << c.What << "\n" << run.Output;
        EXPECT_TRUE(Exists(c.Name)) << c.What << ": " << c.Name;
        // The file is expected to survive the run, so the test has to remove it.
        DeleteFileA(c.Name.c_str());
    }
}

// The target ends while the host waits for a routine it runs in the target: here the library's load,
// during which an extension ends the process.
TEST(HostRun, ATargetThatDiesDuringARemoteCallEndsTheHostWithItsExitCode)
{
    const THostRun run = RunHost("--extension exit-on-init.hxl");
    EXPECT_EQ(run.ExitCode, 57u) << run.Output;
    EXPECT_TRUE(run.Has("target ended with exit code 57\n")) << run.Output;
}

TEST(HostRun, WithoutPublishingNoCounterChanges)
{
    // Turns off both the counters in the host and the publishing in the target. Hooks and records
    // do not depend on either, as the checks below show.
    const THostRun run = RunHost("--live-counters off --publish off");
    EXPECT_EQ(run.ExitCode, 0u) << run.Output;
    EXPECT_TRUE(run.Has("demo-target: CreateEventA resolves into sample.hxl")) << run.Output;
    // This piece of text is part of every counter line the other tests look for, whatever the
    // item.
    EXPECT_FALSE(run.Has(" live (peak ")) << run.Output;
    // The records are kept all the same.
    EXPECT_TRUE(std::regex_search(run.From("final dump ("), std::regex("demo-target-event-[0-9]+-0")))
        << run.Output;
}

TEST(HostRun, MissingCompanionLibraryFailsTheLoadAndTheTargetRunsOn)
{
    // Each case adds more of the libraries, so the load fails at a different missing one.
    struct TCase {
        const char* What;
        std::vector<const char*> Companions; // copied into an otherwise empty product folder
    } cases[] = {
        {"no companion library", {}},
        {"no stack-walk library", {"znComm.dll", "znDump.dll", "unwindsvc.dll"}},
        {"no function-flow engine", {"znComm.dll", "znstackw.dll", "znDump.dll", "unwindsvc.dll"}},
    };
    for (const TCase& c : cases) {
        // The process number keeps parallel test runs apart. All cases use the same folder, so
        // each must leave it empty for the next.
        const std::string folder = TempFolder() + "wiretap-e2e-" + std::to_string(GetCurrentProcessId());
        // An existing folder is accepted, since an interrupted run may have left it.
        ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
        for (const char* dll : c.Companions)
            ASSERT_TRUE(CopyFileA((BinFolder() + dll).c_str(), (folder + "\\" + dll).c_str(), FALSE)) << dll;
        // The target arguments ask for three events with one left open, which the target's closing
        // line repeats.
        const THostRun run = RunHost("--product-folder \"" + folder + "\"", "3 1");
        EXPECT_EQ(run.ExitCode, 0u) << c.What << "\n" << run.Output;
        EXPECT_TRUE(run.Has("WiretapHook.dll did not load into the target")) << c.What << "\n" << run.Output;
        EXPECT_TRUE(run.Has("demo-target: made 3 events, left 1 open")) << c.What << "\n" << run.Output;
        // Unhooked, the lookup finds the real routine.
        EXPECT_FALSE(run.Has("resolves into sample.hxl")) << c.What << "\n" << run.Output;
        // RemoveDirectoryA removes only an empty folder, so the copies go first.
        for (const char* dll : c.Companions)
            DeleteFileA((folder + "\\" + dll).c_str());
        RemoveDirectoryA(folder.c_str());
    }
}

// The VCL-style manager's blocks as the host sees them: live counters, the final dump, guard damage.
constexpr const char* kVclDemoDone = "vcl-demo: 8 rounds, left 3 blocks alive (24, 48, 96 bytes), wrote past "
                                     "the end of one block of 100 bytes";

// The last "VCL Memory" counter line: live count, peak, bytes; all -1 when there is none.
std::vector<int> LastVclCounters(const std::string& output)
{
    // No line can yield -1, because the pattern accepts digits only, so this start value clearly
    // means that no counter was found.
    std::vector<int> last{-1, -1, -1};
    const std::regex line("VCL Memory +([0-9]+) live \\(peak ([0-9]+)\\), ([0-9]+) bytes");
    // Each match overwrites the one before, so the values of the last line remain.
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator();
         ++it)
        last = {std::stoi((*it)[1]), std::stoi((*it)[2]), std::stoi((*it)[3])};
    return last;
}

TEST(HostVclRun, BlocksOfTheVclManagerAreCountedDumpedAndGuarded)
{
    const THostRun run = RunHost("--no-extensions --memory-tracking on --guard-bytes on", "", "vcl-demo.exe");
    // The remaining checks mean nothing if the target did not finish, so these two end the test at
    // once.
    ASSERT_EQ(run.ExitCode, 0u) << run.Output;
    ASSERT_TRUE(run.Has(kVclDemoDone)) << run.Output;
    {
        SCOPED_TRACE("the memory items follow the built-in ones, in their fixed order");
        EXPECT_TRUE(run.Has(
            ": 7 items (Error, Warning, kernel, VCL Memory, MSVC++ Memory, VB Memory, BCB RTL Memory)\n"))
            << run.Output;
    }
    {
        SCOPED_TRACE("the live counters follow the blocks to the three left alive");
        const std::string live = run.From("live counters on");
        // An intermediate count has to appear too, which shows that the counters moved during the
        // run and were not printed only at the end.
        EXPECT_TRUE(std::regex_search(live, std::regex("VCL Memory +2 live"))) << run.Output;
        // Peak: the three left alive and the damaged one; reallocations replace their block.
        EXPECT_EQ(LastVclCounters(live), (std::vector<int>{3, 4, 24 + 48 + 96})) << run.Output;
        // The overwritten guard is already reported as an error while the target runs, before the
        // final dump.
        EXPECT_TRUE(std::regex_search(live, std::regex("Error +1 live"))) << run.Output;
    }
    {
        SCOPED_TRACE("the final dump holds exactly the blocks left alive, with their sizes");
        const std::string final = run.From("final dump (");
        ASSERT_FALSE(final.empty()) << run.Output;
        // The error record is not among the live resources: three are counted although one error
        // is listed as well. The 168 bytes are 24 + 48 + 96, the requested sizes without the guard
        // bytes.
        EXPECT_TRUE(final.find("  3 live resources\n  VCL Memory               3 live, 168 bytes\n")
            != std::string::npos)
            << run.Output;
        // The dot does not match a line break, so the size and the function name must stand on the
        // same line.
        for (int size : {24, 48, 96})
            EXPECT_TRUE(
                std::regex_search(final, std::regex("size " + std::to_string(size) + " .*\"GetMem\"")))
                << size << "\n"
                << run.Output;
    }
    {
        SCOPED_TRACE("the damaged guard is one error; every release found its block");
        const std::string final = run.From("final dump (");
        // The error's text must be on the line right after the count.
        EXPECT_TRUE(std::regex_search(final, std::regex("errors: 1\n.*\"Write above the upper bound\\.\"\n")))
            << run.Output;
        EXPECT_TRUE(final.find("warnings: 0") != std::string::npos) << run.Output;
    }
}

TEST(HostVclRun, WithoutGuardsOrWithoutTrackingTheTargetRunsAsBefore)
{
    // Without guard bytes the overrun goes unnoticed, but the blocks are counted as before.
    // Without tracking the guard option has no effect: there are no memory items, no resources and
    // no errors.
    struct TCase {
        const char* Options;
        const char* Items;
        const char* FinalDump; // what the final dump starts with
        const char* Errors;
    } cases[] = {
        {"--memory-tracking on --guard-bytes off",
            ": 7 items (Error, Warning, kernel, VCL Memory, MSVC++ Memory, VB Memory, BCB RTL Memory)\n",
            "  3 live resources\n  VCL Memory               3 live, 168 bytes\n", "errors: 0"},
        {"--memory-tracking off --guard-bytes on", ": 3 items (Error, Warning, kernel)\n",
            "  0 live resources\n", "errors: 0"},
    };
    for (const TCase& c : cases) {
        const THostRun run = RunHost(std::string("--no-extensions ") + c.Options, "", "vcl-demo.exe");
        EXPECT_EQ(run.ExitCode, 0u) << c.Options << "\n" << run.Output;
        EXPECT_TRUE(run.Has(kVclDemoDone)) << c.Options << "\n" << run.Output;
        EXPECT_TRUE(run.Has(c.Items)) << c.Options << "\n" << run.Output;
        const std::string final = run.From("final dump (");
        // The first line of the dump carries its file name, which differs from run to run, so the
        // comparison starts on the next line.
        const size_t body = final.find('\n');
        ASSERT_NE(body, std::string::npos) << c.Options << "\n" << run.Output;
        // Compares from the start of that line, so nothing may stand before the expected text.
        EXPECT_EQ(final.compare(body + 1, std::strlen(c.FinalDump), c.FinalDump), 0) << c.Options << "\n"
                                                                                     << run.Output;
        EXPECT_TRUE(final.find(c.Errors) != std::string::npos) << c.Options << "\n" << run.Output;
        // The overrun of the block must not turn into an exception in the target in either
        // setting.
        EXPECT_FALSE(run.Has("exception 0x")) << c.Options << "\n" << run.Output;
    }
}

// Blocks of a VCL runtime package and values of the Visual Basic runtime, both reached through the
// target's import slots that the host redirects to the catalogue's replacements.
TEST(HostRuntimesRun, PackageBlocksAndVisualBasicValuesAreCountedAndDumped)
{
    const THostRun run
        = RunHost("--no-extensions --memory-tracking on --guard-bytes on", "", "runtime-demo.exe");
    ASSERT_EQ(run.ExitCode, 0u) << run.Output;
    ASSERT_TRUE(run.Has("runtime-demo: left 3 VCL blocks (32, 64, 16 bytes), 1 array, 1 string and 1 object "
                        "alive, wrote past the end of one package block"))
        << run.Output;
    const std::string live = run.From("live counters on");
    // Cuts off the unload phase, which drops the Visual Basic records and would change the last
    // counter line. If the marker is absent, the whole rest is kept.
    const std::string running = live.substr(0, live.find("library unloading"));
    {
        SCOPED_TRACE("VCL blocks: the three left alive; the damaged one counted in the peak");
        // Three blocks of 32 + 64 + 16 = 112 bytes are alive; the damaged one, released by then,
        // makes the peak 4.
        EXPECT_EQ(LastVclCounters(running), (std::vector<int>{3, 4, 32 + 64 + 16})) << run.Output;
        EXPECT_TRUE(std::regex_search(running, std::regex("Error +1 live"))) << run.Output;
    }
    {
        SCOPED_TRACE(
            "Visual Basic: the array (20 elements), the string (4 characters) and the object (40 bytes)");
        // The expected 64 is 20 + 4 + 40: the array adds its number of elements, the string its
        // number of characters and the object its bytes.
        const std::regex vb("VB Memory +([0-9]+) live \\(peak ([0-9]+)\\), ([0-9]+) bytes");
        std::string last;
        // Keeps the last matching line as "live peak bytes"; the text stays empty and fails the
        // comparison if there is none.
        for (auto it = std::sregex_iterator(running.begin(), running.end(), vb); it != std::sregex_iterator();
             ++it)
            last = (*it)[1].str() + " " + (*it)[2].str() + " " + (*it)[3].str();
        EXPECT_EQ(last, "3 4 64") << run.Output;
    }
    {
        SCOPED_TRACE("unload drops the Visual Basic records before the final dump");
        const std::string final = run.From("final dump (");
        ASSERT_FALSE(final.empty()) << run.Output;
        // The total is 3 and not 6, so the array, the string and the object are gone from the dump
        // as a whole and not just from their own line.
        EXPECT_TRUE(final.find("  3 live resources\n  VCL Memory               3 live, 112 bytes\n")
            != std::string::npos)
            << run.Output;
        EXPECT_TRUE(std::regex_search(final, std::regex("size 16 .*\"SysGetMem\"\n"))) << run.Output;
        EXPECT_EQ(final.find("VB Memory"), std::string::npos) << run.Output;
        EXPECT_TRUE(std::regex_search(final, std::regex("errors: 1\n.*\"Write above the upper bound\\.\"\n")))
            << run.Output;
        EXPECT_TRUE(final.find("warnings: 0") != std::string::npos) << run.Output;
    }
}

// The host's database folder with the database file and the two tables that start-up reads; the others
// are missing, which the preparation for checks at start-up passes over silently.
TEST(HostVclRun, TheSignatureDatabaseNamesTheCreatingFunctionInDumps)
{
    // Ends with a backslash so that file names can be appended; the process number keeps parallel
    // runs apart.
    const std::string folder = TempFolder() + "wt_sigbase_" + std::to_string(GetCurrentProcessId()) + "\\";
    CreateDirectoryA(folder.c_str(), nullptr);
    const char* const tables[]
        = {"StringValues", "Libraries", "Platforms", "Types", "Constants", "Structures", "Descriptions",
            "Functions", "StructureParams", "FunctionParams", "FunctionPlatformLinks", "FunctionParamValues",
            "FunctionParamsCombination", "StructureParamValues", "StructureParamsCombination", "FunctionPVPL",
            "StructurePVPL", "FunctionParamsIgnoreList", "StructureParamsIgnoreList"};
    // The database file is an INI text that maps each table name to a file. All tables are listed,
    // although only Libraries and Functions are written below.
    std::string database = "[WinAPIDatabase]\r\n";
    for (const char* table : tables)
        database += std::string(table) + "=" + table + ".dat\r\n";
    // GetMem is the entry that matters here. It has LibraryID 0, which matches no row of
    // Libraries, while CreateFileA points to kernel32.dll.
    const std::pair<const char*, std::string> files[] = {
        {"sigbase.wdb", database + "IDEType=2\r\n"},
        {"Libraries.dat", "RecId;LibraryID;LibraryName\r\n1;1;kernel32.dll\r\n"},
        {"Functions.dat", "RecId;ID;Name;LibraryID\r\n1;5;CreateFileA;1\r\n2;7;GetMem;0\r\n"},
    };
    for (const auto& [name, text] : files) {
        // Opened without sharing and closed at once, so the host can open the file when it starts.
        HANDLE h = CreateFileA((folder + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(h, text.data(), DWORD(text.size()), &written, nullptr);
        CloseHandle(h);
    }
    // Without its last "\", which would escape the closing quote; the host puts it back.
    const std::string option = "--database \"" + folder.substr(0, folder.size() - 1) + "\"";
    const THostRun run = RunHost("--no-extensions --memory-tracking on " + option, "", "vcl-demo.exe");
    // The files are removed before the first ASSERT, because a failing one leaves the test and
    // would skip the clean-up.
    for (const auto& file : files)
        DeleteFileA((folder + file.first).c_str());
    RemoveDirectoryA(folder.c_str());
    ASSERT_EQ(run.ExitCode, 0u) << run.Output;
    ASSERT_TRUE(run.Has(kVclDemoDone)) << run.Output;
    const std::string final = run.From("final dump (");
    // GetMem must appear twice: plain after the thread, where the database supplies the name, and
    // then in quotes, as it also appears in runs without a database.
    for (int size : {24, 48, 96})
        EXPECT_TRUE(std::regex_search(
            final, std::regex("size " + std::to_string(size) + " +thread [0-9]+ +GetMem +\"GetMem\"")))
            << size << "\n"
            << run.Output;
}

// The debug C runtime's and the C++Builder runtime's blocks as the host sees them: the hooks go in at
// start-up (the debug runtime's by the library, the C++Builder runtime's through the host's redirection
// of the catalogue's functions), every block is counted and dumped under its item, the damaged guard is
// one error, and the runtime keeps working to the end.
TEST(HostRuntimeRun, BlocksOfTheDebugAndCppBuilderRuntimesAreCountedDumpedAndChecked)
{
    // Both programs leave the same blocks, 168 bytes in all, so only the item line differs. Its
    // column spacing is part of the comparison.
    const struct {
        const char* Target;
        const char* Item; // its line in the final dump
    } targets[] = {{"crt-demo", "  MSVC++ Memory            3 live, 168 bytes\n"},
        {"bcb-demo", "  BCB RTL Memory           3 live, 168 bytes\n"}};
    // Guards decide whether the overrun is reported, and tracking decides whether blocks are
    // recorded at all. Guards without tracking therefore give neither.
    const struct {
        const char* Options;
        bool Tracked;
        const char* Errors; // a pattern
    } cases[] = {
        {"--memory-tracking on --guard-bytes on", true, "errors: 1\n.*\"Write above the upper bound\\.\"\n"},
        {"--memory-tracking on --guard-bytes off", true, "errors: 0"},
        {"--memory-tracking off --guard-bytes on", false, "errors: 0"},
    };
    for (const auto& t : targets)
        for (const auto& c : cases) {
            // Names the target and options in every failure below, since two targets with three
            // settings make six runs through the same checks.
            SCOPED_TRACE(std::string(t.Target) + " " + c.Options);
            const THostRun run
                = RunHost(std::string("--no-extensions ") + c.Options, "", t.Target + std::string(".exe"));
            EXPECT_EQ(run.ExitCode, 0u) << run.Output;
            // The target counts its own failed releases, so 0 shows that the runtime accepted
            // every block back while the hooks were in.
            EXPECT_TRUE(run.Has(
                t.Target + std::string(": left 3 blocks alive, wrote past the end of one, 0 bad releases")))
                << run.Output;
            const std::string final = run.From("final dump (");
            // Without tracking the expected dump is the same empty one for both targets.
            const std::string dump = c.Tracked ? t.Item : "  0 live resources\n";
            EXPECT_TRUE(final.find(dump) != std::string::npos) << run.Output;
            // Errors is used as a pattern because the line with the guard message begins with text
            // that varies.
            EXPECT_TRUE(std::regex_search(final, std::regex(c.Errors))) << run.Output;
            EXPECT_TRUE(final.find("warnings: 0") != std::string::npos) << run.Output;
            EXPECT_FALSE(run.Has("exception 0x")) << run.Output;
        }
}

// A target that links the debug C runtime statically, named to the host as such a module: hooked by the
// host-entered routine once the library runs (or by start-up when the records are there before it), its
// blocks counted and dumped, and the runtime's own hook and calls given back when the target unloads the
// library and goes on allocating.
TEST(HostRuntimeRun, AStaticallyLinkedDebugRuntimeIsHookedThroughTheHostAndGivenBackAtUnload)
{
    const struct {
        const char* Options;
        bool Tracked;
        const char* Errors; // a pattern
    } cases[] = {
        {"--memory-tracking on --guard-bytes on --static-runtime crtstatic-demo.exe --remote-hook", true,
            "errors: 1\n.*\"Write above the upper bound\\.\"\n"},
        {"--memory-tracking on --guard-bytes off --static-runtime CRTSTATIC-DEMO.EXE --remote-hook", true,
            "errors: 0"},
        {"--memory-tracking on --guard-bytes on --static-runtime crtstatic-demo.exe", true,
            "errors: 1\n.*\"Write above the upper bound\\.\"\n"},
        {"--memory-tracking on --guard-bytes on --remote-hook", false, "errors: 0"}, // not named
        {"--memory-tracking off --guard-bytes on --static-runtime crtstatic-demo.exe --remote-hook", false,
            "errors: 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Options);
        const THostRun run = RunHost(std::string("--no-extensions ") + c.Options, "", "crtstatic-demo.exe");
        EXPECT_EQ(run.ExitCode, 0u) << run.Output;
        EXPECT_TRUE(run.Has("crtstatic-demo: left 3 blocks alive, wrote past the end of one, 0 bad releases"))
            << run.Output;
        EXPECT_TRUE(run.Has("crtstatic-demo: after unload the hook is given back and 100 allocations ran, 0 "
                            "bad releases"))
            << run.Output;
        const std::string final = run.From("final dump (");
        const std::string dump
            = c.Tracked ? "  MSVC++ Memory            3 live, 168 bytes\n" : "  0 live resources\n";
        EXPECT_TRUE(final.find(dump) != std::string::npos) << run.Output;
        for (int size : {24, 48, 96}) {
            if (c.Tracked) {
                EXPECT_TRUE(std::regex_search(
                    final, std::regex("size " + std::to_string(size) + " .*\"allocated memory\"\n")))
                    << size << "\n"
                    << run.Output;
            }
        }
        EXPECT_TRUE(std::regex_search(final, std::regex(c.Errors))) << run.Output;
        EXPECT_TRUE(final.find("warnings: 0") != std::string::npos) << run.Output;
        EXPECT_FALSE(run.Has("exception 0x")) << run.Output;
    }
}

} // namespace
