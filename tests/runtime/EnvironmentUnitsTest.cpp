// The process environment units: module names, version blocks, the Windows version table, the dump
// stream helper, the debug-client window's life cycle and the units that only load and unload state.
#include <gtest/gtest.h>
#include <windows.h>

#include "runtime/Errors.h"
#include "runtime/InjectPatchEngine.h"
#include "runtime/Utility.h"
#include "runtime/common_q.h"
#include "runtime/tracer.h"
#include "runtime/uDbg.h"
#include "runtime/uOS.h"
#include "runtime/uVersion.h"

#include <cstring>
#include <sstream>
#include <utility>

// Runs the environment units against the live process and checks what they leave behind. Version
// detection is fed a table of made-up systems, file versions are read from a real system DLL, and
// the window tests follow one process-wide client from creation to removal. Those tests share a
// single window class name, so each has to leave neither window nor class behind before the next
// one starts. Whether an unload went well is judged by where a procedure address lies: in this
// program, or in the address range of the probe DLL. The variants with a worker keep the creating
// thread alive on an event, because Windows lets only that thread destroy its window.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

TEST(WindowsVersion, MapsEveryReleaseAndNothingNewerThanXP)
{
    // The rows are passed in as plain values, so this test gives the same answer on whatever
    // system it runs.
    constexpr DWORD w9x = VER_PLATFORM_WIN32_WINDOWS, nt = VER_PLATFORM_WIN32_NT;
    // Minor version in the low word, major in the high one: 4.90 becomes 0x0004005A.
    constexpr int32_t me = MAKELONG(90, 4);
    // The rows sit on the edges of the ranges: on 9x, minor 89 is still Windows 98, 90 is ME and
    // 91 is unknown. A kernel32 value of 4.90 outranks both the reported 4.10 and the service
    // text, while 4.10 there changes nothing.
    const struct {
        DWORD platform, major, minor;
        const char* service;
        int32_t kernel32;
        TWindowsVersion code;
    } cases[] = {
        {w9x, 4, 0, "", 0, wvWin95},
        {w9x, 4, 0, "C", 0, wvWin95},
        {w9x, 4, 0, "B", 0, wvWin95OSR2},
        {w9x, 4, 3, " B ", 0, wvWin95OSR2}, // the service text is trimmed
        {w9x, 4, 10, "", 0, wvWin98},
        {w9x, 4, 89, "B", 0, wvWin98},
        {w9x, 4, 10, "A", 0, wvWin98SE},
        {w9x, 4, 10, " A", 0, wvWin98SE},
        {w9x, 4, 10, "", me, wvWinME}, // kernel32 4.90 before the service text
        {w9x, 4, 10, "A", me, wvWinME},
        {w9x, 4, 10, "", MAKELONG(10, 4), wvWin98},
        {w9x, 4, 90, "", 0, wvWinME},
        {w9x, 4, 91, "", 0, wvUnknown},
        {nt, 3, 51, "", 0, wvWinNT3},
        {nt, 4, 0, "Service Pack 6", 0, wvWinNT4},
        {nt, 5, 0, "", 0, wvWin2000},
        {nt, 5, 1, "Service Pack 3", 0, wvWinXP},
        {nt, 5, 2, "", 0, wvUnknown},
        {nt, 6, 0, "", 0, wvUnknown},
        {nt, 6, 1, "Service Pack 1", 0, wvUnknown},
        {VER_PLATFORM_WIN32s, 3, 10, "", 0, wvUnknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DetectWindowsVersion({c.platform, c.major, c.minor, c.service, c.kernel32}), c.code)
            << "platform " << c.platform << " " << c.major << "." << c.minor << " '" << c.service << "' "
            << std::hex << c.kernel32;
}

TEST(WindowsVersion, WineIsNT61AndSetsNoReleaseFlag)
{
    // These expectations hold only where the system reports itself as NT 6.1; another reported
    // version fails here before any flag is looked at.
    TWindowsVersionFields fields = QueryWindowsVersion();
    EXPECT_EQ(fields.PlatformId, DWORD(VER_PLATFORM_WIN32_NT));
    EXPECT_EQ(fields.MajorVersion, 6u);
    EXPECT_EQ(fields.MinorVersion, 1u);
    EXPECT_EQ(fields.Kernel32Version, 0) << "read on Windows 9x only";
    EXPECT_EQ(DetectWindowsVersion(), wvUnknown);

    IsWinXP = true; // left from an earlier detection
    // Has to clear flags as well as set them: 6.1 maps to wvUnknown, so the preset IsWinXP must
    // come back false although IsWinNT is true.
    InitWindowsVersion();
    EXPECT_TRUE(IsWinNT);
    for (bool flag :
        {IsWin95, IsWin95OSR2, IsWin98, IsWin98SE, IsWinME, IsWinNT3, IsWinNT4, IsWin2000, IsWinXP})
        EXPECT_FALSE(flag);
}

TEST(ModuleFiles, NameAndFolder)
{
    char expected[MAX_PATH];
    // A null module means the running executable, for the Windows call as well as for the two
    // helpers.
    GetModuleFileNameA(nullptr, expected, MAX_PATH);
    std::string name = GetModuleName(nullptr);
    EXPECT_EQ(name, expected);
    std::string folder = GetModuleFolder(nullptr);
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '\\');
    // Together with the next check this pins the cut at the last backslash: "C:\bin\t.exe" gives
    // the folder "C:\bin\" of 7 characters, and no backslash follows from index 7 on.
    EXPECT_EQ(name.compare(0, folder.size(), folder), 0);
    EXPECT_EQ(name.find('\\', folder.size()), std::string::npos);
}

TEST(ModuleFiles, VersionInformation)
{
    std::string kernel32 = GetModuleName(GetModuleHandleA("kernel32.dll"));
    ASSERT_TRUE(HasVersionInfo(kernel32));
    VS_FIXEDFILEINFO info{};
    ASSERT_TRUE(GetFixedFileInfo(kernel32, info));
    // The structure was zeroed above, so finding its documented signature shows that a real
    // version block was copied in.
    EXPECT_EQ(info.dwSignature, 0xFEEF04BDu);
    // No version part can be -1, as each is an unsigned 16-bit word, so an output left unwritten
    // would show up.
    int32_t major = -1, minor = -1, release = -1, build = -1;
    ASSERT_TRUE(GetFileVersion(kernel32, major, minor, release, build));
    // Each DWORD packs two parts, the more significant in the high word: a version starting 6.1
    // has dwFileVersionMS 0x00060001.
    EXPECT_EQ(major, HIWORD(info.dwFileVersionMS));
    EXPECT_EQ(minor, LOWORD(info.dwFileVersionMS));
    EXPECT_EQ(release, HIWORD(info.dwFileVersionLS));
    EXPECT_EQ(build, LOWORD(info.dwFileVersionLS));

    // This test program carries no version resource; the other file does not exist.
    for (const std::string& file : {GetModuleName(nullptr), GetModuleFolder(nullptr) + "no-such-file.dll"}) {
        EXPECT_FALSE(HasVersionInfo(file)) << file;
        VS_FIXEDFILEINFO untouched;
        // A failed read must leave the caller's structure alone. The fill makes dwSignature
        // 0x77777777, which zeroing or copying would change.
        std::memset(&untouched, 0x77, sizeof(untouched));
        EXPECT_FALSE(GetFixedFileInfo(file, untouched)) << file;
        EXPECT_EQ(untouched.dwSignature, 0x77777777u);
        // The same rule for the four separate outputs: after a failure each still holds the 42 it
        // had.
        major = minor = release = build = 42;
        EXPECT_FALSE(GetFileVersion(file, major, minor, release, build)) << file;
        EXPECT_EQ(major, 42);
        EXPECT_EQ(minor, 42);
        EXPECT_EQ(release, 42);
        EXPECT_EQ(build, 42);
    }
}

TEST(Utility, WriteDWordWritesFourLittleEndianBytes)
{
    std::ostringstream out;
    WriteDWord(out, 0x01020304);
    WriteDWord(out, -1);
    // The least significant byte goes first, so 0x01020304 is written as 04 03 02 01, and -1 as
    // four FF bytes.
    EXPECT_EQ(out.str(), std::string("\x04\x03\x02\x01\xFF\xFF\xFF\xFF", 8));

    std::ostringstream broken;
    // A stream that is already bad swallows writes silently; WriteDWord has to turn that into an
    // Exception, or a truncated dump would pass unnoticed.
    broken.setstate(std::ios::badbit);
    EXPECT_THROW(WriteDWord(broken, 1), Exception);
}

// Uses the system's STATIC class, so no class needs registering. The window belongs to the calling
// thread, whose queue then receives what is posted to it; the caller destroys it.
HWND MakeViewer()
{
    return CreateWindowExA(0, "STATIC", "viewer", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

// A module's handle is the address of its DOS header, so this is the instance under which the
// program's window classes are registered and looked up.
HINSTANCE ThisProgram()
{
    return reinterpret_cast<HINSTANCE>(&__ImageBase);
}

// Asks Windows which module contains the address. The reference count is left unchanged, so there
// is nothing to release, and an address outside every module leaves owner null and gives false.
bool ProcedureInThisProgram(LONG_PTR procedure)
{
    HMODULE owner = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCSTR>(procedure), &owner);
    return owner == ThisProgram();
}

TEST(DebugClient, HiddenWindowAnswersTheViewerAndGoesAtUnload)
{
    InitDebugClient();
    const TDebugClient* client = GetDebugClient();
    ASSERT_NE(client, nullptr);
    HWND window = client->Window;
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(IsWindowVisible(window));
    // By its class, as a viewer finds it; other processes of the run may have a window of that class
    // too, so the class is read from this one.
    char className[64] = {};
    GetClassNameA(window, className, sizeof className);
    EXPECT_STREQ(className, kDebugClientClass);
    // Registering the same text again returns the same message number, which is how two programs
    // agree on it without sharing a constant.
    EXPECT_EQ(client->ClientMessage, RegisterWindowMessageA("NxDbgClient"));
    EXPECT_EQ(client->ViewerMessage, RegisterWindowMessageA("NxDbgViewer"));
    ASSERT_EQ(client->Categories.size(), 1u);
    EXPECT_EQ(client->Categories[0].Name, "General");
    EXPECT_EQ(client->Categories[0].Description, "All nonspecific messages");

    HWND viewer = MakeViewer();
    ASSERT_NE(viewer, nullptr);
    const UINT request = client->ClientMessage;
    // The window belongs to this thread, so SendMessage runs its procedure directly and the new
    // state can be read through client as soon as the call returns.
    EXPECT_EQ(SendMessageA(window, request, dcAttachViewer, reinterpret_cast<LPARAM>(viewer)), 0);
    EXPECT_EQ(client->Viewer, viewer);
    EXPECT_EQ(SendMessageA(window, request, dcDisableCategory, 0), 0);
    EXPECT_FALSE(client->Categories[0].Enabled);
    EXPECT_EQ(SendMessageA(window, request, dcEnableCategory, 0), 0);
    EXPECT_TRUE(client->Categories[0].Enabled);
    // The list holds one category, so index 7 is out of range. It is ignored and still answered
    // with 0; the answer 1 below is for a command that is not handled.
    EXPECT_EQ(SendMessageA(window, request, dcDisableCategory, 7), 0) << "no such category";
    EXPECT_EQ(SendMessageA(window, request, 3, 0), 1);
    EXPECT_EQ(SendMessageA(window, WM_USER + 5, 0, 0), 0) << "default handling";

    // From here GetDebugClient returns null, so the checks below use the window handle copied
    // earlier. The viewer stays alive until its message has been read.
    FinDebugClient();
    EXPECT_EQ(GetDebugClient(), nullptr);
    EXPECT_FALSE(IsWindow(window));
    WNDCLASSA wc;
    EXPECT_FALSE(GetClassInfoA(ThisProgram(), kDebugClientClass, &wc));
    MSG told;
    // PeekMessage returns posted messages only, so the goodbye has to be posted to the viewer's
    // queue, carrying the handle of the window that went away.
    ASSERT_TRUE(PeekMessageA(&told, viewer, 0, 0, PM_REMOVE));
    EXPECT_EQ(told.message, RegisterWindowMessageA("NxDbgViewer"));
    EXPECT_EQ(told.wParam, WPARAM(dcDetachViewer));
    EXPECT_EQ(told.lParam, reinterpret_cast<LPARAM>(window));
    DestroyWindow(viewer);
}

// The client's class name registered by someone else, with a procedure not of the library.
bool RegisterForeignClientClass()
{
    WNDCLASSA foreign{};
    // This procedure lives in a system DLL, so ProcedureInThisProgram tells it apart from the
    // library's own.
    foreign.lpfnWndProc = DefWindowProcA;
    foreign.hInstance = ThisProgram();
    foreign.lpszClassName = kDebugClientClass;
    return RegisterClassA(&foreign) != 0;
}

TEST(DebugClient, ReplacesAClassOfThatNameWithAnotherProcedure)
{
    ASSERT_TRUE(RegisterForeignClientClass());

    InitDebugClient();
    ASSERT_NE(GetDebugClient()->Window, nullptr);
    // The class has no windows yet, so it can be unregistered and registered anew; the new
    // window's procedure shows that this happened.
    EXPECT_TRUE(ProcedureInThisProgram(GetWindowLongPtrA(GetDebugClient()->Window, GWLP_WNDPROC)));
    FinDebugClient();
}

TEST(DebugClient, AClassThatCannotBeReplacedLeavesNoWindowAndNoFailure)
{
    ASSERT_TRUE(RegisterForeignClientClass());
    // A class cannot be unregistered while a window of it exists, so this window keeps the foreign
    // class in place throughout InitDebugClient.
    HWND blocker = CreateWindowExA(
        0, kDebugClientClass, "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, ThisProgram(), nullptr);
    ASSERT_NE(blocker, nullptr);

    InitDebugClient();
    ASSERT_NE(GetDebugClient(), nullptr);
    EXPECT_EQ(GetDebugClient()->Window, nullptr);
    EXPECT_EQ(GetDebugClient()->Categories.size(), 1u);
    FinDebugClient();
    EXPECT_TRUE(IsWindow(blocker)) << "not the library's window";

    // The window goes first, since the class can be removed only once no window uses it.
    DestroyWindow(blocker);
    UnregisterClassA(kDebugClientClass, ThisProgram());
}

// Both events are manual-reset and start unset. The worker sets ready once its window exists, the
// test sets finish to let it end, and the test closes the handles.
struct WorkerThread {
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE finish = CreateEventA(nullptr, TRUE, FALSE, nullptr);
};

DWORD WINAPI InitOnWorker(void* p)
{
    auto* w = static_cast<WorkerThread*>(p);
    // Makes this thread the window's owner. The wait below then keeps the window alive, since
    // Windows destroys a thread's windows when the thread ends.
    InitDebugClient();
    SetEvent(w->ready);
    WaitForSingleObject(w->finish, INFINITE);
    return 0;
}

TEST(DebugClient, UnloadOnAnotherThreadLeavesNoProcedureOfTheLibrary)
{
    WorkerThread worker;
    HANDLE thread = CreateThread(nullptr, 0, InitOnWorker, &worker, 0, nullptr);
    // The time limit turns a worker that never gets ready into a failure instead of a hang.
    ASSERT_EQ(WaitForSingleObject(worker.ready, 10000), WAIT_OBJECT_0);
    HWND window = GetDebugClient()->Window;
    ASSERT_NE(window, nullptr);

    FinDebugClient(); // the window belongs to the worker: it cannot be destroyed from here
    ASSERT_TRUE(IsWindow(window));
    // The window keeps its own copy of the procedure and the class holds the one for future
    // windows, so both have to be redirected.
    EXPECT_FALSE(ProcedureInThisProgram(GetWindowLongPtrA(window, GWLP_WNDPROC)));
    EXPECT_FALSE(ProcedureInThisProgram(GetClassLongPtrA(window, GCLP_WNDPROC)));

    // The thread's end destroys the window, and only after that can the class be unregistered
    // below.
    SetEvent(worker.finish);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(worker.ready);
    CloseHandle(worker.finish);
    UnregisterClassA(kDebugClientClass, ThisProgram());
}

// The probe library opens the client and never closes it: its unload must take the window along.
struct Probe {
    HMODULE library = nullptr;
    void (*open)() = nullptr;
    HWND (*window)() = nullptr;
    // The DLL's address range, end excluded. It is stored as numbers so that Holds still works
    // after the DLL is unloaded.
    uintptr_t begin = 0, end = 0;

    // On a failed load every member stays null or 0, so a test must check library before calling
    // open or window. There is no destructor: the test itself frees the library.
    Probe()
    {
        std::string path = GetModuleFolder(nullptr) + "debug_client_probe.dll";
        library = LoadLibraryA(path.c_str());
        if (!library)
            return;
        open = reinterpret_cast<void (*)()>(
            reinterpret_cast<void*>(GetProcAddress(library, "OpenDebugClient")));
        window = reinterpret_cast<HWND (*)()>(
            reinterpret_cast<void*>(GetProcAddress(library, "DebugClientWindow")));
        // The module handle points at the DOS header, whose e_lfanew gives the offset of the NT
        // headers; their SizeOfImage is the mapped length.
        auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(library);
        auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(reinterpret_cast<uint8_t*>(library) + dos->e_lfanew);
        begin = reinterpret_cast<uintptr_t>(library);
        end = begin + nt->OptionalHeader.SizeOfImage;
    }
    bool Holds(LONG_PTR procedure) const
    {
        return static_cast<uintptr_t>(procedure) >= begin && static_cast<uintptr_t>(procedure) < end;
    }
};

TEST(DebugClient, UnloadingTheLibraryTakesTheWindowAlong)
{
    Probe probe;
    ASSERT_NE(probe.library, nullptr);
    probe.open();
    HWND window = probe.window();
    ASSERT_NE(window, nullptr);
    // Shows that the window really runs the DLL's code, without which the checks after the unload
    // would prove nothing.
    ASSERT_TRUE(probe.Holds(GetWindowLongPtrA(window, GWLP_WNDPROC)));
    HINSTANCE module = probe.library;

    // This thread created the window and holds the one load reference, so the unload runs here and
    // is able to destroy the window.
    ASSERT_TRUE(FreeLibrary(probe.library));
    EXPECT_FALSE(IsWindow(window));
    WNDCLASSA wc;
    EXPECT_FALSE(GetClassInfoA(module, kDebugClientClass, &wc));
}

DWORD WINAPI OpenProbeOnWorker(void* p)
{
    auto* w = static_cast<std::pair<Probe*, WorkerThread*>*>(p);
    w->first->open();
    SetEvent(w->second->ready);
    // Keeps the thread, and with it the window, alive until the DLL has been freed by the other
    // thread.
    WaitForSingleObject(w->second->finish, INFINITE);
    return 0;
}

TEST(DebugClient, UnloadingFromAnotherThreadLeavesNoProcedureInTheFreedCode)
{
    Probe probe;
    ASSERT_NE(probe.library, nullptr);
    WorkerThread worker;
    std::pair<Probe*, WorkerThread*> args{&probe, &worker};
    HANDLE thread = CreateThread(nullptr, 0, OpenProbeOnWorker, &args, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(worker.ready, 10000), WAIT_OBJECT_0);
    HWND window = probe.window();
    ASSERT_NE(window, nullptr);

    ASSERT_TRUE(FreeLibrary(probe.library));
    ASSERT_TRUE(IsWindow(window)) << "the worker still owns it";
    // A procedure left inside the DLL would send the next message into unmapped memory, at the
    // latest when the worker ends and Windows destroys its window.
    EXPECT_FALSE(probe.Holds(GetWindowLongPtrA(window, GWLP_WNDPROC)));
    EXPECT_FALSE(probe.Holds(GetClassLongPtrA(window, GCLP_WNDPROC)));

    SetEvent(worker.finish);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(worker.ready);
    CloseHandle(worker.finish);
}

TEST(LoadAndUnloadState, IsMadeAtLoadAndFreedAtUnload)
{
    InitTracer();
    ASSERT_NE(TraceList, nullptr);
    EXPECT_TRUE(TraceList->empty());
    // Gives FinTracer a list with content to free, not just an empty one.
    TraceList->push_back("entry");
    FinTracer();
    EXPECT_EQ(TraceList, nullptr);

    InitCommonQ();
    ASSERT_NE(RoutineNames, nullptr);
    EXPECT_FALSE(RoutineNames->StackProbes.empty());
    FinCommonQ();
    EXPECT_EQ(RoutineNames, nullptr);

    InitPatchEngine();
    // ntdll is loaded in every Windows process, so the lookup needs no LoadLibrary and there is no
    // reference to give back.
    EXPECT_EQ(ZwQueryInformationFileProc,
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "ZwQueryInformationFile")));
    EXPECT_NE(ZwQueryInformationFileProc, nullptr);
}

} // namespace
