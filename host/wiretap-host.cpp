// wiretap-host: starts a target program under its debugger, loads WiretapHook.dll into it, redirects
// the target's calls of the catalogued functions to their hook routines, and reports the live counters,
// dumps and errors the library publishes.
#include "companions/znComm/HostChannel.h"
#include "host/HostFiles.h"
#include "memtrack/Callroute.h"
#include "runtime/FunctionProfileSharedVars.h"
#include "runtime/HookMngr.h"
#include "runtime/WiretapSharedVars.h"

#include <psapi.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---- Options --------------------------------------------------------------------------------------------

struct TOptions {
    std::string Library; // WiretapHook.dll
    std::string ProductFolder; // where the companion libraries are
    std::vector<std::string> Extensions{"sample.hxl"};
    bool MemoryTracking = false;
    bool GuardBytes = false;
    bool ReportErrors = true;
    bool ReportWarnings = true;
    bool PublishFromStart = false; // the global block's switch
    bool LiveCounters = true; // message 1010 once connected
    std::string DatabaseFolder;
    bool StackTraces = true;
    bool StackFrames = false;
    int32_t StackDepth = 16;
    std::string DumpOn; // a debug string of the target that asks for a dump
    std::string CatalogueName; // a name left at offset 316 by an earlier run
    bool RemoteHook = false; // enter RemoteHookModule once after start-up
    // Modules that link the debug C runtime statically, with the offset of their _CrtSetAllocHook (-1:
    // the module's export of that name).
    std::vector<std::pair<std::string, int32_t>> StaticRuntimes;
    bool Trace = false; // every debug string and debugger event
    bool KeepFiles = false;
    std::string CommandLine;
};

void Usage()
{
    std::fprintf(stderr,
        "usage: wiretap-host [options] [--] target.exe [arguments]\n"
        "  --library PATH          WiretapHook.dll (default: beside wiretap-host.exe)\n"
        "  --product-folder DIR    folder of the companion libraries (default: the library's)\n"
        "  --extension NAME        hook extension beside the library (repeatable; default sample.hxl)\n"
        "  --no-extensions         load no hook extension\n"
        "  --memory-tracking on|off, --guard-bytes on|off, --errors on|off, --warnings on|off\n"
        "  --publish on|off        counters published from the start (global switch)\n"
        "  --live-counters on|off  switch publishing on once connected (default on)\n"
        "  --database DIR          folder of the API signature database\n"
        "  --stack on|off, --stack-frames on|off, --stack-depth N\n"
        "  --dump-on TEXT          take a dump when the target writes this debug string\n"
        "  --catalogue-name PATH   catalogue name an earlier run left behind\n"
        "  --remote-hook           enter the library's host-entered routine once\n"
        "  --static-runtime MODULE[=OFFSET]\n"
        "                          module linking the debug C runtime statically, OFFSET (of its\n"
        "                          _CrtSetAllocHook) by default its export; recorded before the\n"
        "                          library loads, or with --remote-hook just before the routine\n"
        "  --trace                 show every debug string and debugger event\n"
        "  --keep-files            keep the catalogue and dump files\n");
}

// Accepts exactly "on" or "off", in lower case. With any other text, or with null, it returns
// false and leaves out as it was, so a default in TOptions survives a bad value.
bool OnOff(const char* value, bool& out)
{
    if (!value)
        return false;
    if (!std::strcmp(value, "on"))
        out = true;
    else if (!std::strcmp(value, "off"))
        out = false;
    else
        return false;
    return true;
}

// Keeps the trailing slash so that a file name can be appended directly: "C:\tools\host.exe" gives
// "C:\tools\". A bare name gives ".\", the current folder.
std::string Folder(const std::string& path)
{
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".\\") : path.substr(0, slash + 1);
}

// Resolves a relative path against the host's current folder. GetFullPathNameA returns 0 on
// failure and the needed size when the buffer is too small; in both cases the path comes back
// unchanged.
std::string FullPath(const std::string& path)
{
    char full[MAX_PATH] = {};
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof(full), full, nullptr);
    return n && n < sizeof(full) ? std::string(full, n) : path;
}

// Makes one argument survive being joined into a single command line. Text without blanks, tabs or
// quotes passes through unchanged; otherwise it is wrapped and its inner quotes are escaped, so my
// file.txt becomes "my file.txt". An empty argument becomes a pair of quotes, because it would
// vanish from the joined line otherwise.
std::string Quote(const std::string& arg)
{
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
        return arg;
    std::string q = "\"";
    for (char c : arg)
        q += c == '"' ? std::string("\\\"") : std::string(1, c);
    return q + "\"";
}

bool ParseOptions(int argc, char** argv, TOptions& o)
{
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = true;
        if (a == "--") {
            ++i;
            break;
        } else if (a.rfind("--", 0) != 0) {
            break;
        } else if (a == "--no-extensions") {
            o.Extensions.clear();
            continue;
        } else if (a == "--remote-hook") {
            o.RemoteHook = true;
            continue;
        } else if (a == "--trace") {
            o.Trace = true;
            continue;
        } else if (a == "--keep-files") {
            o.KeepFiles = true;
            continue;
        } else if (!v) {
            ok = false;
        } else if (a == "--library") {
            o.Library = v;
        } else if (a == "--product-folder") {
            o.ProductFolder = v;
        } else if (a == "--extension") {
            static bool first = true;
            if (first)
                o.Extensions.clear();
            first = false;
            o.Extensions.push_back(v);
        } else if (a == "--memory-tracking") {
            ok = OnOff(v, o.MemoryTracking);
        } else if (a == "--guard-bytes") {
            ok = OnOff(v, o.GuardBytes);
        } else if (a == "--errors") {
            ok = OnOff(v, o.ReportErrors);
        } else if (a == "--warnings") {
            ok = OnOff(v, o.ReportWarnings);
        } else if (a == "--publish") {
            ok = OnOff(v, o.PublishFromStart);
        } else if (a == "--live-counters") {
            ok = OnOff(v, o.LiveCounters);
        } else if (a == "--database") {
            o.DatabaseFolder = v;
        } else if (a == "--stack") {
            ok = OnOff(v, o.StackTraces);
        } else if (a == "--stack-frames") {
            ok = OnOff(v, o.StackFrames);
        } else if (a == "--stack-depth") {
            o.StackDepth = std::atoi(v);
        } else if (a == "--dump-on") {
            o.DumpOn = v;
        } else if (a == "--catalogue-name") {
            o.CatalogueName = v;
        } else if (a == "--static-runtime") {
            const std::string spec = v;
            const size_t eq = spec.find('=');
            char* end = nullptr;
            const int32_t offset
                = eq == std::string::npos ? -1 : int32_t(std::strtoul(spec.c_str() + eq + 1, &end, 0));
            ok = !spec.empty() && eq != 0 && (eq == std::string::npos || (end && !*end))
                && o.StaticRuntimes.size() < size_t(TGlobalVarsBlock::kMaxModuleRecords);
            o.StaticRuntimes.emplace_back(spec.substr(0, eq), offset);
        } else {
            std::fprintf(stderr, "wiretap-host: unknown option %s\n", a.c_str());
            return false;
        }
        if (!ok) {
            std::fprintf(
                stderr, "wiretap-host: option %s needs a %s\n", a.c_str(), v ? "value on|off" : "value");
            return false;
        }
        ++i;
    }
    if (i >= argc)
        return false;
    for (int k = i; k < argc; ++k)
        o.CommandLine += (k > i ? " " : "") + Quote(argv[k]);
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    if (o.Library.empty())
        o.Library = Folder(self) + "WiretapHook.dll";
    o.Library = FullPath(o.Library);
    if (o.ProductFolder.empty())
        o.ProductFolder = Folder(o.Library);
    o.ProductFolder = FullPath(o.ProductFolder);
    if (!o.DatabaseFolder.empty() && o.DatabaseFolder.back() != '\\')
        o.DatabaseFolder += '\\';
    return true;
}

// ---- Output ---------------------------------------------------------------------------------------------

std::mutex g_out;

void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...)
{
    // The debug loop, the counter thread, the dump thread and the channel's handlers all print
    // through here. The lock keeps one message whole, and the flush shows it at once when stdout
    // is a pipe. The mutex is not recursive, so nothing called while it is held may call Say.
    std::lock_guard<std::mutex> l(g_out);
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
}

// ---- Shared blocks the host owns ------------------------------------------------------------------------

class TMapping {
public:
    TMapping() = default;
    // The object owns both its handle and its view. A copy would unmap and close them a second
    // time in its destructor, so copying is disabled.
    TMapping(const TMapping&) = delete;
    TMapping& operator=(const TMapping&) = delete;
    ~TMapping() { Close(); }
    // Creates a named block backed by the paging file and maps it. When a block of that name
    // already exists, Windows returns the existing one with its old contents, so a caller that
    // needs zeros must clear it. Returns false when either the creation or the mapping fails.
    bool Create(const std::string& name, DWORD size)
    {
        m_handle = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name.c_str());
        return Map();
    }
    bool Open(const std::string& name)
    {
        m_handle = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
        return Map();
    }
    void Close()
    {
        // The destructor calls this too. Resetting both members afterwards makes a second call
        // harmless, and the null checks cover a block that was never opened or whose mapping
        // failed.
        if (m_view)
            UnmapViewOfFile(m_view);
        if (m_handle)
            CloseHandle(m_handle);
        m_view = nullptr;
        m_handle = nullptr;
    }
    // Gives null while nothing is mapped, so callers test the result before using it. The size of
    // the block is not checked against T; whoever creates the block must make it large enough.
    template <class T> T* As() const { return static_cast<T*>(m_view); }

private:
    bool Map()
    {
        // A length of 0 maps the whole block, so Open needs no size from its caller.
        if (m_handle)
            m_view = MapViewOfFile(m_handle, FILE_MAP_ALL_ACCESS, 0, 0, 0);
        return m_view != nullptr;
    }
    HANDLE m_handle = nullptr;
    void* m_view = nullptr;
};

// ---- The target process ---------------------------------------------------------------------------------

HANDLE g_process = nullptr;
DWORD g_pid = 0;

// Target addresses are 32-bit values throughout the host. A read that delivers fewer bytes than
// asked counts as a failure, but the buffer may already be partly filled by then, so its contents
// count just after a true result.
bool ReadTarget(uint32_t address, void* buffer, size_t size)
{
    SIZE_T done = 0;
    return ReadProcessMemory(g_process, reinterpret_cast<LPCVOID>(uintptr_t(address)), buffer, size, &done)
        && done == size;
}

// Copies raw bytes into value, so T must be a plain structure or number. Pointers inside it stay
// addresses in the target and cannot be followed in the host.
template <class T> bool ReadTarget(uint32_t address, T& value)
{
    return ReadTarget(address, &value, sizeof(T));
}

// Used for data, import slots and code alike. Import tables and code are normally not writable, so
// the protection is lifted for the write and put back afterwards. If lifting it fails, the write
// is still tried, because the memory may be writable anyway. The result tells whether all bytes
// were written.
bool WriteTarget(uint32_t address, const void* data, size_t size)
{
    void* at = reinterpret_cast<void*>(uintptr_t(address));
    DWORD old = 0;
    const bool unprotected = VirtualProtectEx(g_process, at, size, PAGE_EXECUTE_READWRITE, &old);
    SIZE_T done = 0;
    const bool ok = WriteProcessMemory(g_process, at, data, size, &done) && done == size;
    if (unprotected)
        VirtualProtectEx(g_process, at, size, old, &old);
    // Needed for the changes to the entry point: a processor may otherwise go on executing
    // instruction bytes it fetched before the write.
    FlushInstructionCache(g_process, at, size);
    return ok;
}

std::string ReadTargetText(uint32_t address, size_t max = 260)
{
    std::string s;
    char c = 0;
    // Reads one byte at a time because the length is unknown and a block read could run into an
    // unreadable page just after the terminator. Reading stops at a zero, at max characters or at
    // the first failed read, so an unreadable address gives an empty string, the same as an empty
    // text.
    while (s.size() < max && ReadTarget(address + uint32_t(s.size()), c) && c)
        s += c;
    return s;
}

// Compares without regard to case, since module names in import tables, in the catalogue and on
// disk may differ in it: KERNEL32.dll matches kernel32.dll. The sizes are compared first because
// _strnicmp alone would accept a mere prefix.
bool SameText(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && _strnicmp(a.c_str(), b.c_str(), a.size()) == 0;
}

struct TModule {
    uint32_t Base = 0;
    uint32_t Size = 0;
    std::string Path;
};

// The target's modules as the loader lists them now.
std::vector<TModule> TargetModules()
{
    std::vector<TModule> list;
    HMODULE handles[512];
    DWORD needed = 0;
    if (!EnumProcessModules(g_process, handles, sizeof(handles), &needed))
        return list;
    // EnumProcessModules reports the space the full list would need, which can exceed the array.
    // The second condition keeps the loop within the 512 handles that were filled.
    for (DWORD i = 0; i < needed / sizeof(HMODULE) && i < 512; ++i) {
        TModule m;
        m.Base = uint32_t(uintptr_t(handles[i]));
        char path[MAX_PATH] = {};
        GetModuleFileNameExA(g_process, handles[i], path, MAX_PATH);
        m.Path = path;
        IMAGE_DOS_HEADER dos;
        IMAGE_NT_HEADERS32 nt;
        // Takes the size from the headers mapped in the target. If they cannot be read, Size stays
        // 0 and the module is still listed, so lookups by name and base keep working.
        if (ReadTarget(m.Base, dos) && ReadTarget(m.Base + dos.e_lfanew, nt))
            m.Size = nt.OptionalHeader.SizeOfImage;
        list.push_back(m);
    }
    return list;
}

// What the reports name addresses with; kept after the target has gone.
std::mutex g_spansLock;
std::vector<TModuleSpan> g_spans;

// Adds modules whose base is not listed yet; a base seen before keeps its first name and size.
void RememberModules(const std::vector<TModule>& modules)
{
    std::lock_guard<std::mutex> l(g_spansLock);
    for (const TModule& m : modules) {
        bool known = false;
        for (const TModuleSpan& s : g_spans)
            known = known || s.Base == m.Base;
        if (!known)
            g_spans.push_back({m.Base, m.Size, BaseName(m.Path)});
    }
}

// Returns a copy so that a report can be formatted without holding the lock. ReportDump also runs
// on the dump thread, which is why the list is locked at all.
std::vector<TModuleSpan> ModuleSpans()
{
    std::lock_guard<std::mutex> l(g_spansLock);
    return g_spans;
}

// An export of a module in the target, by name; 0 when it has none (forwarded exports count as none).
uint32_t TargetExport(uint32_t base, const std::string& name)
{
    IMAGE_DOS_HEADER dos;
    IMAGE_NT_HEADERS32 nt;
    if (!ReadTarget(base, dos) || !ReadTarget(base + dos.e_lfanew, nt))
        return 0;
    const IMAGE_DATA_DIRECTORY dir = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    IMAGE_EXPORT_DIRECTORY exp;
    if (!dir.VirtualAddress || !ReadTarget(base + dir.VirtualAddress, exp))
        return 0;
    // Walks three tables that belong together: entry i of the names gives the text, entry i of the
    // ordinals gives an index, and that index selects the entry in the functions. The function
    // table must not be indexed with i itself. If name 5 has ordinal entry 9, its address is in
    // function entry 9.
    for (DWORD i = 0; i < exp.NumberOfNames; ++i) {
        DWORD nameRva = 0;
        WORD ordinal = 0;
        DWORD funcRva = 0;
        if (!ReadTarget(base + exp.AddressOfNames + 4 * i, nameRva)
            || ReadTargetText(base + nameRva, 256) != name)
            continue;
        if (!ReadTarget(base + exp.AddressOfNameOrdinals + 2 * i, ordinal)
            || !ReadTarget(base + exp.AddressOfFunctions + 4 * ordinal, funcRva))
            return 0;
        // A forwarded export has no code here: its address points to a text inside the export
        // directory that names another module's routine. Returned as it is, it would send calls
        // into that text.
        if (funcRva >= dir.VirtualAddress && funcRva < dir.VirtualAddress + dir.Size)
            return 0;
        return base + funcRva;
    }
    return 0;
}

// The real routine of Lib!Func in the target. System libraries sit at the same address in every process
// of a session, so the host's own answer holds when the target has the library at the same base;
// otherwise the target's export table is read.
bool HasModule(const std::vector<TModule>& modules, const std::string& lib)
{
    for (const TModule& m : modules)
        if (SameText(BaseName(m.Path), lib))
            return true;
    return false;
}

// The first module with the matching name decides; 0 means that it is not loaded or has no such
// routine.
uint32_t RealRoutine(const std::vector<TModule>& modules, const std::string& lib, const std::string& func)
{
    for (const TModule& m : modules) {
        if (!SameText(BaseName(m.Path), lib))
            continue;
        HMODULE own = GetModuleHandleA(lib.c_str());
        // The shortcut is more than a saving of time: GetProcAddress also follows forwarded
        // exports, which TargetExport reports as 0. It is valid just when both processes have the
        // library at the same base, hence the comparison.
        if (own && uint32_t(uintptr_t(own)) == m.Base)
            return uint32_t(uintptr_t(GetProcAddress(own, func.c_str())));
        return TargetExport(m.Base, func);
    }
    return 0;
}

// Recognises the hook library, its companions and hook extensions by file name. Run leaves their
// imports alone, because redirecting them would send the library's own calls back into its hook
// routines.
bool IsOwnModule(const std::string& path)
{
    static const char* kCompanions[]
        = {"WiretapHook.dll", "znComm.dll", "Callpath.dll", "znstackw.dll", "znDump.dll", "unwindsvc.dll"};
    const std::string name = BaseName(path);
    for (const char* c : kCompanions)
        if (SameText(name, c))
            return true;
    // The length test comes first so that size() - 4 cannot wrap below zero for a short name.
    return name.size() > 4 && SameText(name.substr(name.size() - 4), ".hxl");
}

// True for paths that begin with the Windows folder. Run skips these modules, so calls that system
// libraries make among themselves keep their real targets.
bool IsSystemModule(const std::string& path)
{
    char windows[MAX_PATH] = {};
    const UINT n = GetWindowsDirectoryA(windows, MAX_PATH);
    return n && path.size() > n && SameText(path.substr(0, n), std::string(windows, n));
}

// The static-runtime module records and, for the host-entered routine, the first module's name.
void WriteStaticRuntimeRecords(TGlobalVarsBlock* g, const TOptions& o)
{
    if (o.StaticRuntimes.empty())
        return;
    const std::vector<TModule> modules = TargetModules();
    int32_t count = 0;
    for (const auto& [name, given] : o.StaticRuntimes) {
        int32_t offset = given;
        if (offset < 0) {
            offset = 0;
            for (const TModule& m : modules)
                if (SameText(BaseName(m.Path), name))
                    if (const uint32_t routine = TargetExport(m.Base, "_CrtSetAllocHook"))
                        offset = int32_t(routine - m.Base);
            if (!offset)
                Say("static runtime %s: no _CrtSetAllocHook found\n", name.c_str());
        }
        TCrtModuleRecord& record = g->ModuleRecords[count++];
        record = {};
        record.ModuleName.Set(name);
        record.CrtSetAllocHookOffset = offset;
    }
    g->ModuleRecordCount = count;
    g->RemoteModuleName.Set(o.StaticRuntimes.front().first);
    if (o.Trace)
        Say("%d static-runtime module record%s written\n", count, count == 1 ? "" : "s");
}

// Redirects the module's imports of catalogued functions to their hook routines. Returns how many
// import slots were rewritten.
int PatchImports(const TModule& m, const std::vector<TCatalogueFunction>& functions)
{
    IMAGE_DOS_HEADER dos;
    IMAGE_NT_HEADERS32 nt;
    if (!ReadTarget(m.Base, dos) || !ReadTarget(m.Base + dos.e_lfanew, nt))
        return 0;
    const IMAGE_DATA_DIRECTORY dir = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress)
        return 0;
    int patched = 0;
    for (uint32_t at = m.Base + dir.VirtualAddress;; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        IMAGE_IMPORT_DESCRIPTOR desc;
        // The descriptor list carries no count; an entry without a name ends it, as does a failed
        // read.
        if (!ReadTarget(at, desc) || !desc.Name)
            break;
        const std::string lib = ReadTargetText(m.Base + desc.Name);
        // By now the loader has overwritten the FirstThunk table with resolved addresses, so the
        // names are read from OriginalFirstThunk. The two tables run in step: entry i names the
        // function whose address sits in slot i of the other.
        const uint32_t names = m.Base + (desc.OriginalFirstThunk ? desc.OriginalFirstThunk : desc.FirstThunk);
        for (uint32_t i = 0;; ++i) {
            DWORD thunk = 0;
            if (!ReadTarget(names + 4 * i, thunk) || !thunk)
                break;
            // An import by ordinal carries no name to compare with the catalogue, so its slot
            // stays as it is.
            if (thunk & IMAGE_ORDINAL_FLAG32)
                continue;
            // The name follows a two-byte hint, hence the 2.
            const std::string func = ReadTargetText(m.Base + thunk + 2, 256);
            for (const TCatalogueFunction& f : functions) {
                if (f.FuncName != func || !SameText(f.LibName, lib))
                    continue;
                // The slot the module's code calls through. With a base of 0x400000, a FirstThunk
                // of 0x2000 and i = 3 it is 0x40200C. The first catalogue entry that matches wins,
                // and Run puts the item functions ahead of the free functions.
                const uint32_t slot = m.Base + desc.FirstThunk + 4 * i;
                if (WriteTarget(slot, &f.HookProc, 4))
                    ++patched;
                break;
            }
        }
    }
    return patched;
}

// ---- The debug loop -------------------------------------------------------------------------------------

struct TDebugger {
    const TOptions& Options;
    // Handles come from the debug events and belong to the debugging interface, which closes them
    // itself; entries are erased here without a CloseHandle.
    std::map<DWORD, HANDLE> Threads;
    bool SeenLoaderBreakpoint = false;
    uint32_t EntryPoint = 0;
    // Two bytes, although the breakpoint covers one, because the jump that later replaces it
    // covers two.
    uint8_t EntryBytes[2] = {};
    bool AtEntry = false;
    bool IgnoreExceptions = false;
    bool Exited = false;
    DWORD ExitCode = 0;
    DWORD WaitedThread = 0; // a remote thread whose end WaitForThread waits for
    DWORD WaitedExitCode = 0;
    bool WaitedEnded = false;
    int RemoteBreakpoints = 0;
    std::function<void(const std::string&)> OnDebugString;

    explicit TDebugger(const TOptions& o)
        : Options(o)
    {
    }

    // Handles one event; false once the target has gone.
    bool Step(DWORD timeout)
    {
        // No event follows the exit (a remote call may have seen it): waiting for one would never end.
        if (Exited)
            return false;
        DEBUG_EVENT ev;
        if (!WaitForDebugEvent(&ev, timeout))
            return !Exited;
        DWORD status = DBG_CONTINUE;
        switch (ev.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT: {
            Threads[ev.dwThreadId] = ev.u.CreateProcessInfo.hThread;
            EntryPoint = uint32_t(uintptr_t(ev.u.CreateProcessInfo.lpStartAddress));
            if (ev.u.CreateProcessInfo.hFile)
                CloseHandle(ev.u.CreateProcessInfo.hFile);
            break;
        }
        case CREATE_THREAD_DEBUG_EVENT:
            Threads[ev.dwThreadId] = ev.u.CreateThread.hThread;
            if (Options.Trace)
                Say("[event] thread %lu starts at 0x%08X\n", ev.dwThreadId,
                    uint32_t(uintptr_t(ev.u.CreateThread.lpStartAddress)));
            break;
        case EXIT_THREAD_DEBUG_EVENT:
            if (ev.dwThreadId == WaitedThread) {
                WaitedEnded = true;
                WaitedExitCode = ev.u.ExitThread.dwExitCode;
            }
            if (Options.Trace)
                Say("[event] thread %lu ended with %lu\n", ev.dwThreadId, ev.u.ExitThread.dwExitCode);
            Threads.erase(ev.dwThreadId);
            break;
        case EXIT_PROCESS_DEBUG_EVENT:
            Exited = true;
            ExitCode = ev.u.ExitProcess.dwExitCode;
            break;
        case LOAD_DLL_DEBUG_EVENT:
            if (ev.u.LoadDll.hFile)
                CloseHandle(ev.u.LoadDll.hFile);
            break;
        case OUTPUT_DEBUG_STRING_EVENT: {
            const auto& info = ev.u.DebugString;
            std::string text(info.nDebugStringLength, '\0');
            if (!info.fUnicode
                && ReadTarget(uint32_t(uintptr_t(info.lpDebugStringData)), text.data(), text.size())) {
                text.resize(std::strlen(text.c_str()));
                HandleDebugString(text);
            }
            break;
        }
        case EXCEPTION_DEBUG_EVENT:
            status = HandleException(ev);
            break;
        default:
            break;
        }
        ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, status);
        return !Exited;
    }

    // Runs inside Step with the target stopped. The two exception markers take effect before the
    // callback, and the callback sees the markers too.
    void HandleDebugString(const std::string& text)
    {
        if (text == "TARROW_INTERNAL_DISABLE_EXCEPTION")
            IgnoreExceptions = true;
        else if (text == "TARROW_INTERNAL_ENABLE_EXCEPTION")
            IgnoreExceptions = false;
        if (Options.Trace)
            Say("[debug] %s\n", text.c_str());
        if (OnDebugString)
            OnDebugString(text);
    }

    // Chooses how the target resumes. Breakpoints are consumed with DBG_CONTINUE; other exceptions
    // are passed on. The breakpoints arrive in a fixed order: the loader's first, then the one
    // planted at the entry point, then any raised on a remote thread.
    DWORD HandleException(const DEBUG_EVENT& ev)
    {
        const EXCEPTION_RECORD& rec = ev.u.Exception.ExceptionRecord;
        const uint32_t at = uint32_t(uintptr_t(rec.ExceptionAddress));
        if (rec.ExceptionCode != EXCEPTION_BREAKPOINT) {
            // The channel's activation may raise and handle exceptions of its own: it brackets them with
            // debug strings, and they are not the target's.
            if (!IgnoreExceptions && (Options.Trace || !ev.u.Exception.dwFirstChance))
                Say("exception 0x%08lX at 0x%08X on thread %lu (%s chance)\n", rec.ExceptionCode, at,
                    ev.dwThreadId, ev.u.Exception.dwFirstChance ? "first" : "last");
            // Leaves the exception to the target's own handlers. Answering DBG_CONTINUE would
            // resume the thread as though it had been dealt with and change how the target
            // behaves.
            return DBG_EXCEPTION_NOT_HANDLED;
        }
        if (Options.Trace)
            Say("[event] breakpoint at 0x%08X on thread %lu\n", at, ev.dwThreadId);
        if (!SeenLoaderBreakpoint) {
            // The loader's breakpoint: the target's own code is next. Hold it at its entry point until
            // the library is in and the calls are redirected.
            SeenLoaderBreakpoint = true;
            // The original bytes must be saved before the breakpoint is planted, because
            // ReleaseEntry puts back exactly what was read here.
            if (EntryPoint && ReadTarget(EntryPoint, EntryBytes, 2)) {
                const uint8_t int3 = 0xCC;
                WriteTarget(EntryPoint, &int3, 1);
            }
            return DBG_CONTINUE;
        }
        if (at == EntryPoint && !AtEntry) {
            AtEntry = true;
            // The thread waits in a jump to itself until ReleaseEntry: a suspended thread would keep the
            // process from delivering the debug events of the remote threads.
            const uint8_t spin[2] = {0xEB, 0xFE};
            // The jump distance counts from the end of the two-byte instruction, so a distance of
            // -2 leads back to EntryPoint.
            WriteTarget(EntryPoint, spin, 2);
            HANDLE thread = Threads[ev.dwThreadId];
            CONTEXT ctx = {};
            ctx.ContextFlags = CONTEXT_CONTROL;
            GetThreadContext(thread, &ctx);
            // After a breakpoint the instruction pointer stands one byte past it, in the middle of
            // the new jump. It is moved back so that the thread starts the jump at its first byte.
            ctx.Eip = EntryPoint;
            SetThreadContext(thread, &ctx);
            return DBG_CONTINUE;
        }
        if (ev.dwThreadId == WaitedThread) {
            ++RemoteBreakpoints;
            Say("breakpoint in the host-entered routine at 0x%08X (thread %lu)\n", at, ev.dwThreadId);
        }
        return DBG_CONTINUE;
    }

    // The write lets the target run on, and it may be held at its next debug event before any further
    // call on it returns. Wine changes another process's page protection through the target itself, so
    // restoring the protection afterwards could wait for a target that waits for this thread: the page
    // is made writable first and left so.
    void ReleaseEntry()
    {
        void* at = reinterpret_cast<void*>(uintptr_t(EntryPoint));
        DWORD old = 0;
        VirtualProtectEx(g_process, at, sizeof(EntryBytes), PAGE_EXECUTE_READWRITE, &old);
        SIZE_T done = 0;
        WriteProcessMemory(g_process, at, EntryBytes, sizeof(EntryBytes), &done);
    }

    // Runs Routine(Argument) on a new thread of the target and handles events until it has ended.
    // False when the thread could not be made or the target ended first.
    bool RunRemote(uint32_t routine, uint32_t argument, DWORD& exitCode)
    {
        DWORD tid = 0;
        HANDLE thread = CreateRemoteThread(g_process, nullptr, 0,
            reinterpret_cast<LPTHREAD_START_ROUTINE>(uintptr_t(routine)),
            reinterpret_cast<void*>(uintptr_t(argument)), 0, &tid);
        if (!thread)
            return false;
        // The new thread's events wait until Step collects them, so setting the id after the
        // creation cannot miss its end. There is one such id, so remote threads must be run one
        // after another.
        WaitedThread = tid;
        WaitedEnded = false;
        while (!WaitedEnded && Step(INFINITE)) { }
        CloseHandle(thread);
        WaitedThread = 0;
        // Holds the thread's result just when the function returns true. For LoadLibraryA, a
        // routine with one argument and a 32-bit result, the exit code is the module handle.
        exitCode = WaitedExitCode;
        return WaitedEnded;
    }
};

// ---- Live counters --------------------------------------------------------------------------------------

struct TCounterWatch {
    // Blocks, Events and Last share one index, the item id. Open adds an entry to each for every
    // id it handles, even when a mapping or event cannot be opened, so the index stays valid.
    std::vector<std::unique_ptr<TMapping>> Blocks;
    std::vector<HANDLE> Events;
    // A manual-reset event: once set it stays set, so the watching thread sees it even if it is
    // busy printing at that moment.
    HANDLE Stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread Thread;
    std::vector<TCounterRecord> Last;
    std::atomic<int> Changes{0};

    void Open(int32_t itemCount)
    {
        // One wait can cover MAXIMUM_WAIT_OBJECTS handles, which is 64, and Stop takes one of
        // them. That leaves room for 63 items.
        for (int32_t id = 0; id < itemCount && id < MAXIMUM_WAIT_OBJECTS - 1; ++id) {
            auto block = std::make_unique<TMapping>();
            block->Open("KESTR_TRACK_RES_" + std::to_string(id));
            Blocks.push_back(std::move(block));
            Events.push_back(OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE,
                ("KESTR_RESOURCES_CHANGED" + std::to_string(id)).c_str()));
            // Comes after the block is added, because Read looks it up by id. This is the state
            // against which the first change is compared.
            Last.push_back(Read(id));
        }
    }
    // Returns a zeroed record for an id out of range or a block that could not be opened, so Name
    // gives an empty text there and callers need no check of their own.
    TCounterRecord Read(size_t id) const
    {
        TCounterRecord r = {};
        if (id < Blocks.size() && Blocks[id]->As<TSharedResourceBlock>())
            r = Blocks[id]->As<TSharedResourceBlock>()->Counters;
        return r;
    }
    std::string Name(size_t id) const { return Read(id).Name.Get(); }
    void Start()
    {
        Thread = std::thread([this] {
            std::vector<HANDLE> waits{Stop};
            // Missing events are left out of the wait, so a position in waits is not an item id;
            // ids translates it. The first entry is a filler for Stop. If item 1 of 0, 1 and 2 has
            // no event, waits holds Stop, event 0 and event 2, ids holds 0, 0, 2, and position 2
            // shows item 2.
            std::vector<size_t> ids{0};
            for (size_t i = 0; i < Events.size(); ++i)
                if (Events[i]) {
                    waits.push_back(Events[i]);
                    ids.push_back(i);
                }
            for (;;) {
                const DWORD r = WaitForMultipleObjects(DWORD(waits.size()), waits.data(), FALSE, INFINITE);
                // Stop comes first in the array, and the lowest signalled position is reported, so
                // it wins over pending changes. The second test ends the thread when the wait
                // itself fails.
                if (r == WAIT_OBJECT_0 || r >= WAIT_OBJECT_0 + waits.size())
                    return;
                Show(ids[r - WAIT_OBJECT_0]);
            }
        });
    }
    void Show(size_t id)
    {
        const TCounterRecord now = Read(id);
        const TCounterRecord& was = Last[id];
        ++Changes;
        // A signal may arrive with nothing new to show, for instance when two changes were already
        // read together. Such a wake-up prints no line.
        if (now.Count == was.Count && now.Size == was.Size && now.PeakCount == was.PeakCount)
            return;
        // The was reference points into Last, so this assignment has to follow the comparison.
        Last[id] = now;
        Say("  %-24s %d live (peak %d), %d bytes\n", now.Name.Get().c_str(), now.Count, now.PeakCount,
            now.Size);
    }
    void Finish()
    {
        // The order matters: the thread waits on these handles, so it is told to stop and joined
        // before they are closed. When Start was never called there is no thread to join and just
        // the handles are closed.
        SetEvent(Stop);
        if (Thread.joinable())
            Thread.join();
        for (HANDLE e : Events)
            if (e)
                CloseHandle(e);
        CloseHandle(Stop);
    }
};

// ---- Dumps ----------------------------------------------------------------------------------------------

std::vector<std::string> g_tempFiles;

void ReportDump(const std::string& title, const std::string& fileName, bool keep)
{
    TDump dump;
    std::string error;
    // A dump that cannot be read is reported and its file left in place; deletion happens just
    // after the text has been printed.
    if (!ReadDump(fileName, dump, error)) {
        Say("%s: %s\n", title.c_str(), error.c_str());
        return;
    }
    const std::string text = FormatDump(dump, ModuleSpans());
    Say("%s (%s)\n%s", title.c_str(), fileName.c_str(), text.c_str());
    if (!keep)
        DeleteFileA(fileName.c_str());
}

int Run(const TOptions& o)
{
    Say("wiretap-host: %s\n", o.CommandLine.c_str());
    if (GetFileAttributesA(o.Library.c_str()) == INVALID_FILE_ATTRIBUTES) {
        std::fprintf(stderr, "wiretap-host: %s not found\n", o.Library.c_str());
        return 2;
    }

    // The global block first: the library reads it at load.
    TMapping globals;
    if (!globals.Create(TGlobalVars::Name, sizeof(TGlobalVarsBlock))) {
        std::fprintf(stderr, "wiretap-host: cannot create the global block (error %lu)\n", GetLastError());
        return 2;
    }
    auto* g = globals.As<TGlobalVarsBlock>();
    std::memset(g, 0, sizeof(*g));
    g->CheckBounds = o.GuardBytes;
    g->ReportErrors = o.ReportErrors;
    g->ReportWarnings = o.ReportWarnings;
    g->PublishCounters = o.PublishFromStart;
    g->MemoryTracking = o.MemoryTracking;
    g->SharedPath.Set(o.DatabaseFolder);
    for (const std::string& ext : o.Extensions) {
        if (g->ExtensionCount >= TGlobalVarsBlock::kMaxExtensionNames)
            break;
        g->ExtensionNames[g->ExtensionCount++].Set(ext);
    }

    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    std::string commandLine = o.CommandLine;
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS,
            nullptr, nullptr, &si, &pi)) {
        std::fprintf(
            stderr, "wiretap-host: cannot start %s (error %lu)\n", o.CommandLine.c_str(), GetLastError());
        return 2;
    }
    g_process = pi.hProcess;
    g_pid = pi.dwProcessId;
    CloseHandle(pi.hThread);

    // The per-process block and the "Functions" mapping, before the library loads.
    const int32_t channelId = int32_t(GetTickCount() ^ (GetCurrentProcessId() << 16) ^ g_pid);
    TMapping perProcess, functions;
    perProcess.Create("FunctionSharedVars" + std::to_string(g_pid), sizeof(TSharedVarsBlock));
    functions.Create(std::to_string(g_pid) + "Functions", 4096);
    auto* sv = perProcess.As<TSharedVarsBlock>();
    if (!sv || !functions.As<void>()) {
        std::fprintf(stderr, "wiretap-host: cannot create the target's blocks (error %lu)\n", GetLastError());
        TerminateProcess(g_process, 1);
        return 2;
    }
    std::memset(sv, 0, sizeof(*sv));
    sv->ChannelId = channelId;
    // The flow engine intercepts the VCL-style memory managers the target has loaded; what it reports
    // is recorded only while memory tracking is on.
    sv->FlowParameter = CallpathFlowVclMemory;
    sv->StackTraces = o.StackTraces;
    sv->FrameStackWalk = o.StackFrames;
    sv->MaxStackDepth = o.StackDepth;
    sv->CatalogFileName.Set(o.CatalogueName);
    std::string product = o.ProductFolder;
    if (!product.empty() && product.back() == '\\')
        product.pop_back();
    std::strncpy(sv->ProductPath, product.c_str(), sizeof(sv->ProductPath) - 1);

    TDebugger dbg(o);
    while (!dbg.AtEntry && dbg.Step(INFINITE)) { }
    if (dbg.Exited) {
        Say("target ended before it ran (exit code %lu)\n", dbg.ExitCode);
        return 1;
    }

    // Without the host-entered routine the library's start-up finds the records.
    if (!o.RemoteHook)
        WriteStaticRuntimeRecords(g, o);

    // Load the library on a thread of the target's own.
    const uint32_t loadLibrary
        = uint32_t(uintptr_t(GetProcAddress(GetModuleHandleA("kernel32.dll"), "LoadLibraryA")));
    void* remotePath = VirtualAllocEx(g_process, nullptr, o.Library.size() + 1, MEM_COMMIT, PAGE_READWRITE);
    WriteTarget(uint32_t(uintptr_t(remotePath)), o.Library.c_str(), o.Library.size() + 1);
    DWORD module = 0;
    const bool ran = dbg.RunRemote(loadLibrary, uint32_t(uintptr_t(remotePath)), module);
    VirtualFreeEx(g_process, remotePath, 0, MEM_RELEASE);

    TCounterWatch counters;
    zncomm::THostChannel channel;
    std::atomic<bool> connected{false};
    std::string startupCatalogue;
    TCatalogue catalogue;
    HANDLE dumpDone = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::vector<TModule> modules;

    if (!ran || !module) {
        Say("WiretapHook.dll did not load into the target: the target runs without hooks\n");
    } else {
        modules = TargetModules();
        RememberModules(modules);
        const int32_t items = sv->CatalogItemCount;
        startupCatalogue = sv->CatalogFileName.Get();
        counters.Open(items);
        std::string itemNames;
        for (int32_t id = 0; id < items; ++id)
            itemNames += (id ? ", " : "") + counters.Name(size_t(id));
        Say("library loaded at 0x%08lX: %d items (%s)\n", module, items, itemNames.c_str());

        std::string error;
        if (startupCatalogue.empty() || !ReadCatalogue(startupCatalogue, catalogue, error)) {
            Say("no catalogue%s%s\n", error.empty() ? "" : ": ", error.c_str());
        } else {
            std::string names;
            for (const TCatalogueFunction& f : catalogue.ItemFunctions)
                names += (names.empty() ? "" : ", ") + f.LibName + "!" + f.FuncName;
            Say("catalogue: %u item functions (%s), %u free functions, %d images\n",
                unsigned(catalogue.ItemFunctions.size()), names.c_str(),
                unsigned(catalogue.FreeFunctions.size()), catalogue.ImageCount);
            if (!o.KeepFiles)
                DeleteFileA(startupCatalogue.c_str());
        }

        // The real routines first: a redirected call may come as soon as a slot is rewritten.
        std::vector<TCatalogueFunction> all = catalogue.ItemFunctions;
        all.insert(all.end(), catalogue.FreeFunctions.begin(), catalogue.FreeFunctions.end());
        // The catalogue names every runtime a hook module knows; only the target's own are of interest.
        unsigned absent = 0;
        for (const TCatalogueFunction& f : all) {
            if (!HasModule(modules, f.LibName)) {
                ++absent;
                continue;
            }
            const uint32_t real = RealRoutine(modules, f.LibName, f.FuncName);
            if (!real || !f.OrigPtr || !WriteTarget(f.OrigPtr, &real, 4))
                Say("cannot hand %s!%s its real routine\n", f.LibName.c_str(), f.FuncName.c_str());
        }
        if (absent)
            Say("%u catalogue functions belong to libraries the target has not loaded\n", absent);
        int patched = 0, patchedModules = 0;
        for (const TModule& m : modules) {
            if (IsOwnModule(m.Path) || IsSystemModule(m.Path))
                continue;
            const int n = PatchImports(m, all);
            patched += n;
            patchedModules += n > 0;
        }
        Say("redirected %d import%s in %d module%s\n", patched, patched == 1 ? "" : "s", patchedModules,
            patchedModules == 1 ? "" : "s");

        if (o.RemoteHook) {
            // The host learns of such modules after the library has started: the routine hooks them.
            WriteStaticRuntimeRecords(g, o);
            DWORD code = 0;
            const uint32_t routine = uint32_t(g->RemoteHookProc);
            // The routine takes no argument and a thread routine gets one: a small frame in the target
            // calls it and returns the thread's argument slot itself.
            uint8_t stub[]
                = {0x55, 0x89, 0xE5, 0xB8, 0, 0, 0, 0, 0xFF, 0xD0, 0x31, 0xC0, 0x5D, 0xC2, 0x04, 0x00};
            std::memcpy(stub + 4, &routine, 4);
            void* remoteStub
                = VirtualAllocEx(g_process, nullptr, sizeof(stub), MEM_COMMIT, PAGE_EXECUTE_READWRITE);
            WriteTarget(uint32_t(uintptr_t(remoteStub)), stub, sizeof(stub));
            if (routine && remoteStub && dbg.RunRemote(uint32_t(uintptr_t(remoteStub)), 0, code))
                Say("host-entered routine returned (%d breakpoint%s)\n", dbg.RemoteBreakpoints,
                    dbg.RemoteBreakpoints == 1 ? "" : "s");
            else
                Say("host-entered routine did not run\n");
            if (remoteStub)
                VirtualFreeEx(g_process, remoteStub, 0, MEM_RELEASE);
        }

        DWORD code = 0;
        const uint32_t init = TargetExport(module, "Init");
        if (!init || !dbg.RunRemote(init, 0, code)) {
            Say("Init could not run\n");
        } else {
            zncomm::THostHandlers handlers;
            handlers.OnData = [&](int32_t msgId, const uint8_t* payload, uint32_t size) {
                if (msgId == kMsgGetProcAddress && size >= sizeof(TGetProcAddressMessage)) {
                    TGetProcAddressMessage m;
                    std::memcpy(&m, payload, sizeof(m));
                    m.ProcName[sizeof(m.ProcName) - 1] = 0;
                    char path[MAX_PATH] = {};
                    GetModuleFileNameExA(
                        g_process, reinterpret_cast<HMODULE>(uintptr_t(uint32_t(m.Module))), path, MAX_PATH);
                    const std::string lib = BaseName(path);
                    uint32_t answer = uint32_t(m.Result);
                    for (const TCatalogueFunction& f : catalogue.ItemFunctions)
                        if (m.ProcName[0] && f.FuncName == m.ProcName && SameText(f.LibName, lib))
                            answer = f.HookProc;
                    // Written before this handler returns: the target's call reads it as soon as it does.
                    g->ReplacedProcAddress = int32_t(answer);
                    if (answer != uint32_t(m.Result) || o.Trace)
                        Say("GetProcAddress(%s, %s) answered with %s\n", lib.c_str(),
                            m.ProcName[0] ? m.ProcName : "ordinal",
                            answer != uint32_t(m.Result) ? "its hook routine" : "the real routine");
                } else if (msgId == kMsgExtensionUnloaded && o.Trace) {
                    Say("[channel] extension %.*s unloaded\n", int(size),
                        reinterpret_cast<const char*>(payload));
                }
            };
            handlers.OnControl = [&](int32_t c) {
                if (c == 1002) {
                    Say("dump done (1002)\n");
                    SetEvent(dumpDone);
                }
            };
            handlers.OnDisconnected = [&] { connected = false; };
            // The target's end answers the channel's first round trip on threads of its own, and each
            // debug event holds the whole target until it is continued: events are handled meanwhile.
            DWORD err = 0;
            std::atomic<bool> opened{false};
            std::thread opener([&] {
                err = channel.Open(channelId, handlers, 10000, g_pid);
                opened = true;
            });
            while (!opened && dbg.Step(20)) { }
            opener.join();
            if (err) {
                Say("no host channel (error %lu)\n", err);
            } else {
                connected = true;
                counters.Start();
                if (o.LiveCounters) {
                    Say("live counters on\n");
                    channel.SendData(kMsgPublishCountersOn);
                }
            }
        }
    }

    std::string lastDump = g->SharedPath.Get();
    dbg.OnDebugString = [&](const std::string& text) {
        if (!o.DumpOn.empty() && text == o.DumpOn && connected) {
            Say("dump requested (1001)\n");
            channel.SendControl(1001);
        }
        if (text == "TARROW_INTERNAL_HOOK_DLL:Unload")
            Say("library unloading\n");
    };
    // 1002 arrives on the channel's thread; the dump it names is reported here, between debug events.
    std::thread dumpReporter;
    std::atomic<bool> reporting{true};
    dumpReporter = std::thread([&] {
        while (reporting) {
            if (WaitForSingleObject(dumpDone, 100) != WAIT_OBJECT_0)
                continue;
            const std::string name = g->SharedPath.Get();
            if (name != lastDump) {
                lastDump = name;
                ReportDump("dump during the run", name, o.KeepFiles);
            } else {
                Say("dump during the run: nothing live\n");
            }
        }
    });

    dbg.ReleaseEntry();
    while (dbg.Step(INFINITE)) { }
    reporting = false;
    dumpReporter.join();
    counters.Finish();
    channel.Close();

    Say("target ended with exit code %lu\n", dbg.ExitCode);
    if (module) {
        const std::string finalDump = g->SharedPath.Get();
        if (finalDump != lastDump && !finalDump.empty())
            ReportDump("final dump", finalDump, o.KeepFiles);
        else
            Say("final dump: nothing live\n");
        const std::string fresh = sv->CatalogFileName.Get();
        WIN32_FILE_ATTRIBUTE_DATA attrs;
        const bool exists = GetFileAttributesExA(fresh.c_str(), GetFileExInfoStandard, &attrs);
        Say("catalogue name after unload: %s (%s)\n", fresh.empty() ? "(none)" : fresh.c_str(),
            !exists                                         ? "no file"
                : attrs.nFileSizeLow || attrs.nFileSizeHigh ? "not empty"
                                                            : "empty file");
        if (exists && !o.KeepFiles)
            DeleteFileA(fresh.c_str());
    }
    CloseHandle(dumpDone);
    CloseHandle(g_process);
    return int(dbg.ExitCode);
}

} // namespace

int main(int argc, char** argv)
{
    TOptions options;
    if (!ParseOptions(argc, argv, options)) {
        Usage();
        return 2;
    }
    return Run(options);
}
