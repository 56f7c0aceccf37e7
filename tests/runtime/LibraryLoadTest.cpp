// The built library loads into a process that made its host blocks, exports Init under its plain name,
// carries its item bitmaps, and unloads again; a thread started after the load gets its block.
#include <gtest/gtest.h>
#include <windows.h>

#include "runtime/FunctionProfileSharedVars.h"
#include "runtime/WiretapSharedVars.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

std::string BinFolder()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    return s.substr(0, s.find_last_of("\\/") + 1);
}

std::string BesideThisProgram(const char* file)
{
    return BinFolder() + file;
}

// What the host makes before it loads the library: the per-process block with the product folder (where
// the companion libraries are) and the global block, here with no hook extension.
class HostBlocks {
public:
    explicit HostBlocks(std::string folder = std::string())
    {
        perProcess_ = Create(TSharedVariables::BlockName(GetCurrentProcessId()), sizeof(TSharedVarsBlock));
        globals_ = Create(TGlobalVars::Name, sizeof(TGlobalVarsBlock));
        auto* sv = static_cast<TSharedVarsBlock*>(perProcessView_ = Map(perProcess_));
        if (folder.empty()) {
            folder = BinFolder();
            folder.pop_back();
        }
        std::strncpy(sv->ProductPath, folder.c_str(), sizeof(sv->ProductPath) - 1);
        globalView_ = Map(globals_);
    }
    ~HostBlocks()
    {
        UnmapViewOfFile(perProcessView_);
        UnmapViewOfFile(globalView_);
        CloseHandle(perProcess_);
        CloseHandle(globals_);
    }
    TSharedVarsBlock* PerProcess() const { return static_cast<TSharedVarsBlock*>(perProcessView_); }
    TGlobalVarsBlock* Globals() const { return static_cast<TGlobalVarsBlock*>(globalView_); }

private:
    static HANDLE Create(const std::string& name, DWORD size)
    {
        return CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name.c_str());
    }
    static void* Map(HANDLE h) { return MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0); }
    HANDLE perProcess_, globals_;
    void* perProcessView_;
    void* globalView_;
};

TEST(LibraryLoad, LoadsExportsInitAndFrees)
{
    // The host's "Functions" mapping gets its own view address in its first dword; without one the
    // library loads all the same.
    for (bool withFunctions : {true, false}) {
        SCOPED_TRACE(withFunctions ? "with the Functions mapping" : "without the Functions mapping");
        HostBlocks blocks;
        const std::string functionsName = std::to_string(GetCurrentProcessId()) + "Functions";
        HANDLE functions = withFunctions ? CreateFileMappingA(
                               INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, functionsName.c_str())
                                         : nullptr;
        HMODULE lib = LoadLibraryA(BesideThisProgram("WiretapHook.dll").c_str());
        ASSERT_NE(lib, nullptr) << "LoadLibrary failed: " << GetLastError();
        EXPECT_NE(GetProcAddress(lib, "Init"), nullptr);
        EXPECT_EQ(GetProcAddress(lib, "Init@0"), nullptr);
        EXPECT_EQ(GetProcAddress(lib, "_Init@0"), nullptr);
        if (functions) {
            auto* view = static_cast<uint32_t*>(MapViewOfFile(functions, FILE_MAP_READ, 0, 0, 4));
            EXPECT_NE(view[0], 0u);
            UnmapViewOfFile(view);
            CloseHandle(functions);
        }
        // Start-up handed over the catalogue; unload leaves a fresh empty name behind.
        EXPECT_EQ(blocks.PerProcess()->CatalogItemCount, 3);
        const std::string catalogue = blocks.PerProcess()->CatalogFileName.Get();
        EXPECT_NE(GetFileAttributesA(catalogue.c_str()), INVALID_FILE_ATTRIBUTES) << catalogue;
        EXPECT_TRUE(FreeLibrary(lib));
        const std::string fresh = blocks.PerProcess()->CatalogFileName.Get();
        EXPECT_NE(fresh, catalogue);
        DeleteFileA(catalogue.c_str());
        DeleteFileA(fresh.c_str());
        // The final dump at unload names its file in the global block.
        const std::string dump = blocks.Globals()->SharedPath.Get();
        EXPECT_NE(GetFileAttributesA(dump.c_str()), INVALID_FILE_ATTRIBUTES) << dump;
        DeleteFileA(dump.c_str());
    }
}

// Without the function-flow engine start-up fails once the hook manager exists. The load fails, and the
// library that never started writes no dump: no file is made and the global block keeps its folder.
TEST(LibraryLoad, FailedStartUpLeavesNoDumpBehind)
{
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string folder = std::string(temp) + "wiretap-noflow-" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    const char* companions[] = {"znComm.dll", "znstackw.dll", "znDump.dll", "unwindsvc.dll"};
    for (const char* dll : companions)
        ASSERT_TRUE(CopyFileA(BesideThisProgram(dll).c_str(), (folder + "\\" + dll).c_str(), FALSE)) << dll;
    {
        HostBlocks blocks(folder);
        blocks.Globals()->SharedPath.Set(folder);
        EXPECT_EQ(LoadLibraryA(BesideThisProgram("WiretapHook.dll").c_str()), nullptr);
        EXPECT_EQ(GetModuleHandleA("WiretapHook.dll"), nullptr);
        const std::string shared = blocks.Globals()->SharedPath.Get();
        EXPECT_EQ(shared, folder);
        if (shared != folder)
            DeleteFileA(shared.c_str());
        EXPECT_EQ(blocks.PerProcess()->CatalogFileName.Get(), "");
    }
    for (const char* dll : companions) {
        EXPECT_EQ(GetModuleHandleA(dll), nullptr) << dll;
        DeleteFileA((folder + "\\" + dll).c_str());
    }
    RemoveDirectoryA(folder.c_str());
}

// A final dump that cannot be written (no temporary folder) must not cut the unload short: the
// catalogue name is still renewed and the function-flow engine is still closed and released.
TEST(LibraryLoad, FailedFinalDumpStillUnloadsEverything)
{
    HostBlocks blocks;
    HMODULE lib = LoadLibraryA(BesideThisProgram("WiretapHook.dll").c_str());
    ASSERT_NE(lib, nullptr) << "LoadLibrary failed: " << GetLastError();
    EXPECT_NE(GetModuleHandleA("Callpath.dll"), nullptr);
    const std::string catalogue = blocks.PerProcess()->CatalogFileName.Get();
    ASSERT_NE(catalogue, "");
    char temp[MAX_PATH] = {}, tmp[MAX_PATH] = {};
    GetEnvironmentVariableA("TEMP", temp, MAX_PATH);
    GetEnvironmentVariableA("TMP", tmp, MAX_PATH);
    SetEnvironmentVariableA("TEMP", "C:\\wiretap-no-such-folder");
    SetEnvironmentVariableA("TMP", "C:\\wiretap-no-such-folder");
    EXPECT_TRUE(FreeLibrary(lib));
    SetEnvironmentVariableA("TEMP", temp[0] ? temp : nullptr);
    SetEnvironmentVariableA("TMP", tmp[0] ? tmp : nullptr);
    EXPECT_NE(blocks.PerProcess()->CatalogFileName.Get(), catalogue);
    EXPECT_EQ(GetModuleHandleA("WiretapHook.dll"), nullptr);
    EXPECT_EQ(GetModuleHandleA("Callpath.dll"), nullptr);
    DeleteFileA(catalogue.c_str());
}

// The "$" files in the user's temporary folder: the catalogue files and dumps the library makes.
std::set<std::string> TempCatalogueFiles()
{
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    std::set<std::string> files;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((std::string(temp) + "$*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return files;
    do
        files.insert(std::string(temp) + found.cFileName);
    while (FindNextFileA(search, &found));
    FindClose(search);
    return files;
}

// An extension that raises in InitHookExtension fails the start-up: the load fails and the process goes
// on as before it, with nothing of the library left: no module, no extension or companion library, no
// counter block, no catalogue file. One that raises in FinHookExtension changes nothing of the unload.
TEST(LibraryLoad, AnExtensionThatRaisesLeavesNothingBehind)
{
    const struct {
        const char* Extension;
        bool Loads;
    } cases[] = {
        {"test_ext_init_av.hxl", false},
        {"test_ext_init_foreign.hxl", false},
        {"test_ext_init_cpp.hxl", false},
        {"test_ext_fin_av.hxl", true},
        {"test_ext_fin_foreign.hxl", true},
        {"test_ext_fin_cpp.hxl", true},
    };
    const char* const libraries[]
        = {"WiretapHook.dll", "Callpath.dll", "znComm.dll", "znstackw.dll", "znDump.dll", "unwindsvc.dll"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Extension);
        const std::set<std::string> before = TempCatalogueFiles();
        {
            HostBlocks blocks;
            blocks.Globals()->ExtensionCount = 1;
            blocks.Globals()->ExtensionNames[0].Set(c.Extension);
            HMODULE lib = LoadLibraryA(BesideThisProgram("WiretapHook.dll").c_str());
            EXPECT_EQ(lib != nullptr, c.Loads) << GetLastError();
            if (lib) {
                EXPECT_NE(GetModuleHandleA(c.Extension), nullptr);
                EXPECT_TRUE(FreeLibrary(lib));
            } else {
                EXPECT_EQ(blocks.PerProcess()->CatalogFileName.Get(), "");
            }
        }
        for (const char* dll : libraries)
            EXPECT_EQ(GetModuleHandleA(dll), nullptr) << dll;
        EXPECT_EQ(GetModuleHandleA(c.Extension), nullptr);
        HANDLE counters = OpenFileMappingA(FILE_MAP_READ, FALSE, "KESTR_TRACK_RES_0");
        EXPECT_EQ(counters, nullptr);
        if (counters)
            CloseHandle(counters);
        // A library that started made its catalogue, the final dump and a fresh name at unload.
        std::vector<std::string> made;
        for (const std::string& file : TempCatalogueFiles())
            if (!before.count(file))
                made.push_back(file);
        EXPECT_EQ(made.size(), c.Loads ? 3u : 0u);
        for (const std::string& file : made)
            DeleteFileA(file.c_str());
    }
}

TEST(LibraryLoad, CarriesTheItemBitmaps)
{
    HMODULE lib
        = LoadLibraryExA(BesideThisProgram("WiretapHook.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(lib, nullptr);
    for (int id = 1000; id <= 1006; ++id) {
        HRSRC res = FindResourceA(lib, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(2)); // RT_BITMAP
        ASSERT_NE(res, nullptr) << "bitmap " << id;
        const auto* info = static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(lib, res)));
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->biWidth, 14) << "bitmap " << id;
        EXPECT_EQ(info->biHeight, 14) << "bitmap " << id;
    }
    FreeLibrary(lib);
}

} // namespace
