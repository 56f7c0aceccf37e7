#include "runtime/znDump_EXP.h"

#include "runtime/Errors.h"
#include "runtime/uProduct.h"
#include "runtime/uVersion.h"
#include "runtime/znModuleIntf_EXP.h"

#include <cctype>
#include <cstdlib>
#include <cwchar>
#include <exception>
#include <string>

namespace {

TModuleBinding g_dump("znDump.dll");
TRuntimeErrorHandlers g_handlers;

// The host product's own modules, registered so that dumps name them.
const wchar_t* const kProductModules[17] = {
    L"WiretapHook.dll",
    L"znComm.dll",
    L"Callpath.dll",
    L"znDump.dll",
    L"znstackw.dll",
    L"unwindsvc.dll",
    L"wiretap-host.exe",
    L"TarrowEngine.dll",
    L"TarrowProfiler.dll",
    L"TarrowCore.dll",
    L"TarrowReports.dll",
    L"TarrowUI.dll",
    L"KernelHooks.hxl",
    L"GdiHooks.hxl",
    L"UserHooks.hxl",
    L"ComHooks.hxl",
    L"ResourceHooks.hxl",
};

// The product web site, to which the dump library points its bug reports.
const wchar_t kWebHost[] = L"www.hollenby.com";

std::wstring Widen(const std::string& s)
{
    std::wstring w;
    // The unsigned type keeps bytes above 0x7F from being sign-extended: 0xE9 becomes 0x00E9, not
    // 0xFFE9.
    for (unsigned char c : s)
        w += static_cast<wchar_t>(c); // product paths are ANSI; their code page is the system's
    return w;
}

// "Tarrow Engine <major>.<minor>.<release>.<build>", empty when the file has no version information.
std::wstring VersionText()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(LibraryModule(), path, MAX_PATH);
    int32_t major, minor, release, build;
    // The order matters: path is used only when it was read whole, and the four numbers only after
    // GetFileVersion has set them.
    if (!n || n >= MAX_PATH || !GetFileVersion(path, major, minor, release, build))
        return {};
    wchar_t text[96];
    swprintf(text, 96, L"%ls %d.%d.%d.%d", L"Tarrow Engine", major, minor, release, build);
    return text;
}

// Runs where the runtime reports its own failure: nothing may raise from here.
void WriteDumpNow()
{
    try {
        // The interface arrives counted, hence the Release; it is null when the library gave none,
        // and then no dump is written.
        if (IDumpLibrary* dump = GetDumpIntf()) {
            dump->WriteDump();
            dump->Release();
        }
    } catch (...) {
    }
}

void OnAssertFailed(const char*, const char*, int)
{
    WriteDumpNow();
}
void OnAbstractCall()
{
    WriteDumpNow();
}

// ---- The runtime's failure routines ---------------------------------------------------------------
// The library links its C++ runtime statically, and the runtime's own routine for a call of an abstract
// method is only a weak reference in it: without this one such a call jumps to address 0. A failed
// assertion goes through the C runtime's import, which the library takes here too, so that both reach
// the handlers InitDump installs before the runtime stops as it always does.

using TCrtAssert = void(__cdecl*)(const char* message, const char* file, unsigned line);
using TCrtWideAssert = void(__cdecl*)(const wchar_t* message, const wchar_t* file, unsigned line);

template <class T> T CrtRoutine(const char* name)
{
    HMODULE crt = GetModuleHandleA("msvcrt.dll");
    if (!crt)
        crt = LoadLibraryA("msvcrt.dll");
    return reinterpret_cast<T>(reinterpret_cast<void (*)()>(crt ? GetProcAddress(crt, name) : nullptr));
}

void __cdecl LibraryAssert(const char* message, const char* file, unsigned line)
{
    if (auto handler = g_handlers.AssertFailed)
        handler(message, file, static_cast<int>(line));
    if (auto crt = CrtRoutine<TCrtAssert>("_assert"))
        crt(message, file, line);
    abort();
}

void __cdecl LibraryWideAssert(const wchar_t* message, const wchar_t* file, unsigned line)
{
    if (auto handler = g_handlers.AssertFailed) {
        auto narrow = [](const wchar_t* w) {
            std::string s;
            for (; w && *w; ++w)
                s += *w < 0x80 ? static_cast<char>(*w) : '?';
            return s;
        };
        try {
            handler(narrow(message).c_str(), narrow(file).c_str(), static_cast<int>(line));
        } catch (...) {
            handler("", "", static_cast<int>(line));
        }
    }
    if (auto crt = CrtRoutine<TCrtWideAssert>("_wassert"))
        crt(message, file, line);
    abort();
}

} // namespace

extern "C" {

// The slots through which the library's code calls the C runtime's _assert and _wassert.
TCrtAssert _imp___assert = &LibraryAssert;
TCrtWideAssert _imp___wassert = &LibraryWideAssert;

void __cxa_pure_virtual()
{
    if (auto handler = g_handlers.AbstractCall)
        handler();
    static const char kMessage[] = "pure virtual method called\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), kMessage, sizeof kMessage - 1, &written, nullptr);
    std::terminate();
}

} // extern "C"

IDumpLibrary* GetDumpIntf()
{
    return static_cast<IDumpLibrary*>(g_dump.Get(IID_IDumpLibrary));
}

// Cuts the line into arguments and compares each one after the first. For "EnableDump" (10
// characters) an argument must have 11: "/enabledump" matches, "/EnableDump2" does not.
bool FindCmdLineSwitch(const char* commandLine, const std::string& name)
{
    if (!commandLine)
        return false;
    const char* p = commandLine;
    bool first = true;
    while (*p) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (!*p)
            break;
        std::string arg;
        bool quoted = false;
        // A blank ends the argument only outside quotes, so a quoted program path with spaces
        // still counts as the one argument to skip.
        for (; *p && (quoted || (*p != ' ' && *p != '\t')); ++p) {
            if (*p == '"')
                quoted = !quoted;
            else
                arg += *p;
        }
        if (first) {
            first = false;
            continue;
        }
        if (arg.size() == name.size() + 1 && (arg[0] == '-' || arg[0] == '/')) {
            bool same = true;
            for (size_t i = 0; i < name.size() && same; ++i)
                same = std::tolower(static_cast<unsigned char>(arg[i + 1]))
                    == std::tolower(static_cast<unsigned char>(name[i]));
            if (same)
                return true;
        }
    }
    return false;
}

void InitDump()
{
    if (!FindCmdLineSwitch(GetCommandLineA(), "EnableDump"))
        return;
    IDumpLibrary* dump = GetDumpIntf();
    if (!dump)
        throw Exception("znDump.dll provides no module interface");
    // Releases the interface on every way out, including when a CheckSafecall below raises.
    struct TRelease {
        IDumpLibrary* p;
        ~TRelease() { p->Release(); }
    } hold{dump};

    const std::string product = GetProductPath();
    // The record holds bare pointers into these strings, so they are named locals that live past
    // the Initialize call.
    const std::wstring version = VersionText();
    const std::wstring logs = Widen(product + "\\Logs\\");
    const std::wstring dbghelp = Widen(product + "\\dbghelp.dll");
    ZNDUMP_INIT_INFO info{};
    info.ProductName = L"Tarrow";
    info.CompanyName = L"Hollenby";
    info.VersionText = version.c_str();
    info.WebHost = kWebHost;
    info.BugReportPath = L"/register/bugreport.asp";
    info.LogFolder = logs.c_str();
    info.DbgHelpPath = dbghelp.c_str();
    info.Options = 67;
    CheckSafecall(dump->Initialize(&info));
    for (const wchar_t* name : kProductModules)
        CheckSafecall(dump->AddModule(name));
    // Installed last: if initialisation or a registration raises, the handlers stay null.
    g_handlers.AssertFailed = &OnAssertFailed;
    g_handlers.AbstractCall = &OnAbstractCall;
}

TRuntimeErrorHandlers& RuntimeErrorHandlers()
{
    return g_handlers;
}

void FinalizeDumpBinding()
{
    // Cleared before the binding goes, since a handler called later would make GetDumpIntf load
    // the library again.
    g_handlers = {};
    g_dump.Finalize();
}
