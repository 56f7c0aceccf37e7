// Hook extensions: which names the manager loads, the order of their InitHookExtension calls, what
// happens at unload and on UnregisterExtension, entry points that raise and the frame they run in, and
// the sample extension registering and reporting.
#include "HookTestSupport.h"

#include "runtime/MemoryProbe.h"
#include "runtime/WiretapSharedVars.h"

#include <atomic>
#include <thread>

namespace {

const char* const kLog = "WIRETAP_TEST_EXTENSION_LOG";

std::string Log()
{
    char text[4096] = {};
    GetEnvironmentVariableA(kLog, text, sizeof(text));
    return text;
}

void AppendToLog(const std::string& entry)
{
    SetEnvironmentVariableA(kLog, (Log() + entry).c_str());
}

class Extensions : public ::testing::Test {
protected:
    void SetUp() override
    {
        CreateGlobals();
        SetEnvironmentVariableA(kLog, nullptr);
        sub = "ext-" + std::to_string(GetCurrentProcessId());
        folder = ProgramFolder() + sub + "\\";
        CreateDirectoryA(folder.c_str(), nullptr);
        // The host's end of the channel notes each 1006 in the same log as the extensions' calls.
        host.OnSend = [](int32_t msgId, const void* data, int32_t size) {
            AppendToLog(
                std::to_string(msgId) + ":" + std::string(static_cast<const char*>(data), size - 1) + ";");
        };
    }
    void TearDown() override
    {
        THookManager::Destroy(manager);
        FreeGlobals();
        for (const std::string& file : copies)
            DeleteFileA((folder + file).c_str());
        RemoveDirectoryA(folder.c_str());
    }
    void Copy(const char* built, const char* as)
    {
        ASSERT_TRUE(CopyFileA((ProgramFolder() + built).c_str(), (folder + as).c_str(), FALSE)) << as;
        copies.push_back(as);
    }
    // Names as the host writes them into the global block, relative to the library's folder.
    void Start(const std::vector<std::string>& names)
    {
        TGlobalVarsBlock* block = GlobalVars->GetBlock();
        block->ExtensionCount = static_cast<int32_t>(names.size());
        for (size_t i = 0; i < names.size(); ++i)
            block->ExtensionNames[i].Set(names[i]);
        manager = THookManager::Create(nullptr);
    }
    std::vector<std::string> LoadedNames() const
    {
        std::vector<std::string> names;
        for (const auto& [name, module] : manager->Extensions())
            names.push_back(name);
        return names;
    }
    // The name of the folder that holds this program, for a name that climbs out of it and back in.
    static std::string FileNameOfFolder()
    {
        std::string f = ProgramFolder();
        f.pop_back();
        return f.substr(f.find_last_of("\\/") + 1);
    }
    bool Loaded(const std::string& file) const
    {
        return GetModuleHandleA((folder + file).c_str()) != nullptr;
    }

    using Names = std::vector<std::string>;
    std::string sub, folder;
    std::vector<std::string> copies;
    TFakeHost host;
    THookManager* manager = nullptr;
};

TEST_F(Extensions, OnlyHxlFilesBelowTheLibraryFolderWithAnInitAreKeptAndInitRunsInNameOrder)
{
    Copy("test_ext_full.hxl", "b.hxl");
    Copy("test_ext_full.hxl", "A.HXL");
    Copy("test_ext_full.hxl", "c.dll");
    Copy("test_ext_noinit.hxl", "noinit.hxl");
    Copy("test_ext_nofin.hxl", "d.hxl");
    Start({sub + "\\b.hxl", sub + "\\A.HXL", sub + "\\c.dll", sub + "\\noinit.hxl", sub + "\\missing.hxl",
        "..\\" + FileNameOfFolder() + "\\" + sub + "\\b.hxl", folder + "b.hxl", "", sub + "\\d.hxl"});

    EXPECT_EQ(LoadedNames(), (Names{"A.HXL", "b.hxl", "d.hxl"}));
    EXPECT_EQ(Log(), "init:A.HXL;init:b.hxl;init:d.hxl;");
    // Each registered a library under its own file name while it initialised.
    EXPECT_EQ(manager->FindHookDll("a.hxl"), 2);
    EXPECT_EQ(manager->FindHookDll("B.HXL"), 3);
    EXPECT_EQ(manager->FindHookDll("d.hxl"), 4);
    EXPECT_EQ(manager->FindHookDll("kernel32.dll"), 5);
    EXPECT_FALSE(Loaded("noinit.hxl")); // loaded, found without InitHookExtension, freed
    EXPECT_FALSE(Loaded("c.dll"));
}

TEST_F(Extensions, UnloadTellsTheHostAndFinishesOnlyExtensionsWithFin)
{
    Copy("test_ext_full.hxl", "b.hxl");
    Copy("test_ext_full.hxl", "A.HXL");
    Copy("test_ext_nofin.hxl", "d.hxl");
    Start({sub + "\\d.hxl", sub + "\\b.hxl", sub + "\\A.HXL"});
    // While the extensions are being finished the catalogue is gone but its lock still works: the
    // GetProcAddress hook and an extension's own threads may enter it until the libraries are freed.
    int lockChecks = 0;
    host.OnSend = [&](int32_t msgId, const void* data, int32_t size) {
        AppendToLog(
            std::to_string(msgId) + ":" + std::string(static_cast<const char*>(data), size - 1) + ";");
        EXPECT_EQ(manager->GetItemCount(), 0);
        std::atomic<bool> entered{false};
        LockHooks();
        std::thread other([&] {
            LockHooks();
            entered = true;
            UnlockHooks();
        });
        Sleep(50);
        EXPECT_FALSE(entered);
        UnlockHooks();
        other.join();
        ++lockChecks;
    };
    manager->SetEventSource(&host);
    SetEnvironmentVariableA(kLog, nullptr);
    manager->Finalize();
    EXPECT_EQ(lockChecks, 2);
    EXPECT_EQ(Log(), "1006:A.HXL;fin:A.HXL;1006:b.hxl;fin:b.hxl;");
    EXPECT_TRUE(manager->Extensions().empty());
    for (const char* file : {"A.HXL", "b.hxl", "d.hxl"})
        EXPECT_FALSE(Loaded(file)) << file;
    EXPECT_EQ(host.References(), 0);
}

TEST_F(Extensions, AnUnregisteredExtensionStaysLoadedAndIsNotFinished)
{
    Copy("test_ext_full.hxl", "b.hxl");
    Copy("test_ext_full.hxl", "A.HXL");
    Start({sub + "\\b.hxl", sub + "\\A.HXL"});
    manager->SetEventSource(&host);
    SetEnvironmentVariableA(kLog, nullptr);
    IHookManager* intf = manager->Interface();
    intf->UnregisterExtension("B.HXL");
    intf->UnregisterExtension("unknown.hxl");
    EXPECT_EQ(Log(), "1006:B.HXL;1006:unknown.hxl;");
    EXPECT_EQ(LoadedNames(), (Names{"A.HXL"}));
    SetEnvironmentVariableA(kLog, nullptr);
    manager->Finalize();
    EXPECT_EQ(Log(), "1006:A.HXL;fin:A.HXL;");
    EXPECT_FALSE(Loaded("A.HXL"));
    HMODULE kept = GetModuleHandleA((folder + "b.hxl").c_str());
    EXPECT_NE(kept, nullptr);
    FreeLibrary(kept);
}

// The three ways an entry point fails: an access violation, a structured exception with a code of
// another runtime, and a C++ exception that the extension caught at its entry point as the sample does.
const struct {
    const char* Kind;
    const char* Code;
} kRaisingExtensions[] = {{"av", "0xC0000005"}, {"foreign", "0x0EEDFADE"}, {"cpp", "0xE0575846"}};

TEST_F(Extensions, AnInitThatRaisesEndsStartUpAndLeavesNoExtensionLoaded)
{
    for (const auto& [kind, code] : kRaisingExtensions) {
        SCOPED_TRACE(kind);
        Copy("test_ext_full.hxl", "a.hxl");
        Copy(("test_ext_init_" + std::string(kind) + ".hxl").c_str(), "b.hxl");
        Copy("test_ext_full.hxl", "c.hxl");
        SetEnvironmentVariableA(kLog, nullptr);
        TGlobalVarsBlock* block = GlobalVars->GetBlock();
        block->ExtensionCount = 3;
        for (int i = 0; i < 3; ++i)
            block->ExtensionNames[i].Set(sub + "\\" + "abc"[i] + ".hxl");
        try {
            THookManager::Create(nullptr);
            ADD_FAILURE() << "start-up went on";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()),
                std::string("Hook extension b.hxl raised exception ") + code + " in InitHookExtension");
        }
        // The extension that had started is finished again; the one that failed and the one never
        // started get no FinHookExtension. None stays loaded.
        EXPECT_EQ(Log(), "init:a.hxl;init:b.hxl;fin:a.hxl;");
        for (const char* file : {"a.hxl", "b.hxl", "c.hxl"})
            EXPECT_FALSE(Loaded(file)) << file;
        // Nothing is left half made: the next start-up runs as the first would have.
        SetEnvironmentVariableA(kLog, nullptr);
        Start({sub + "\\a.hxl"});
        EXPECT_EQ(Log(), "init:a.hxl;");
        EXPECT_EQ(manager->FindHookDll("a.hxl"), 2);
        THookManager::Destroy(manager);
        manager = nullptr;
        EXPECT_FALSE(Loaded("a.hxl"));
    }
}

TEST_F(Extensions, AFinThatRaisesEndsOnlyItsOwnFinishingAndEveryExtensionIsFreed)
{
    for (const auto& raising : kRaisingExtensions) {
        SCOPED_TRACE(raising.Kind);
        Copy("test_ext_full.hxl", "a.hxl");
        Copy(("test_ext_fin_" + std::string(raising.Kind) + ".hxl").c_str(), "b.hxl");
        Copy("test_ext_full.hxl", "c.hxl");
        Start({sub + "\\a.hxl", sub + "\\b.hxl", sub + "\\c.hxl"});
        manager->SetEventSource(&host);
        SetEnvironmentVariableA(kLog, nullptr);
        THookManager::Destroy(manager);
        manager = nullptr;
        EXPECT_EQ(Log(), "1006:a.hxl;fin:a.hxl;1006:b.hxl;fin:b.hxl;1006:c.hxl;fin:c.hxl;");
        for (const char* file : {"a.hxl", "b.hxl", "c.hxl"})
            EXPECT_FALSE(Loaded(file)) << file;
        EXPECT_EQ(host.References(), 0);
    }
}

// The frame the entry points run in: it ends a call at whatever is raised in it, hands the library's
// own C++ exceptions on, and leaves the thread's chain of frames as it found it in every case.
void* ChainHead()
{
    void* head;
    __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}

volatile uintptr_t g_unmappedAddress = 0x10;

TEST(ExceptionFrame, EndsTheCallAtARaiseAndHandsTheLibrarysExceptionsOn)
{
    void* const head = ChainHead();
    struct TCase {
        const char* What;
        void (*Call)(void*);
        bool Returns;
        DWORD Code;
    } cases[] = {
        {"returns", [](void* ran) { *static_cast<bool*>(ran) = true; }, true, 0},
        {"access violation", [](void*) { *reinterpret_cast<volatile int*>(g_unmappedAddress) = 1; }, false,
            EXCEPTION_ACCESS_VIOLATION},
        {"foreign code", [](void*) { RaiseException(0x0EEDFADE, EXCEPTION_NONCONTINUABLE, 0, nullptr); },
            false, 0x0EEDFADE},
        {"continuable code", [](void*) { RaiseException(0xE0001234, 0, 0, nullptr); }, false, 0xE0001234},
        // A frame inside the frame handles its own exception: the outer call goes on.
        {"inner frame",
            [](void* ran) {
                DWORD inner = 0;
                *static_cast<bool*>(ran)
                    = !CallInExceptionFrame([](void*) { RaiseException(0xE0000001, 0, 0, nullptr); }, nullptr,
                          inner)
                    && inner == 0xE0000001;
            },
            true, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        bool ran = false;
        DWORD code = 0;
        EXPECT_EQ(CallInExceptionFrame(c.Call, &ran, code), c.Returns);
        EXPECT_EQ(code, c.Code);
        EXPECT_EQ(ran, c.Returns);
        EXPECT_EQ(ChainHead(), head);
    }
    DWORD code = 0;
    EXPECT_THROW(
        CallInExceptionFrame([](void*) { throw std::runtime_error("the library's own"); }, nullptr, code),
        std::runtime_error);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(ChainHead(), head);
}

TEST_F(Extensions, TheSampleRegistersItsItemAndItsHooksCallTheRealRoutines)
{
    Copy("sample.hxl", "sample.hxl");
    Start({sub + "\\sample.hxl"});
    EXPECT_EQ(manager->FindHookDllById(2)->Name, "Sample events");
    EXPECT_EQ(manager->GetHookDllFileName(2), "kernel32.dll");
    std::string name;
    int32_t value = -1;
    ASSERT_TRUE(manager->GetGroupInfo(2, name, value));
    EXPECT_EQ(name, "Sample events");
    EXPECT_EQ(value, kGroupNoUnknownReleaseWarning);
    ASSERT_TRUE(manager->GetItemInfo(2, name, value));
    EXPECT_EQ(name, "Event handles");
    EXPECT_EQ(value, 2); // its own bitmap, after "Error" and "Warning"

    const std::string file = NewTempFileName();
    manager->SaveCatalog(file);
    const TCatalogueFile catalogue = ReadCatalogueFile(file);
    DeleteFileA(file.c_str());
    EXPECT_EQ(catalogue.Images.size(), 4u);
    ASSERT_EQ(catalogue.ItemFunctions.size(), 3u);
    const TCatalogueFunction& create = catalogue.ItemFunctions[0];
    const TCatalogueFunction& close = catalogue.ItemFunctions[1];
    EXPECT_EQ(create.LibName, "kernel32.dll");
    EXPECT_EQ(create.FuncName, "CreateEventA");
    EXPECT_EQ(close.FuncName, "CloseHandle");

    // As the host does: fill the variables with the real routines, then the target calls the hooks.
    *reinterpret_cast<void**>(create.OrigPtr) = reinterpret_cast<void*>(&CreateEventA);
    *reinterpret_cast<void**>(close.OrigPtr) = reinterpret_cast<void*>(&CloseHandle);
    auto hookedCreate = reinterpret_cast<decltype(&CreateEventA)>(create.HookProc);
    auto hookedClose = reinterpret_cast<decltype(&CloseHandle)>(close.HookProc);
    GlobalVars->GetBlock()->ReportWarnings = 1;
    manager->InitResourceManager();
    IGVResourceManager* resources = manager->GetResourceManager();
    ASSERT_NE(resources, nullptr);

    HANDLE event = hookedCreate(nullptr, TRUE, FALSE, "WiretapSampleEvent");
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    const auto handle = static_cast<int32_t>(Address(event));
    const TResourceRecord* record = resources->FindResource(handle, 2);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->ItemId, 2);
    EXPECT_EQ(record->FuncId, -1);
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(record->Text + 1), record->Text[0]), "WiretapSampleEvent");
    EXPECT_EQ((*SharedResources)[2]->GetBlock()->Counters.ImageIndex, 2);
    SetLastError(0);
    EXPECT_TRUE(hookedClose(event));
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(resources->FindResource(handle, 2), nullptr);

    // Closing a handle the sample never saw is no warning: its group is registered with flag 4.
    HANDLE other = CreateMutexA(nullptr, FALSE, nullptr);
    EXPECT_TRUE(hookedClose(other));
    EXPECT_EQ(resources->FindResource(static_cast<int32_t>(Address(other)), 1), nullptr);
    // ...whereas an unknown release in a group without it is.
    resources->RemoveResource(0x7777, 0);
    EXPECT_NE(resources->FindResource(0x7777, 1), nullptr);
    resources->Release();
}

} // namespace
