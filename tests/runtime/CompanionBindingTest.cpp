// Finding and loading the companion libraries: the product folder, the "Extensions" fallback, the
// module proxy's hold on a library, the crash-dump set-up and the stack-walk binding.
#include <gtest/gtest.h>

#include "runtime/HookSeams.h"
#include "runtime/uProduct.h"
#include "runtime/uStackWalk.h"
#include "runtime/uStackWalkHlpIntf.h"
#include "runtime/znDump_EXP.h"
#include "runtime/znModuleIntf_EXP.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

// The failed assertion of a test below reaches the runtime whatever the build type.
#undef NDEBUG
#include <assert.h>

// Outside the unnamed namespace and out of the optimiser's sight, so that the call goes through the
// object's table: the compiler may not assume it knows every class derived from the probe.
struct TRuntimeFailureProbe;
__attribute__((noipa)) void CallMember(TRuntimeFailureProbe* probe);

struct TRuntimeFailureProbe {
    // Called while the object is still its abstract base: the pure-virtual slot is taken.
    TRuntimeFailureProbe() { CallMember(this); }
    virtual ~TRuntimeFailureProbe() = default;
    virtual void Member() = 0;
};
void CallMember(TRuntimeFailureProbe* probe)
{
    probe->Member();
}
struct TRuntimeFailureProbeDerived : TRuntimeFailureProbe {
    void Member() override { }
};

namespace {

// Checks the binding units against real DLLs on disk, whose names, folders and load counts are the
// test data. TTempFolder copies built libraries from the test program's folder into a throwaway
// product folder, and the Probe tests reach the units through the exports of binding_probe.dll,
// with the environment variable pointing at that folder. The remaining tests call the units linked
// into the program itself, where the program's own folder counts. Load state belongs to the whole
// process, so a test has to let go of the libraries it loaded before the next one looks. The dump
// test also runs in a child process, because its switch is read from the command line.
std::string ThisFolder()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    // Keeps the closing separator: "C:\bin\tests.exe" gives "C:\bin\". Callers append file names
    // directly and cut the separator off where a bare folder is needed.
    return s.substr(0, s.find_last_of("\\/") + 1);
}

// A fresh folder under the temporary folder, removed with what it holds.
struct TTempFolder {
    std::string path;
    TTempFolder()
    {
        // Together with the process id this keeps folders apart: the second one of process 1234
        // ends in "wtbind1234_2". The path has no closing separator.
        static int n = 0;
        char tmp[MAX_PATH];
        GetTempPathA(MAX_PATH, tmp);
        path
            = std::string(tmp) + "wtbind" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++n);
        CreateDirectoryA(path.c_str(), nullptr);
        CreateDirectoryA((path + "\\Extensions").c_str(), nullptr);
    }
    // The new name makes the copy a module of its own, with its own load count. It may include the
    // subfolder, as in "Extensions\InExtensions.dll", and an existing file is overwritten.
    std::string Put(const char* built, const std::string& as) const
    {
        std::string target = path + "\\" + as;
        EXPECT_TRUE(CopyFileA((ThisFolder() + built).c_str(), target.c_str(), FALSE)) << target;
        return target;
    }
    ~TTempFolder()
    {
        // Windows does not delete a DLL that is still loaded, so a test must have freed its copies
        // before this runs, or the files and the folder stay behind.
        for (const char* sub : {"\\Extensions\\", "\\"}) {
            WIN32_FIND_DATAA fd;
            std::string dir = path + sub;
            HANDLE f = FindFirstFileA((dir + "*.dll").c_str(), &fd);
            if (f != INVALID_HANDLE_VALUE) {
                do
                    DeleteFileA((dir + fd.cFileName).c_str());
                while (FindNextFileA(f, &fd));
                FindClose(f);
            }
        }
        // The subfolder goes first because RemoveDirectory takes only empty folders.
        RemoveDirectoryA((path + "\\Extensions").c_str());
        RemoveDirectoryA(path.c_str());
    }
};

// The binding units as the library has them: inside a DLL, reading the product folder variable.
class Probe : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Loaded once for the suite; the function pointers below are static and depend on this
        // module staying loaded.
        dll = LoadLibraryA((ThisFolder() + "binding_probe.dll").c_str());
        ASSERT_NE(dll, nullptr);
        productPath = reinterpret_cast<decltype(productPath)>(
            reinterpret_cast<void*>(GetProcAddress(dll, "ProbeProductPath")));
        loadLibrary = reinterpret_cast<decltype(loadLibrary)>(
            reinterpret_cast<void*>(GetProcAddress(dll, "ProbeLoadProductLibrary")));
        createProxy = reinterpret_cast<decltype(createProxy)>(
            reinterpret_cast<void*>(GetProcAddress(dll, "ProbeCreateProxy")));
    }
    // The variable is set anew for each test because the folder is a member and so differs from
    // test to test.
    void SetUp() override { SetEnvironmentVariableA("Hollenby_Product_Path", folder.path.c_str()); }
    void TearDown() override { SetEnvironmentVariableA("Hollenby_Product_Path", nullptr); }

    // The loaded module's log, read through its own export.
    static std::string ModuleLog(const std::string& path)
    {
        // Takes no reference, so reading the log does not change when the library is unloaded.
        HMODULE m = GetModuleHandleA(path.c_str());
        if (!m)
            return "(not loaded)";
        auto read = reinterpret_cast<void(__stdcall*)(char*, int)>(
            reinterpret_cast<void*>(GetProcAddress(m, "FakeModuleLog")));
        char text[512];
        read(text, sizeof text);
        return text;
    }
    // Returns null with a failed expectation when the creation fails, so callers assert on the
    // result. The caller must release the proxy.
    IModuleProxy* MakeProxy(const char* name)
    {
        IModuleProxy* proxy = nullptr;
        char error[512] = "";
        EXPECT_TRUE(createProxy(name, &proxy, error, sizeof error)) << error;
        return proxy;
    }

    static inline HMODULE dll = nullptr;
    static inline void(__stdcall* productPath)(char*, int) = nullptr;
    static inline BOOL(__stdcall* loadLibrary)(const char*, HMODULE*, char*, int) = nullptr;
    static inline BOOL(__stdcall* createProxy)(const char*, IModuleProxy**, char*, int) = nullptr;
    TTempFolder folder;
};

TEST_F(Probe, LoadsFromTheProductFolderThenItsExtensionsFolder)
{
    char path[MAX_PATH];
    productPath(path, sizeof path);
    // The variable's text comes back as it was set, with no separator added.
    EXPECT_EQ(path, folder.path);

    struct TCase {
        const char* where;
        const char* name;
    };
    for (TCase c : {TCase{"\\", "InProduct.dll"}, TCase{"\\Extensions\\", "InExtensions.dll"}}) {
        // Dropping the leading separator turns "\" into nothing and "\Extensions\" into
        // "Extensions\", which gives the target name relative to the product folder.
        std::string file = folder.Put("unwindsvc.dll", std::string(c.where).substr(1) + c.name);
        HMODULE h = nullptr;
        char error[512] = "";
        ASSERT_TRUE(loadLibrary(c.name, &h, error, sizeof error)) << error;
        char loaded[MAX_PATH];
        GetModuleFileNameA(h, loaded, MAX_PATH);
        // Compares the full path, so a library of the same name found elsewhere would fail; case
        // is ignored as in Windows file names.
        EXPECT_EQ(lstrcmpiA(loaded, file.c_str()), 0) << loaded;
        FreeLibrary(h);
    }
}

TEST_F(Probe, MissingLibraryRaisesTheNotFoundText)
{
    HMODULE h = nullptr;
    char error[512] = "";
    EXPECT_FALSE(loadLibrary("Missing.dll", &h, error, sizeof error));
    EXPECT_EQ(std::string(error), "File Missing.dll not found. Product located at: " + folder.path);

    // No product folder: nothing is searched, not even the drive's root.
    SetEnvironmentVariableA("Hollenby_Product_Path", nullptr);
    // kernel32.dll exists on every Windows system and a plain load by name would succeed, so the
    // failure shows that the name was not passed on without a folder.
    EXPECT_FALSE(loadLibrary("kernel32.dll", &h, error, sizeof error));
    EXPECT_EQ(std::string(error), "File kernel32.dll not found. Product located at: ");
}

TEST_F(Probe, ProxyRegistersThroughTheBindingSlotsAndFreesTheLibraryOnce)
{
    std::string file = folder.Put("fake_module.dll", "Module.dll");
    IModuleProxy* proxy = MakeProxy("Module.dll");
    ASSERT_NE(proxy, nullptr);
    // Keeps the module loaded after the proxy lets go, so that its log can still be read.
    HMODULE own = LoadLibraryA(file.c_str()); // a reference of the test's own
    EXPECT_EQ(ModuleLog(file), "GetModuleIntf;add5;");

    IznModuleIntf* intf = nullptr;
    proxy->GetModuleIntf(&intf);
    ASSERT_NE(intf, nullptr);
    intf->Release();

    proxy->Unload();
    // The notification is removed before the interface is released, and both happen while the
    // library is still loaded.
    EXPECT_EQ(ModuleLog(file), "GetModuleIntf;add5;remove6;released;");
    // Two references exist before the first Unload, the proxy's and the test's. That call takes
    // one, and neither this one nor the Release may take the other.
    proxy->Unload();
    proxy->Release();
    EXPECT_NE(GetModuleHandleA(file.c_str()), nullptr) << "freed more than once";
    FreeLibrary(own);
    // The module is gone after the test's own free, so the proxy did give up its reference.
    EXPECT_EQ(GetModuleHandleA(file.c_str()), nullptr) << "never freed";
}

TEST_F(Probe, ModuleGoingAwayReleasesTheInterfaceAndTheLibraryIsFreedAfterTheCallback)
{
    std::string file = folder.Put("fake_module.dll", "Module.dll");
    IModuleProxy* proxy = MakeProxy("Module.dll");
    ASSERT_NE(proxy, nullptr);
    HMODULE own = LoadLibraryA(file.c_str());
    auto fire = reinterpret_cast<void(__stdcall*)()>(
        reinterpret_cast<void*>(GetProcAddress(own, "FakeModuleFireDestroyed")));
    // The function pointer outlives this reference because the proxy still holds the library.
    FreeLibrary(own); // the proxy's reference is the only one again

    // Freeing the library inside this call would unmap the code it has to return to, so the proxy
    // only releases the interface for now.
    fire();
    // Still loaded: the callback ran inside the library.
    EXPECT_EQ(ModuleLog(file), "GetModuleIntf;add5;remove6;released;notified;");
    // A value other than null shows that GetModuleIntf writes null itself and does not just leave
    // the argument alone.
    IznModuleIntf* intf = reinterpret_cast<IznModuleIntf*>(1);
    proxy->GetModuleIntf(&intf);
    EXPECT_EQ(intf, nullptr);

    // The callback has returned by now, so the postponed free can take place.
    proxy->Unload();
    EXPECT_EQ(GetModuleHandleA(file.c_str()), nullptr);
    proxy->Unload(); // nothing left to do
    proxy->Release();
}

DWORD WINAPI FireDestroyedThread(void* fire)
{
    reinterpret_cast<void(__stdcall*)()>(fire)();
    return 0;
}

// The module goes away on another thread while the binding is asked for its interface: once the
// proxy has begun to let the interface go, the binding hands out none (an interface taken from under
// the release would outlive the module's last reference).
TEST_F(Probe, AnInterfaceThatIsBeingReleasedIsNotHandedOut)
{
    std::string file = folder.Put("fake_module.dll", "Module.dll");
    auto get = reinterpret_cast<BOOL(__stdcall*)(IUnknown**, char*, int)>(
        reinterpret_cast<void*>(GetProcAddress(dll, "ProbeBindingGet")));
    auto finalize = reinterpret_cast<BOOL(__stdcall*)(char*, int)>(
        reinterpret_cast<void*>(GetProcAddress(dll, "ProbeBindingFinalize")));
    char error[512] = "";
    IUnknown* intf = nullptr;
    ASSERT_TRUE(get(&intf, error, sizeof error)) << error;
    ASSERT_NE(intf, nullptr);
    intf->Release();

    HMODULE own = LoadLibraryA(file.c_str());
    auto fire = reinterpret_cast<void*>(GetProcAddress(own, "FakeModuleFireDestroyed"));
    auto hold = reinterpret_cast<void(__stdcall*)(HANDLE, HANDLE)>(
        reinterpret_cast<void*>(GetProcAddress(own, "FakeModuleHoldUnregister")));
    HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    hold(entered, release);
    HANDLE t = CreateThread(nullptr, 0, &FireDestroyedThread, fire, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(entered, 10000), WAIT_OBJECT_0);

    intf = reinterpret_cast<IUnknown*>(1);
    EXPECT_TRUE(get(&intf, error, sizeof error)) << error;
    EXPECT_EQ(intf, nullptr);
    if (intf && intf != reinterpret_cast<IUnknown*>(1))
        intf->Release();

    SetEvent(release);
    EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    CloseHandle(t);
    hold(nullptr, nullptr);
    CloseHandle(entered);
    CloseHandle(release);
    EXPECT_EQ(ModuleLog(file), "GetModuleIntf;add5;remove6;released;notified;");
    EXPECT_TRUE(finalize(error, sizeof error)) << error;
    FreeLibrary(own);
    EXPECT_EQ(GetModuleHandleA(file.c_str()), nullptr);
}

TEST_F(Probe, LibraryWithoutModuleInterface)
{
    // No "GetModuleIntf" export: the proxy holds no interface.
    folder.Put("unwindsvc.dll", "NoIntf.dll");
    IModuleProxy* proxy = MakeProxy("NoIntf.dll");
    ASSERT_NE(proxy, nullptr);
    IznModuleIntf* intf = reinterpret_cast<IznModuleIntf*>(1);
    proxy->GetModuleIntf(&intf);
    EXPECT_EQ(intf, nullptr);
    // Release without an Unload before it must free the library as well.
    proxy->Release();
    EXPECT_EQ(GetModuleHandleA((folder.path + "\\NoIntf.dll").c_str()), nullptr);

    // An interface that is not a module interface raises, and the library is let go again.
    std::string file = folder.Put("fake_module.dll", "NotModule.dll");
    IModuleProxy* none = nullptr;
    char error[512] = "";
    EXPECT_FALSE(createProxy("NotModule.dll", &none, error, sizeof error));
    EXPECT_STREQ(error, "Interface not supported");
    // The failed creation hands out no proxy, so nobody else could free the library later.
    EXPECT_EQ(GetModuleHandleA(file.c_str()), nullptr);
}

// Runs the unload on a thread of its own, so the test can stop waiting if it hangs.
DWORD WINAPI FreeLibraryThread(void* module)
{
    return FreeLibrary(static_cast<HMODULE>(module));
}

TEST_F(Probe, ChannelClosesInsideTheLoaderLockAtUnload)
{
    // A copy of its own, so that this load is the only one and FreeLibrary runs its detach.
    std::string probe = folder.Put("binding_probe.dll", "UnloadProbe.dll");
    std::string bin = ThisFolder();
    // The channel's companion libraries are looked up next to the test program instead of in the
    // temporary folder. The last character is cut off, so "C:\bin\" becomes "C:\bin".
    SetEnvironmentVariableA("Hollenby_Product_Path", bin.substr(0, bin.size() - 1).c_str());
    HMODULE m = LoadLibraryA(probe.c_str());
    ASSERT_NE(m, nullptr);
    auto open = reinterpret_cast<BOOL(__stdcall*)(int32_t, char*, int)>(
        reinterpret_cast<void*>(GetProcAddress(m, "ProbeOpenChannel")));
    char error[512] = "";
    // The id is derived from the process id so that test runs side by side do not meet on one
    // channel: process 1000 gets 16009.
    ASSERT_TRUE(open(static_cast<int32_t>(GetCurrentProcessId() * 16 + 9), error, sizeof error)) << error;

    // The channel's threads run; the unload must not wait for anything that needs the loader lock.
    HANDLE t = CreateThread(nullptr, 0, &FreeLibraryThread, m, 0, nullptr);
    ASSERT_NE(t, nullptr);
    // A detach that waited for a thread to end would hang here, since an ending thread needs the
    // loader lock that the unload is holding.
    EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0) << "unload hangs";
    CloseHandle(t);
    EXPECT_EQ(GetModuleHandleA(probe.c_str()), nullptr);
}

// In a program (the main module) the product folder is the program's own.
TEST(ProductPath, MainModuleUsesTheExecutableFolder)
{
    // A misleading value, to show that the main module does not look at the variable.
    SetEnvironmentVariableA("Hollenby_Product_Path", "C:\\elsewhere");
    EXPECT_EQ(GetProductPath(), ThisFolder());
    // The doubled separator is expected: "C:\bin\" plus "\Extensions" gives "C:\bin\\Extensions",
    // which Windows accepts as a path.
    EXPECT_EQ(GetExtensionsPath(), ThisFolder() + "\\Extensions");
    EXPECT_EQ(StackHelperPath(), ThisFolder() + "\\Extensions\\unwindsvc.dll");
    SetEnvironmentVariableA("Hollenby_Product_Path", nullptr);
}

TEST(CommandLineSwitch, MatchesDashOrSlashIgnoringCase)
{
    struct TCase {
        const char* line;
        bool found;
    };
    // The first word is the program and is skipped, even if it looks like the switch. Quotes group
    // a word and are dropped before the comparison, and the whole word must match, so neither
    // "-EnableDumps" nor the quoted text with a space counts.
    const TCase cases[] = {
        {"target.exe -EnableDump", true},
        {"target.exe /enabledump", true},
        {"\"C:\\My Apps\\target.exe\" x \"-ENABLEDUMP\"", true},
        {"target.exe EnableDump", false},
        {"target.exe -EnableDumps", false},
        {"-EnableDump", false}, // the program itself
        {"target.exe \"-Enable Dump\"", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindCmdLineSwitch(c.line, "EnableDump"), c.found) << c.line;
}

std::wstring DumpLog()
{
    HMODULE m = GetModuleHandleA("znDump.dll");
    if (!m)
        return L"(not loaded)";
    auto read = reinterpret_cast<int32_t(__stdcall*)(wchar_t*, int32_t)>(
        reinterpret_cast<void*>(GetProcAddress(m, "ReadDumpLog")));
    // The first call asks for the length alone, and one more character makes room for the
    // terminator. A log of 20 characters gets a buffer of 21 and is cut back to 20 by the second
    // call's result.
    std::wstring text(read(nullptr, 0) + 1, L'\0');
    text.resize(read(text.data(), static_cast<int32_t>(text.size())));
    return text;
}

// Runs twice: as part of the suite (no switch: the dump library is never loaded) and in a child
// process started with "/EnableDump" by the test after it.
TEST(InitDumpSwitch, DumpLibraryFollowsTheEnableDumpSwitch)
{
    bool enabled = FindCmdLineSwitch(GetCommandLineA(), "EnableDump");
    InitDump();
    // Without the switch the error handlers must stay unset as well, since they would have no dump
    // library to call.
    if (!enabled) {
        EXPECT_EQ(GetModuleHandleA("znDump.dll"), nullptr);
        EXPECT_EQ(RuntimeErrorHandlers().AssertFailed, nullptr);
        EXPECT_EQ(RuntimeErrorHandlers().AbstractCall, nullptr);
        return;
    }
    std::wstring folder;
    for (char c : ThisFolder())
        folder += static_cast<wchar_t>(c);
    std::wstring log = DumpLog();
    std::wstring first = log.substr(0, log.find(L'\n'));
    EXPECT_EQ(first,
        L"Initialize|Tarrow|Hollenby||www.hollenby.com|/register/bugreport.asp|" + folder + L"\\Logs\\|"
            + folder + L"\\dbghelp.dll|67");
    size_t modules = 0;
    // Counts the entries by their prefix; searching on from p + 1 keeps the same entry from being
    // found twice.
    for (size_t p = log.find(L"AddModule|"); p != std::wstring::npos; p = log.find(L"AddModule|", p + 1))
        ++modules;
    EXPECT_EQ(modules, 17u);
    EXPECT_NE(log.find(L"AddModule|WiretapHook.dll\n"), std::wstring::npos);
    // Setting up must not write a dump by itself; the two handler calls below are what cause one
    // each.
    EXPECT_EQ(log.find(L"WriteDump"), std::wstring::npos);

    ASSERT_NE(RuntimeErrorHandlers().AssertFailed, nullptr);
    RuntimeErrorHandlers().AssertFailed("x", __FILE__, __LINE__);
    RuntimeErrorHandlers().AbstractCall();
    log = DumpLog();
    // "WriteDump" and its line break are 10 characters, so the last 20 hold exactly the two
    // entries.
    EXPECT_EQ(log.substr(log.size() - 20), L"WriteDump\nWriteDump\n");
    FinalizeDumpBinding();
    EXPECT_EQ(GetModuleHandleA("znDump.dll"), nullptr);
}

// Runs this program again with Arguments; collects what it writes and gives its exit code (1 when it
// could not be started or had to be stopped after 30 s), and its process id through Pid.
DWORD RunThisProgram(const std::string& arguments, std::string& output, DWORD& pid)
{
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string cmd = std::string("\"") + self + "\" " + arguments;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd, writeEnd;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0))
        return 1;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = si.hStdError = writeEnd;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        CloseHandle(readEnd);
        CloseHandle(writeEnd);
        return 1;
    }
    CloseHandle(writeEnd);
    pid = pi.dwProcessId;
    // A process that crashes may leave a debugger holding the pipe: the reading stops with the process.
    auto drain = [&] {
        char buf[4096];
        DWORD available = 0, n = 0;
        while (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && available
            && ReadFile(readEnd, buf, std::min<DWORD>(available, sizeof buf), &n, nullptr) && n)
            output.append(buf, n);
    };
    const DWORD start = GetTickCount();
    bool stopped = false;
    for (;;) {
        drain();
        if (WaitForSingleObject(pi.hProcess, 20) == WAIT_OBJECT_0)
            break;
        if (GetTickCount() - start > 30000) {
            TerminateProcess(pi.hProcess, 1);
            WaitForSingleObject(pi.hProcess, 5000);
            stopped = true;
            break;
        }
    }
    drain();
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    if (stopped) {
        code = 1;
        output += "\n(stopped after 30 s)";
    }
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(readEnd);
    return code;
}

// The dump file that the dump library leaves for a process of this program, as text ("(none)" when
// there is none); the file is removed.
std::wstring TakeDumpFile(DWORD pid)
{
    std::string program;
    {
        char self[MAX_PATH];
        const DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
        program = std::string(self, n);
        program = program.substr(program.find_last_of("\\/") + 1);
        program = program.substr(0, program.find_last_of('.'));
    }
    const std::string path = ThisFolder() + "Logs\\" + program + "-" + std::to_string(pid) + ".dmp";
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return L"(none)";
    std::wstring text(GetFileSize(file, nullptr) / sizeof(wchar_t), L'\0');
    DWORD read = 0;
    ReadFile(file, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &read, nullptr);
    CloseHandle(file);
    DeleteFileA(path.c_str());
    return text;
}

LONG WINAPI EndOnCrash(EXCEPTION_POINTERS* e)
{
    fprintf(stderr, "crashed with exception 0x%08lX\n", e->ExceptionRecord->ExceptionCode);
    fflush(stderr);
    TerminateProcess(GetCurrentProcess(), e->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

// The child of the next test: with the switch, a runtime failure named by the environment.
TEST(InitDumpSwitch, RuntimeFailureChild)
{
    char kind[32] = "";
    if (!GetEnvironmentVariableA("WIRETAP_TEST_RUNTIME_FAILURE", kind, sizeof kind)
        || !FindCmdLineSwitch(GetCommandLineA(), "EnableDump"))
        GTEST_SKIP() << "run by the next test";
    // A crash ends the child at once instead of waiting for a debugger.
    SetUnhandledExceptionFilter(&EndOnCrash);
    InitDump();
    if (std::string(kind) == "abstract") {
        TRuntimeFailureProbeDerived probe;
    } else {
        volatile bool holds = false;
        assert(holds);
    }
    ADD_FAILURE() << "the runtime did not stop";
}

TEST(InitDumpSwitch, APureVirtualCallOrAFailedAssertionWritesADumpAndTheRuntimeStillStops)
{
    if (FindCmdLineSwitch(GetCommandLineA(), "EnableDump"))
        GTEST_SKIP() << "this is the child";
    const struct {
        const char* kind;
        const char* runtimeMessage;
    } cases[] = {
        {"abstract", "pure virtual method called"},
        {"assert", "Assertion failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        SetEnvironmentVariableA("WIRETAP_TEST_RUNTIME_FAILURE", c.kind);
        std::string output;
        DWORD pid = 0;
        const DWORD code
            = RunThisProgram("--gtest_filter=InitDumpSwitch.RuntimeFailureChild /EnableDump", output, pid);
        SetEnvironmentVariableA("WIRETAP_TEST_RUNTIME_FAILURE", nullptr);
        EXPECT_NE(code, 0u) << output;
        EXPECT_NE(output.find(c.runtimeMessage), std::string::npos) << output;
        EXPECT_EQ(output.find("the runtime did not stop"), std::string::npos) << output;
        const std::wstring dump = TakeDumpFile(pid);
        EXPECT_NE(dump.find(L"Initialize|Tarrow|"), std::wstring::npos);
        const size_t at = dump.find(L"WriteDump\n");
        EXPECT_NE(at, std::wstring::npos) << "no dump written";
        EXPECT_EQ(dump.find(L"WriteDump", at + 1), std::wstring::npos) << "more than one dump";
    }
}

TEST(InitDumpSwitch, WithTheSwitchTheDumpLibraryReceivesItsRecords)
{
    if (FindCmdLineSwitch(GetCommandLineA(), "EnableDump"))
        GTEST_SKIP() << "this is the child";
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string cmd = std::string("\"") + self
        + "\" --gtest_filter=InitDumpSwitch.DumpLibraryFollowsTheEnableDumpSwitch /EnableDump";
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd, writeEnd;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &sa, 0));
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = si.hStdError = writeEnd;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
    CloseHandle(writeEnd);
    std::string output;
    char buf[4096];
    DWORD n;
    while (ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n)
        output.append(buf, n);
    WaitForSingleObject(pi.hProcess, 30000);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(readEnd);
    EXPECT_EQ(code, 0u) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    TakeDumpFile(pi.dwProcessId); // the child's two handler calls left one
}

TEST(StackWalkBinding, InstalledWalkersFillTheRecordWithinTheDepthSet)
{
    InstallStackWalkers();
    ASSERT_NE(StackWalkers().NoFrames, nullptr);
    ASSERT_NE(StackWalkers().WithFrames, nullptr);
    HMODULE exe = GetModuleHandleA(nullptr);
    // Depth 0 checks that a walk can be turned down to nothing, and the count is preset to -1 so
    // that even this 0 has to be written by the walker.
    for (int32_t depth : {0, 1, 3}) {
        SetMaxStackTrace(depth);
        for (TStackWalkProc walk : {StackWalkers().NoFrames, StackWalkers().WithFrames}) {
            TStackEntry entries[kMaxStackEntries] = {};
            int32_t count = -1;
            // Starts at this function's own frame, so the nearest callers, up to three of them,
            // are expected inside the test program's module.
            walk(__builtin_frame_address(0), &count, entries);
            EXPECT_EQ(count, depth);
            for (int i = 0; i < count; ++i)
                EXPECT_EQ(entries[i].AllocationBase, reinterpret_cast<intptr_t>(exe)) << i;
        }
    }
    SetSmartStackWalking(1);
    FinalizeStackWalkBinding();
    // The walkers' library must be unloaded by the finalizer, so no reference from the
    // installation may be left over.
    EXPECT_EQ(GetModuleHandleA("znstackw.dll"), nullptr);
}

} // namespace
