// The resource manager against a small catalogue of its own: records, counters and their blocks, change
// events, removals, options, every interface slot as a foreign caller reaches it, and dump files.
#include "runtime/HookSeams.h"
#include "runtime/ResourceManager.h"
#include "runtime/WiretapSharedVars.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Catalogue ids of the fake catalogue.
enum : int32_t { kErrorsGroup, kWarningsGroup, kHandlesGroup, kQuietGroup, kHiddenGroup };
// Ids are plain positions. The FakeCatalog constructor adds groups and items in exactly this
// order, so kHandleItem is 2 and kHandlesGroup is 2 as well. A new enumerator needs its AddGroup
// or AddItem call at the same position, or every id after it names the wrong entry.
enum : int32_t { kErrorItem, kWarningItem, kHandleItem, kEventItem, kQuietItem, kHiddenItem };
constexpr int32_t kCatalogFunc = 10; // an item function of the catalogue, also known to the database
constexpr int32_t kDatabaseFunc = 20; // known to the database only
constexpr int32_t kUnknownFunc = 30; // known to neither: the database lookup fails

// Stands in for the hook manager's catalogue with fixed names, groups and images. It can also grow
// after the manager was initialized, which the test of late items relies on. Lookups of an id
// outside the lists fail without touching the output arguments.
class FakeCatalog : public TResourceCatalog {
public:
    struct Group {
        std::string Name;
        int32_t Flags;
    };
    struct Item {
        std::string Name;
        int32_t Group;
        int32_t Image;
    };

    // Needs CreateGlobals to have run, because AddItem makes counter blocks only while
    // SharedResources exists. Groups come first here for readability; AddItem stores the group id
    // without checking it.
    FakeCatalog()
    {
        AddGroup("Errors", 0);
        AddGroup("Warnings", 0);
        AddGroup("Handles", 0);
        AddGroup("Quiet", kGroupNoUnknownReleaseWarning);
        AddGroup("Hidden", kGroupNotInFullDump);
        AddItem("Error", kErrorsGroup, 0);
        AddItem("Warning", kWarningsGroup, 4);
        AddItem("Handle", kHandlesGroup, 6);
        AddItem("Event", kHandlesGroup, 7);
        AddItem("Quiet", kQuietGroup, 8);
        AddItem("Hidden", kHiddenGroup, 9);
    }

    int32_t AddGroup(const std::string& name, int32_t flags)
    {
        groups.push_back({name, flags});
        return static_cast<int32_t>(groups.size()) - 1;
    }
    // As the hook manager does: the item's counter block is made and filled with its name.
    int32_t AddItem(const std::string& name, int32_t group, int32_t image)
    {
        int32_t id = static_cast<int32_t>(items.size());
        items.push_back({name, group, image});
        // The block goes to the end of SharedResources just as the item goes to the end of items,
        // so one id indexes both lists. Block() in the fixture depends on that. Without a global
        // list the item is still registered, but it has no block.
        if (SharedResources != nullptr) {
            auto block = std::make_unique<TSharedResource>(id);
            // Value initialization zeroes the counters, so a new block starts with a name and
            // counts of 0.
            TCounterRecord info{};
            info.Name.Set(name);
            block->SetInfo(info);
            SharedResources->push_back(std::move(block));
        }
        return id;
    }

    int32_t GetItemCount() override { return static_cast<int32_t>(items.size()); }
    int32_t GetGroupCount() override { return static_cast<int32_t>(groups.size()); }
    bool GetItemInfo(int32_t id, std::string& name, int32_t& image) override
    {
        if (id < 0 || id >= GetItemCount())
            return false;
        name = items[id].Name;
        image = items[id].Image;
        return true;
    }
    int32_t GetItemGroupId(int32_t id) override
    {
        // Returns -1 for an id outside the list, so a caller can tell an unknown item from one in
        // group 0.
        return id >= 0 && id < GetItemCount() ? items[id].Group : -1;
    }
    bool GetGroupInfo(int32_t id, std::string& name, int32_t& flags) override
    {
        if (id < 0 || id >= GetGroupCount())
            return false;
        name = groups[id].Name;
        flags = groups[id].Flags;
        return true;
    }
    bool FindItemFunctionNames(int32_t funcId, std::string& funcName, std::string& libName) override
    {
        // A false return leaves both names as they were and tells the caller to ask the database
        // instead. With kCatalogFunc the answer comes from here, and the dump test expects exactly
        // these names.
        if (funcId != kCatalogFunc)
            return false;
        funcName = "CreateEventA";
        libName = "kernel32.dll";
        return true;
    }
    int32_t ErrorGroupId() override { return kErrorsGroup; }
    int32_t ErrorItemId() override { return kErrorItem; }
    int32_t WarningGroupId() override { return kWarningsGroup; }
    int32_t WarningItemId() override { return kWarningItem; }

    std::vector<Group> groups;
    std::vector<Item> items;
};

class FakeDatabase : public TWinAPIDatabaseSeam {
public:
    int32_t GetWinAPIFunctionID(const std::string&, const std::string&) override { return -1; }
    void GetFunctionNames(int32_t funcId, std::string& funcName, std::string& libName) override
    {
        ++lookups;
        if (funcId == kCatalogFunc) {
            funcName = "FromDatabase";
            libName = "database.dll";
        } else if (funcId == kDatabaseFunc) {
            funcName = std::string(150, 'F'); // longer than a record holds
            libName = "a-library-name-longer-than-sixteen.dll";
        } else {
            throw std::runtime_error("unknown function id");
        }
    }
    IGVWinAPIDatabase* GetWinAPIDatabase() override { return nullptr; }
    void PrepareForCheckAndNames() override { ++prepared; }

    int prepared = 0;
    int lookups = 0;
};

// Start-up settings for Start(). Tests name just the fields they change, in declaration order as
// designated initializers require. By default both kinds of report are on, while publishing and
// stack traces are off, so a test that reads counter blocks must call PublishCounters or switch
// publish on.
struct Options {
    bool errors = true;
    bool warnings = true;
    bool publish = false;
    bool stackTraces = false;
    bool withFrames = false;
    int32_t depth = 0;
    int32_t translateParams = 0;
    uint8_t aux = 0;
};

std::string ShortText(const uint8_t* field)
{
    // The first byte is the length and the characters follow without a terminator. The bytes 5,
    // 'E', 'v', 'e', 'n', 't' give "Event", and a zero length byte gives an empty string whatever
    // follows it.
    return std::string(reinterpret_cast<const char*>(field + 1), field[0]);
}

// Copies with memcpy because the byte vector promises no int32_t alignment. There is no bounds
// check, so tests assert the size of a dump before they read past its header.
int32_t Int32At(const std::vector<uint8_t>& bytes, size_t offset)
{
    int32_t v;
    memcpy(&v, bytes.data() + offset, sizeof(v));
    return v;
}

std::string ShortTextAt(const std::vector<uint8_t>& bytes, size_t offset)
{
    return ShortText(bytes.data() + offset);
}

std::vector<uint8_t> ReadFileBytes(const std::string& name)
{
    // A file that cannot be opened gives an empty vector, not an error, so a missing dump shows up
    // as a wrong size in the caller.
    std::ifstream in(name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Raw vtable calls, as a hook compiled elsewhere makes them: the interface pointer as first stack
// argument.
template <typename R, typename... A> R CallSlot(void* obj, int slot, A... args)
{
    using Fn = R(__stdcall*)(void*, A...);
    // The argument types are deduced and become the callee's signature, with no conversion to
    // correct them. Callers therefore write int32_t(...) or P(...) around each literal. As the
    // callee pops its arguments, a wrong count or width would leave the stack pointer displaced
    // after the call.
    return reinterpret_cast<Fn>((*static_cast<void***>(obj))[slot])(obj, args...);
}

// Slot 8 in the register convention: interface pointer, Handle and GroupIdx in EAX, EDX and ECX, Size on
// the stack, which the callee pops. stackDrift receives how far ESP moved across the call.
bool CallResourceExists(void* obj, int32_t handle, int32_t group, int32_t size, int32_t& stackDrift)
{
    // The function address is read from the vtable by hand, because this slot's mixture of
    // registers and stack cannot be written as the plain stdcall pointer type that CallSlot uses.
    void* fn = (*static_cast<void***>(obj))[8];
    uint32_t a = reinterpret_cast<uint32_t>(obj), d = static_cast<uint32_t>(handle),
             c = static_cast<uint32_t>(group);
    int32_t drift;
    // ESP is saved before the push and compared after the call. Starting at 1000, the push gives
    // 996 and a callee that pops its argument returns at 1000, so drift is 0; one that did not pop
    // would leave 4. Inputs are held in registers because an ESP-relative operand would shift with
    // the push, and drift is early-clobber because it is written before size and fn are read. EAX,
    // EDX and ECX are in-out since the callee may change them.
    asm volatile("movl %%esp, %[drift]\n\t"
                 "pushl %[size]\n\t"
                 "call *%[fn]\n\t"
                 "subl %%esp, %[drift]\n\t"
                 : "+a"(a), "+d"(d), "+c"(c), [drift] "=&r"(drift)
                 : [size] "r"(size), [fn] "r"(fn)
                 : "memory", "cc");
    stackDrift = drift;
    // A bool result occupies AL alone; the upper 24 bits of EAX may hold leftovers, so they are
    // masked off.
    return (a & 0xFF) != 0;
}

// Each test gets new globals, a new catalogue and no manager. Tests normally call Start(), which
// may be repeated within a test: the catalogue and counter blocks stay, while the manager and its
// shared variables are replaced.
class ResourceManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before the catalogue is built, since the FakeCatalog constructor appends its
        // counter blocks to the global list.
        CreateGlobals();
        catalog = std::make_unique<FakeCatalog>();
        GlobalVars->GetBlock()->SharedPath.Set("C:\\database\\");
    }

    void TearDown() override
    {
        // The manager is released while the globals still exist, and the globals are freed
        // afterwards.
        Stop();
        FreeGlobals();
        // The database seam and the walkers belong to the process, not to the fixture. Left set,
        // they would carry one test's fakes into the next.
        SetWinAPIDatabaseSeam(nullptr);
        StackWalkers() = {};
        for (const std::string& f : dumpFiles)
            DeleteFileA(f.c_str());
    }

    // Gives up the one reference obtained from Create, then deletes the shared variables the
    // manager was built on, in that order. Both pointers are cleared, so Start and TearDown may
    // each call this and a second call does nothing. A test that takes extra references must
    // return them first.
    void Stop()
    {
        if (rm != nullptr)
            rm->Release();
        rm = nullptr;
        delete shared;
        shared = nullptr;
    }

    // A fresh manager (the last one goes) over the same catalogue and blocks.
    void Start(const Options& o = {})
    {
        Stop();
        // The switches are written before Create and Initialize because some are read just once at
        // start-up. Changing ReportErrors later does not affect a running manager, as
        // ReportingSwitches shows.
        TGlobalVarsBlock* g = GlobalVars->GetBlock();
        g->ReportErrors = o.errors;
        g->ReportWarnings = o.warnings;
        g->PublishCounters = o.publish;
        g->TranslateParams = o.translateParams;
        g->AuxOption = o.aux;
        shared = new TSharedVariables(GetCurrentProcessId());
        TSharedVarsBlock* s = shared->GetBlock();
        s->StackTraces = o.stackTraces;
        s->FrameStackWalk = o.withFrames;
        s->MaxStackDepth = o.depth;
        rm = TGVResourceManager::Create(shared);
        // Until a catalogue is given here the manager refuses records, so each Add in a test has
        // to follow this call.
        rm->Initialize(catalog.get());
    }

    // Reads the published counter block and not the manager's own counters. With publishing off
    // the result is as old as the last PublishCounters. The item must be a valid position in
    // SharedResources; no check is made.
    TCounterRecord Block(int32_t item) const
    {
        TCounterRecord r;
        (*SharedResources)[item]->GetInfo(r);
        return r;
    }

    static HANDLE OpenChangedEvent(int32_t item)
    {
        // SYNCHRONIZE is needed to wait on the event and EVENT_MODIFY_STATE to reset it. The item
        // id ends the name, so kEventItem opens the one ending in 3. The result is null if no such
        // event exists; otherwise the caller closes it.
        return OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE,
            ("KESTR_RESOURCES_CHANGED" + std::to_string(item)).c_str());
    }

    // Short form of AddResource without text or frame. A funcId of -1 means no function, so a dump
    // looks up no names for the record. The result is null when the manager refuses the record.
    TResourceRecord* Add(int32_t handle, int32_t size, int32_t item = kHandleItem,
        int32_t group = kHandlesGroup, int32_t owner = 0, int32_t funcId = -1)
    {
        return rm->AddResource(nullptr, handle, size, group, item, funcId, owner, nullptr);
    }

    std::vector<int32_t> Handles(int32_t group)
    {
        std::vector<int32_t> out;
        // Probes handles 0 to 999 one by one, so larger handles go unseen. The result is ascending
        // whatever the order of the adds, and a handle held by several records appears once.
        for (int32_t h = 0; h < 1000; ++h) {
            if (rm->FindResource(h, group) != nullptr)
                out.push_back(h);
        }
        return out;
    }

    // Dumps and returns the file's bytes; the name comes from offset 924 of the global block.
    std::vector<uint8_t> Dump(int32_t item, bool flag = true)
    {
        // The name is noted before the file is read, so TearDown deletes the file even when the
        // checks that follow fail.
        std::string name = rm->WriteDump(item, flag);
        dumpFiles.push_back(name);
        EXPECT_EQ(GlobalVars->GetSharedPath(), name);
        return ReadFileBytes(name);
    }

    std::unique_ptr<FakeCatalog> catalog;
    TSharedVariables* shared = nullptr;
    TGVResourceManager* rm = nullptr;
    std::vector<std::string> dumpFiles;
};

// ---- Records and counters -------------------------------------------------------------------------

TEST_F(ResourceManagerTest, RecordHoldsWhatTheHookReported)
{
    Start();
    TResourceRecord* r
        = rm->AddResource("my event", 0x1234, 40, kHandlesGroup, kEventItem, 77, 0x99, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Handle, 0x1234);
    EXPECT_EQ(r->Size, 40);
    EXPECT_EQ(r->ItemId, kEventItem);
    EXPECT_EQ(r->Sequence, 1);
    EXPECT_EQ(r->Owner, 0x99);
    EXPECT_EQ(r->Origin, 0);
    EXPECT_EQ(r->ThreadId, static_cast<int32_t>(GetCurrentThreadId()));
    EXPECT_EQ(r->FuncId, 77);
    EXPECT_EQ(r->StackCount, 0);
    EXPECT_EQ(r->ImageIndex, 7);
    EXPECT_EQ(ShortText(r->Text), "my event");
    EXPECT_EQ(ShortText(r->ItemName), "Event");
    EXPECT_EQ(r->Flags, kRecordLive);
    // The sequence number runs across items: the first record belongs to kEventItem, this one to
    // kHandleItem, and it still gets 2.
    EXPECT_EQ(Add(1, 1)->Sequence, 2);
}

TEST_F(ResourceManagerTest, TextsAreCutAndUnreadableOrAtomNamesAreEmpty)
{
    Start();
    std::string longText(300, 'x');
    EXPECT_EQ(ShortText(rm->AddError(1, 0, longText.c_str(), 0, -1, nullptr)->Text), std::string(128, 'x'));
    EXPECT_EQ(ShortText(rm->AddWarning(2, 0, nullptr, 0, -1, nullptr)->Text), "");
    // A pointer value below 0x10000 is not a string address but an atom, as Windows allows where a
    // name is expected. Reading it as text would fault, so the record's text must stay empty.
    EXPECT_EQ(ShortText(rm->AddResource(reinterpret_cast<const char*>(0xC123), 3, 1, kHandlesGroup,
                              kHandleItem, -1, 0, nullptr)
                            ->Text),
        "");

    // A text without terminator that runs into an inaccessible page stops at the page.
    auto* pages = static_cast<char*>(VirtualAlloc(nullptr, 8192, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(pages, nullptr);
    memset(pages, 'y', 4096);
    DWORD old;
    // The first page is full of 'y' without a terminator and the second cannot be read. The text
    // passed below begins 5 bytes before the boundary, so exactly five characters can be copied
    // before the reader must stop.
    ASSERT_TRUE(VirtualProtect(pages + 4096, 4096, PAGE_NOACCESS, &old));
    TResourceRecord* r = rm->AddResource(pages + 4096 - 5, 4, 1, kHandlesGroup, kHandleItem, -1, 0, nullptr);
    EXPECT_EQ(ShortText(r->Text), "yyyyy");
    // Here the very first byte is unreadable, which has to give an empty text and still a valid
    // record.
    EXPECT_EQ(
        ShortText(rm->AddResource(pages + 4096, 5, 1, kHandlesGroup, kHandleItem, -1, 0, nullptr)->Text), "");
    VirtualFree(pages, 0, MEM_RELEASE);
}

TEST_F(ResourceManagerTest, CountersFollowAddsAndRemovesWithPeaks)
{
    Start();
    // For kHandleItem the size goes 10, 30, back to 10 when handle 2 is removed, then 15, and the
    // count goes 1, 2, 1, 2. The peaks therefore stay at 30 and 2. The record of 30 belongs to
    // kEventItem and counts there alone, although both items share one group.
    Add(1, 10);
    Add(2, 20);
    Add(3, 30, kEventItem);
    rm->RemoveResource(2, kHandlesGroup);
    Add(4, 5);
    rm->PublishCounters();
    TCounterRecord handle = Block(kHandleItem), event = Block(kEventItem);
    EXPECT_EQ(handle.Count, 2);
    EXPECT_EQ(handle.PeakCount, 2);
    EXPECT_EQ(handle.Size, 15);
    EXPECT_EQ(handle.PeakSize, 30);
    EXPECT_EQ(event.Count, 1);
    EXPECT_EQ(event.PeakSize, 30);
    EXPECT_EQ(handle.ImageIndex, 6);
    EXPECT_EQ(handle.Name.Get(), "Handle");
}

TEST_F(ResourceManagerTest, ErrorsAndWarningsCountWithoutSize)
{
    // With publishing on, every counter change reaches the block at once, so Block() can be read
    // here without PublishCounters.
    Start({.publish = true});
    TResourceRecord* e = rm->AddError(0x50, 64, "bad guard bytes", 7, 3, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Origin, kOriginError);
    EXPECT_EQ(e->ItemId, kErrorItem);
    EXPECT_EQ(e->Size, 64);
    EXPECT_EQ(rm->FindResource(0x50, kErrorsGroup), e);
    TResourceRecord* w = rm->AddWarning(0x60, 8, "odd", 0, -1, nullptr);
    EXPECT_EQ(w->Origin, kOriginWarning);
    EXPECT_EQ(w->ItemId, kWarningItem);
    EXPECT_EQ(rm->FindResource(0x60, kWarningsGroup), w);
    EXPECT_EQ(Block(kErrorItem).Count, 1);
    // The record keeps its reported size of 64, but the item's size counter stays at 0, because
    // errors and warnings are counted by number alone.
    EXPECT_EQ(Block(kErrorItem).Size, 0);

    // Removing them does not take off a size that was never added.
    rm->RemoveResource(0x50, kErrorsGroup);
    rm->RemoveResource(0x60, kWarningsGroup);
    EXPECT_EQ(Block(kErrorItem).Count, 0);
    EXPECT_EQ(Block(kErrorItem).Size, 0);
    EXPECT_EQ(Block(kWarningItem).Size, 0);
}

TEST_F(ResourceManagerTest, ReportingSwitches)
{
    struct Case {
        bool errors, warnings;
    } cases[] = {{false, true}, {true, false}, {false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "errors " << c.errors << " warnings " << c.warnings);
        Start({.errors = c.errors, .warnings = c.warnings});
        EXPECT_EQ(rm->AddError(1, 0, "e", 0, -1, nullptr) != nullptr, c.errors);
        EXPECT_EQ(rm->AddWarning(1, 0, "w", 0, -1, nullptr) != nullptr, c.warnings);
        EXPECT_EQ(rm->IsReportingEnabled(), c.errors || c.warnings);
    }
    // The warning switch is read at every call; the error switch only at start-up.
    GlobalVars->GetBlock()->ReportWarnings = 1;
    GlobalVars->GetBlock()->ReportErrors = 1;
    // The last case started the manager with both switches off. Setting them now revives warnings,
    // whose switch is read again on each call, while errors stay refused until a new manager
    // starts.
    EXPECT_NE(rm->AddWarning(2, 0, "w", 0, -1, nullptr), nullptr);
    EXPECT_EQ(rm->AddError(2, 0, "e", 0, -1, nullptr), nullptr);
}

TEST_F(ResourceManagerTest, DatabaseIsPreparedOnlyWhenReportingIsOn)
{
    FakeDatabase db;
    // Must be set before Start, since preparing the database is part of starting the manager. The
    // counter runs over both starts, so 1 at the end means the second start prepared it once and
    // the first not at all.
    SetWinAPIDatabaseSeam(&db);
    Start({.errors = false, .warnings = false});
    EXPECT_EQ(db.prepared, 0);
    Start({.errors = false, .warnings = true});
    EXPECT_EQ(db.prepared, 1);
}

TEST_F(ResourceManagerTest, DuplicateHandlesFindAndRemoveTheLastAdded)
{
    Start();
    // Records with the same handle stack up. Lookup, size and removal take the newest, so the
    // first removal uncovers the older record and the second empties the handle. A size of -1 then
    // means no record, which stays distinct from a real size of 0.
    TResourceRecord* first = Add(7, 1);
    TResourceRecord* second = Add(7, 2);
    EXPECT_EQ(rm->FindResource(7, kHandlesGroup), second);
    EXPECT_EQ(rm->GetResourceSize(7, kHandlesGroup), 2);
    rm->RemoveResource(7, kHandlesGroup);
    EXPECT_EQ(rm->FindResource(7, kHandlesGroup), first);
    rm->RemoveResource(7, kHandlesGroup);
    EXPECT_EQ(rm->FindResource(7, kHandlesGroup), nullptr);
    EXPECT_EQ(rm->GetResourceSize(7, kHandlesGroup), -1);
}

TEST_F(ResourceManagerTest, UncountedAndFlagClearedRecordsLeaveCountersAlone)
{
    Start({.publish = true});
    // An uncounted record can be found by its handle, but it has no live flag, no size and no
    // stack, and it leaves the counters alone both when it is added and when it is removed.
    rm->AddUncountedResource("u", 5, kHandlesGroup, kHandleItem, 9, 0);
    TResourceRecord* u = rm->FindResource(5, kHandlesGroup);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->Flags, 0);
    EXPECT_EQ(u->Size, 0);
    EXPECT_EQ(u->StackCount, 0);
    EXPECT_EQ(Block(kHandleItem).Count, 0);

    Add(6, 10, kHandleItem, kHandlesGroup, 0x77)->Flags |= 6; // hook bits
    Add(8, 10, kHandleItem, kHandlesGroup, 0x78);
    // Clears just the given bits, and just for records with this owner. Live plus 6 loses 2 and
    // leaves live plus 4; the second call takes the live bit and leaves 4. Handle 8 has another
    // owner and keeps its flags.
    rm->ClearFlagsByOwner(kHandlesGroup, 0x77, 2);
    EXPECT_EQ(rm->FindResource(6, kHandlesGroup)->Flags, kRecordLive | 4);
    rm->ClearFlagsByOwner(kHandlesGroup, 0x77, kRecordLive);
    EXPECT_EQ(rm->FindResource(6, kHandlesGroup)->Flags, 4);
    EXPECT_EQ(rm->FindResource(8, kHandlesGroup)->Flags, kRecordLive);
    EXPECT_EQ(Block(kHandleItem).Count, 2); // clearing changes no counter

    HANDLE changed = OpenChangedEvent(kHandleItem);
    ASSERT_NE(changed, nullptr);
    // Publishing is on, so the two counted adds have already signalled the event. It is reset here
    // so that a signal seen later could come only from the removals.
    ResetEvent(changed);
    rm->RemoveResource(5, kHandlesGroup);
    rm->RemoveResource(6, kHandlesGroup);
    // Handle 6 is gone, yet its count and its 10 bytes remain: removal takes off the counters only
    // for a record that still has its live flag.
    EXPECT_EQ(Block(kHandleItem).Count, 2);
    EXPECT_EQ(Block(kHandleItem).Size, 20);
    EXPECT_EQ(WaitForSingleObject(changed, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(changed);
}

TEST_F(ResourceManagerTest, ResourceExistsMatchesAnySizeOrTheGivenOne)
{
    Start();
    Add(9, 32);
    // A size of -1 matches a record of any size; other values must equal the recorded size
    // exactly.
    EXPECT_TRUE(rm->ResourceExists(9, kHandlesGroup, -1));
    EXPECT_TRUE(rm->ResourceExists(9, kHandlesGroup, 32));
    EXPECT_FALSE(rm->ResourceExists(9, kHandlesGroup, 31));
    EXPECT_FALSE(rm->ResourceExists(10, kHandlesGroup, -1));
}

// ---- Removals ---------------------------------------------------------------------------------------

TEST_F(ResourceManagerTest, RangeRemovalTakesTheRangeWithItsEndWhileTheItemStaysTheSame)
{
    struct Case {
        const char* what;
        std::vector<std::pair<int32_t, int32_t>> records; // handle, item
        std::vector<int32_t> left;
    } cases[] = {
        {"one item", {{90, kHandleItem}, {100, kHandleItem}, {150, kHandleItem}, {151, kHandleItem}},
            {90, 151}},
        {"start between records", {{95, kHandleItem}, {120, kHandleItem}, {140, kHandleItem}}, {95}},
        {"another item stops it", {{100, kHandleItem}, {120, kEventItem}, {140, kHandleItem}}, {120, 140}},
        {"nothing in range", {{10, kHandleItem}, {200, kHandleItem}}, {10, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start();
        for (auto [h, item] : c.records)
            Add(h, 1, item);
        // The counter blocks are shared by the managers of all cases, so the warning count is
        // compared with its value before the removal and not with 0.
        int32_t warningsBefore = Block(kWarningItem).Count;
        // Takes handles from 100 to 100 + 50 inclusive, so 150 goes and 151 stays. The first
        // record in the range sets the item, and the first one of another item ends the removal:
        // with 120 as an event, 100 goes but 140 stays. An empty range produces no warning, unlike
        // RemoveResource on an unknown handle.
        rm->RemoveResourceRange(100, 50, kHandlesGroup);
        EXPECT_EQ(Handles(kHandlesGroup), c.left);
        EXPECT_EQ(rm->FindResource(100, kWarningsGroup), nullptr);
        rm->PublishCounters();
        EXPECT_EQ(Block(kWarningItem).Count, warningsBefore);
    }
}

TEST_F(ResourceManagerTest, OwnedRemovalFollowsTheChainOnlyWhenRecursive)
{
    for (bool recursive : {false, true}) {
        SCOPED_TRACE(recursive);
        Start();
        Add(1, 1); // a
        Add(2, 1, kHandleItem, kHandlesGroup, 1); // b, owned by a
        Add(3, 1, kHandleItem, kHandlesGroup, 2); // c, owned by b
        Add(4, 1, kHandleItem, kHandlesGroup, 9); // owned by someone else
        // The named owner itself stays in both modes. Without recursion only handle 2 goes, and 3
        // remains although its owner is gone. With recursion 3 follows because it belongs to 2,
        // while 4 belongs to an unrelated owner and stays.
        rm->RemoveOwnedResources(1, kHandlesGroup, recursive);
        std::vector<int32_t> left = recursive ? std::vector<int32_t>{1, 4} : std::vector<int32_t>{1, 3, 4};
        EXPECT_EQ(Handles(kHandlesGroup), left);
        rm->PublishCounters();
        EXPECT_EQ(Block(kHandleItem).Count, recursive ? 2 : 3);
    }
}

TEST_F(ResourceManagerTest, LongOwnerChainsAreRemovedWithoutRecursion)
{
    Start();
    // Each handle is owned by the one before it, starting from owner 0, which makes a single chain
    // of 20000 links. A removal that called itself once per link would need as many nested stack
    // frames.
    constexpr int32_t n = 20000;
    for (int32_t h = 1; h <= n; ++h)
        Add(h, 1, kHandleItem, kHandlesGroup, h - 1);
    rm->RemoveOwnedResources(0, kHandlesGroup, true);
    EXPECT_EQ(rm->FindResource(n, kHandlesGroup), nullptr);
    rm->PublishCounters();
    EXPECT_EQ(Block(kHandleItem).Count, 0);
}

TEST_F(ResourceManagerTest, SetResourceOwnerChangesTheLastAddedRecord)
{
    Start();
    TResourceRecord* first = Add(5, 1);
    TResourceRecord* second = Add(5, 1);
    // With two records under handle 5, the owner goes to the newer one, the same record that
    // FindResource would return.
    rm->SetResourceOwner(5, 0x42, kHandlesGroup);
    rm->SetResourceOwner(6, 0x43, kHandlesGroup); // unknown: nothing
    EXPECT_EQ(second->Owner, 0x42);
    EXPECT_EQ(first->Owner, 0);
}

TEST_F(ResourceManagerTest, ReleasingAnUnknownHandleWarnsUnlessTheGroupSaysNot)
{
    Start();
    rm->RemoveResource(0x777, kHandlesGroup);
    // The warning is filed under the handle that could not be released, so it can be looked up in
    // the warnings group. Its text ends with the name of the group that was searched.
    TResourceRecord* w = rm->FindResource(0x777, kWarningsGroup);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(ShortText(w->Text), "Attempt to free a resource that does not exist in group Handles");
    EXPECT_EQ(w->Origin, kOriginWarning);
    EXPECT_EQ(w->ItemId, kWarningItem);
    EXPECT_EQ(w->Size, 0);
    EXPECT_EQ(w->Owner, 0);
    EXPECT_EQ(w->FuncId, -1);

    // This group carries kGroupNoUnknownReleaseWarning, so the same mistake passes silently. The
    // next step gets the same silence from the global switch, which takes effect without a
    // restart.
    rm->RemoveResource(0x778, kQuietGroup);
    EXPECT_EQ(rm->FindResource(0x778, kWarningsGroup), nullptr);
    GlobalVars->GetBlock()->ReportWarnings = 0;
    rm->RemoveResource(0x779, kHandlesGroup);
    EXPECT_EQ(rm->FindResource(0x779, kWarningsGroup), nullptr);
}

// ---- Publishing -------------------------------------------------------------------------------------

TEST_F(ResourceManagerTest, CounterBlockBytesAndEventFollowThePublishSwitch)
{
    Start({.publish = false});
    HANDLE changed = OpenChangedEvent(kEventItem);
    ASSERT_NE(changed, nullptr);
    // Points into the block itself and not at a copy, so each call of the lambda below sees the
    // current bytes. The offsets used are 0 for the image, 4 for the name with its length byte,
    // 260 and 264 for count and peak count, and 268 and 272 for size and peak size.
    const auto* bytes = reinterpret_cast<const uint8_t*>((*SharedResources)[kEventItem]->GetBlock());
    auto block = [&] { return std::vector<uint8_t>(bytes, bytes + 288); };
    std::vector<uint8_t> before = block();
    EXPECT_EQ(Int32At(before, 0), 7); // Initialize gave the block its item's image

    // With publishing off the add changes just the manager's own counters; the block and the event
    // must not move.
    Add(1, 100, kEventItem);
    EXPECT_EQ(block(), before);
    EXPECT_EQ(WaitForSingleObject(changed, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    rm->PublishCounters(); // whatever the switch
    std::vector<uint8_t> after = block();
    EXPECT_EQ(Int32At(after, 0), 7);
    EXPECT_EQ(ShortTextAt(after, 4), "Event");
    EXPECT_EQ(Int32At(after, 260), 1);
    EXPECT_EQ(Int32At(after, 264), 1);
    EXPECT_EQ(Int32At(after, 268), 100);
    EXPECT_EQ(Int32At(after, 272), 100);
    EXPECT_EQ(WaitForSingleObject(changed, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    // The successful wait before this one consumed the signal. The same property lets each later
    // step wait for its own signal without a ResetEvent.
    EXPECT_EQ(WaitForSingleObject(changed, 0), static_cast<DWORD>(WAIT_TIMEOUT)); // auto-reset

    rm->SetPublishCounters(true);
    EXPECT_TRUE(rm->GetPublishCounters());
    EXPECT_EQ(WaitForSingleObject(changed, 0), static_cast<DWORD>(WAIT_TIMEOUT)); // nothing written now
    // Two records of 100 and 50 bring the count to 2 and the size to 150. Removing the first
    // leaves 1 and 50, while the peaks stay at 2 and 150.
    Add(2, 50, kEventItem);
    EXPECT_EQ(WaitForSingleObject(changed, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(Int32At(block(), 260), 2);
    rm->RemoveResource(1, kHandlesGroup);
    EXPECT_EQ(WaitForSingleObject(changed, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    after = block();
    EXPECT_EQ(Int32At(after, 260), 1);
    EXPECT_EQ(Int32At(after, 264), 2);
    EXPECT_EQ(Int32At(after, 268), 50);
    EXPECT_EQ(Int32At(after, 272), 150);
    CloseHandle(changed);
}

TEST_F(ResourceManagerTest, ReleasedBlocksAreNotTouchedAfterFreeGlobals)
{
    Start({.warnings = true, .publish = true});
    Add(1, 1);
    // From here the manager still holds its records but has no global blocks to write to, so the
    // calls below must work from its own state.
    FreeGlobals(); // as unload does, while hooks may still report
    EXPECT_NE(Add(2, 1), nullptr);
    rm->RemoveResource(1, kHandlesGroup);
    rm->RemoveResource(3, kHandlesGroup); // warns with the switch as it was at start-up
    EXPECT_NE(rm->FindResource(3, kWarningsGroup), nullptr);
    EXPECT_NE(rm->AddWarning(4, 0, "late", 0, -1, nullptr), nullptr);
    rm->PublishCounters();
    // Falls back to the value from start-up, which Start() set to 0, and not to -1, which would
    // mean an unknown option.
    EXPECT_EQ(rm->GetOption("TranslateParams"), 0);
    std::string name = rm->WriteDump(-1, true); // made, but there is no block to publish it in
    dumpFiles.push_back(name);
    // Three records are left: handle 2 and the warnings for 3 and 4, since handle 1 was removed.
    // With the 12-byte header that makes 12 + 3 * 1024 = 3084 bytes.
    EXPECT_EQ(ReadFileBytes(name).size(), 12u + 3 * 1024);
}

// ---- Ids --------------------------------------------------------------------------------------------

TEST_F(ResourceManagerTest, LateItemsAndGroupsGetTheirStateAndUnknownIdsAreRefused)
{
    Start({.publish = true});
    // The catalogue grows after Initialize has run, so the manager has to create its state for the
    // new group and item on first use. AddItem already appended the counter block that it will
    // fill.
    int32_t group = catalog->AddGroup("Late", 0);
    int32_t item = catalog->AddItem("Late item", group, 3);
    TResourceRecord* r = rm->AddResource(nullptr, 1, 10, group, item, -1, 0, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(ShortText(r->ItemName), "Late item");
    EXPECT_EQ(Block(item).Count, 1);
    EXPECT_EQ(Block(item).ImageIndex, 3);
    HANDLE changed = OpenChangedEvent(item);
    ASSERT_NE(changed, nullptr);
    CloseHandle(changed);
    rm->RemoveResource(2, group);
    EXPECT_NE(rm->FindResource(2, kWarningsGroup), nullptr);
    EXPECT_EQ(ShortText(rm->FindResource(2, kWarningsGroup)->Text),
        "Attempt to free a resource that does not exist in group Late");

    // Covers ids past the end, negative ids and INT32_MAX, where computing id + 1 would overflow.
    // Groups and items are tried separately, each with a valid partner.
    struct Case {
        int32_t group, item;
    } unknown[] = {{99, kHandleItem}, {kHandlesGroup, 99}, {-1, kHandleItem}, {kHandlesGroup, -2},
        {INT32_MAX, kHandleItem}, {kHandlesGroup, INT32_MAX}};
    int32_t h = 100;
    for (const Case& c : unknown) {
        SCOPED_TRACE(testing::Message() << c.group << "/" << c.item);
        // Every case uses a new handle, so a warning left by an earlier case cannot be mistaken
        // for one of its own.
        ++h;
        EXPECT_EQ(rm->AddResource(nullptr, h, 1, c.group, c.item, -1, 0, nullptr), nullptr);
        rm->AddUncountedResource(nullptr, h, c.group, c.item, -1, 0);
        EXPECT_EQ(rm->FindResource(h, c.group), nullptr);
        EXPECT_EQ(rm->GetResourceSize(h, c.group), -1);
        EXPECT_FALSE(rm->ResourceExists(h, c.group, -1));
        // For an unknown group these calls must simply do nothing. Where just the item is unknown,
        // they run on the real handles group, which is empty.
        rm->RemoveResourceRange(0, 1000, c.group);
        rm->RemoveOwnedResources(0, c.group, true);
        rm->ClearFlagsByOwner(c.group, 0, -1);
        rm->SetResourceOwner(h, 1, c.group);
        // Only a group that exists can say what it lacks.
        rm->RemoveResource(h, c.group);
        EXPECT_EQ(rm->FindResource(h, kWarningsGroup) != nullptr, c.group == kHandlesGroup);
    }
}

TEST_F(ResourceManagerTest, NothingIsRecordedBeforeInitialize)
{
    // Skips Start() to get a manager without a catalogue. The fixture members still own both
    // objects, so TearDown releases them as usual.
    shared = new TSharedVariables(GetCurrentProcessId());
    rm = TGVResourceManager::Create(shared);
    EXPECT_EQ(Add(1, 1), nullptr);
    EXPECT_EQ(rm->AddError(1, 1, "e", 0, -1, nullptr), nullptr);
    rm->RemoveResource(1, kHandlesGroup);
    // Initializing with null is accepted but supplies no catalogue, so records are still refused.
    rm->Initialize(nullptr);
    EXPECT_EQ(Add(1, 1), nullptr);
}

// ---- Options and stacks -----------------------------------------------------------------------------

TEST_F(ResourceManagerTest, Options)
{
    Start({.errors = false,
        .warnings = false,
        .publish = true,
        .stackTraces = true,
        .translateParams = 0x1203,
        .aux = 9});
    // GetTranslateParams gives the low byte alone, 0x03 of 0x1203, while GetOption below returns
    // the whole value.
    EXPECT_EQ(rm->GetTranslateParams(), 0x03);
    EXPECT_EQ(rm->GetAuxOption(), 9);
    EXPECT_TRUE(rm->GetPublishCounters());
    EXPECT_TRUE(rm->GetStackTraceEnabled());
    EXPECT_FALSE(rm->IsReportingEnabled());
    GlobalVars->GetBlock()->TranslateParams = 0x5678; // read afresh
    for (const char* name : {"TranslateParams", "translateparams", "TRANSLATEPARAMS"})
        EXPECT_EQ(rm->GetOption(name), 0x5678) << name;
    // Option names match regardless of case but only in full: a missing or an added letter is
    // another name. Unknown, empty and null names all give -1.
    for (const char* name : {"TranslateParam", "TranslateParamsX", "", "Other"})
        EXPECT_EQ(rm->GetOption(name), -1) << name;
    EXPECT_EQ(rm->GetOption(nullptr), -1);
}

void* g_walkFrame;
int32_t g_walkCount;
char g_walkKind;
void __stdcall WalkNoFrames(void* frame, int32_t* count, TStackEntry* entries)
{
    g_walkFrame = frame;
    g_walkKind = 'n';
    // Writes one entry whatever count it reports. That is why the test can check Stack[0] even
    // where the count is cut to 0.
    entries[0] = {0x401000, 0x400000};
    *count = g_walkCount;
}
void __stdcall WalkWithFrames(void* frame, int32_t* count, TStackEntry* entries)
{
    WalkNoFrames(frame, count, entries);
    // Set after the inner call, which stores 'n' itself; the other order would hide which walker
    // ran.
    g_walkKind = 'f';
}

// A hook that reports with Frame 0 (slot 9 releases a handle nobody holds, which makes a warning); returns
// its own frame pointer.
__attribute__((noinline)) void* CallWithFrameZero(void* obj, int slot)
{
    using P = const char*;
    // Typed as a void pointer because CallSlot builds the callee's signature from the argument
    // types, and a bare 0 would be deduced as int.
    void* none = nullptr;
    if (slot == 3 || slot == 4)
        CallSlot<TResourceRecord*>(
            obj, slot, int32_t(0x10), int32_t(0), P("e"), int32_t(0), int32_t(-1), none);
    else if (slot == 5)
        CallSlot<TResourceRecord*>(obj, 5, P(nullptr), int32_t(0x11), int32_t(1), int32_t(kHandlesGroup),
            int32_t(kHandleItem), int32_t(-1), int32_t(0), none);
    else
        CallSlot<void>(obj, 9, int32_t(0x12), int32_t(kHandlesGroup));
    // This is the frame the manager should find as its caller's. The function is kept out of line
    // because, once inlined, it would have no frame of its own to compare with.
    return __builtin_frame_address(0);
}

TEST_F(ResourceManagerTest, StackWalkChoosesTheWalkerAndClampsTheCount)
{
    // A record holds 80 stack entries, so a depth of 500 and a reported count of 200 both become
    // 80. Negative values become 0.
    struct Case {
        bool withFrames;
        int32_t depth, reported, expectedDepth, expectedCount;
        char kind;
    } cases[] = {
        {false, 10, 1, 10, 1, 'n'},
        {true, 500, 200, 80, 80, 'f'},
        {true, -3, -5, 0, 0, 'f'},
    };
    StackWalkers() = {WalkNoFrames, WalkWithFrames};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Start({.stackTraces = true, .withFrames = c.withFrames, .depth = c.depth});
        EXPECT_EQ(rm->GetMaxStackDepth(), c.expectedDepth);
        g_walkCount = c.reported;
        // Its address serves as a recognizable frame value. A frame that is not null must reach
        // the walker unchanged.
        int marker;
        TResourceRecord* r = rm->AddResource(nullptr, 1, 1, kHandlesGroup, kHandleItem, -1, 0, &marker);
        EXPECT_EQ(g_walkFrame, &marker);
        EXPECT_EQ(g_walkKind, c.kind);
        EXPECT_EQ(r->StackCount, c.expectedCount);
        EXPECT_EQ(r->Stack[0].ReturnAddress, 0x401000);
        EXPECT_EQ(r->Stack[0].AllocationBase, 0x400000);
    }
    // Frame 0: the walk starts at the frame of the code that called the operation.
    for (int slot : {3, 4, 5, 9}) {
        SCOPED_TRACE(slot);
        g_walkFrame = nullptr;
        void* hookFrame = CallWithFrameZero(static_cast<IGVResourceManager*>(rm), slot);
        EXPECT_EQ(g_walkFrame, hookFrame);
    }
    // Cleared first, so that a null afterwards proves no walker ran for the uncounted record.
    g_walkFrame = nullptr;
    rm->AddUncountedResource(nullptr, 2, kHandlesGroup, kHandleItem, -1, 0);
    EXPECT_EQ(g_walkFrame, nullptr);
    EXPECT_EQ(rm->FindResource(2, kHandlesGroup)->StackCount, 0);

    StackWalkers() = {};
    // Stack traces are still switched on for this manager; without a walker the record is made
    // anyway, with an empty stack.
    EXPECT_EQ(Add(3, 1)->StackCount, 0); // no walker bound yet
}

// A stack walker that allocates through a hooked routine reports a resource while the outer record is
// still being made: neither record may take anything of the other's.
TGVResourceManager* g_reenteredManager;
void __stdcall WalkThatReportsAResource(void*, int32_t* count, TStackEntry* entries)
{
    // Fills the outer record's stack before the nested report starts. If the two records shared a
    // work buffer, the inner one would overwrite these values.
    entries[0] = {0x402000, 0x400000};
    *count = 1;
    // The pointer is exchanged for null before the nested call, because that call walks the stack
    // too and would otherwise report again without end.
    if (TGVResourceManager* rm = std::exchange(g_reenteredManager, nullptr))
        rm->AddResource("inner", 0x200, 5, kHandlesGroup, kEventItem, -1, 0, nullptr);
}

TEST_F(ResourceManagerTest, ARecordMadeDuringTheStackWalkOfAnotherKeepsItsOwnFields)
{
    StackWalkers() = {WalkThatReportsAResource, WalkThatReportsAResource};
    Start({.stackTraces = true, .depth = 10});
    g_reenteredManager = rm;
    // During this call the walker adds handle 0x200. The outer record is expected to have sequence
    // 1 and the inner one 2, so the number is taken before the walk begins.
    TResourceRecord* outer = Add(0x100, 3);
    TResourceRecord* inner = rm->FindResource(0x200, kHandlesGroup);
    ASSERT_NE(inner, nullptr);
    TResourceRecord* after = Add(0x300, 4); // the same item as the outer one, made as usual
    struct Expected {
        TResourceRecord* r;
        int32_t handle, size, item, sequence;
        std::string text, itemName;
    } expected[] = {
        {outer, 0x100, 3, kHandleItem, 1, "", "Handle"},
        {inner, 0x200, 5, kEventItem, 2, "inner", "Event"},
        {after, 0x300, 4, kHandleItem, 3, "", "Handle"},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.handle);
        EXPECT_EQ(e.r->Handle, e.handle);
        EXPECT_EQ(e.r->Size, e.size);
        EXPECT_EQ(e.r->ItemId, e.item);
        EXPECT_EQ(e.r->Sequence, e.sequence);
        EXPECT_EQ(ShortText(e.r->Text), e.text);
        EXPECT_EQ(ShortText(e.r->ItemName), e.itemName);
        EXPECT_EQ(e.r->StackCount, 1);
        EXPECT_EQ(e.r->Stack[0].ReturnAddress, 0x402000);
        const auto* bytes = reinterpret_cast<const uint8_t*>(e.r);
        // Starts at 44 and not at 36 because the first stack entry, 8 bytes long, is in use here;
        // the other 79 must be zero.
        EXPECT_TRUE(std::all_of(bytes + 44, bytes + 676, [](uint8_t b) { return b == 0; }));
        EXPECT_TRUE(std::all_of(bytes + 874, bytes + 1020, [](uint8_t b) { return b == 0; }));
    }
}

// ---- The interface as foreign code sees it ----------------------------------------------------------


// A walker that fills as many entries as it reports.
void __stdcall WalkFillingItsEntries(void*, int32_t* count, TStackEntry* entries)
{
    for (int32_t i = 0; i < g_walkCount; ++i)
        entries[i] = {0x401000 + i, 0x400000};
    *count = g_walkCount;
}

// A record made in the memory of one removed before it holds nothing of the old one: not its full stack,
// long name, the names a dump filled in or the hooks' flag bits, nor another item's name and image.
TEST_F(ResourceManagerTest, RecordsStartZeroFilledAlsoWhenReused)
{
    StackWalkers() = {WalkFillingItsEntries, WalkFillingItsEntries};
    Start({.stackTraces = true, .depth = 80});
    auto zero = [](const TResourceRecord* r, size_t from, size_t to) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(r);
        return std::all_of(bytes + from, bytes + to, [](uint8_t b) { return b == 0; });
    };
    int marker;
    g_walkCount = kMaxStackEntries;
    const std::string name(128, 'n');
    TResourceRecord* old
        = rm->AddResource(name.c_str(), 1, 8, kHandlesGroup, kEventItem, kCatalogFunc, 0, &marker);
    old->Flags |= 0x7FFFFFFE;
    Dump(kEventItem); // names the record in place
    ASSERT_EQ(ShortText(old->FuncName), "CreateEventA");
    rm->RemoveResource(1, kHandlesGroup);

    g_walkCount = 0;
    TResourceRecord* r = rm->AddResource(nullptr, 2, 8, kHandlesGroup, kHandleItem, -1, 0, &marker);
    ASSERT_EQ(r, old) << "the removed record's memory is reused";
    EXPECT_TRUE(zero(r, offsetof(TResourceRecord, Stack), offsetof(TResourceRecord, ImageIndex)));
    EXPECT_TRUE(zero(r, offsetof(TResourceRecord, Text), offsetof(TResourceRecord, ItemName)));
    EXPECT_TRUE(zero(r, offsetof(TResourceRecord, FuncName), offsetof(TResourceRecord, Flags)));
    EXPECT_EQ(r->Flags, kRecordLive);
    EXPECT_EQ(ShortText(r->ItemName), "Handle");
    EXPECT_EQ(r->ImageIndex, 6);

    // Records that follow each other in the same memory: of one item or another, with and without texts,
    // the same text again or another one (stack traces off, where most of a record stays as it was).
    Start();
    old = rm->AddResource(nullptr, 2, 8, kHandlesGroup, kHandleItem, -1, 0, nullptr);
    const std::string longName(100, 'l');
    const struct {
        int32_t item;
        const char* name;
    } sequence[] = {{kHandleItem, nullptr}, {kHandleItem, nullptr}, {kEventItem, nullptr},
        {kHandleItem, "alpha"}, {kHandleItem, "alpha"}, {kHandleItem, "be"}, {kEventItem, "alpha"},
        {kHandleItem, nullptr}, {kHandleItem, longName.c_str()}, {kHandleItem, "alpha"}};
    for (const auto& step : sequence) {
        SCOPED_TRACE(std::to_string(step.item) + (step.name ? step.name : "(none)"));
        rm->RemoveResource(2, kHandlesGroup);
        r = rm->AddResource(step.name, 2, 8, kHandlesGroup, step.item, -1, 0, &marker);
        ASSERT_EQ(r, old);
        EXPECT_EQ(ShortText(r->ItemName), step.item == kHandleItem ? "Handle" : "Event");
        EXPECT_EQ(r->ImageIndex, step.item == kHandleItem ? 6 : 7);
        EXPECT_EQ(ShortText(r->Text), step.name ? step.name : "");
        const size_t textEnd = offsetof(TResourceRecord, Text) + 1 + r->Text[0];
        EXPECT_TRUE(zero(r, textEnd, offsetof(TResourceRecord, ItemName)));
        EXPECT_TRUE(zero(r, offsetof(TResourceRecord, ItemName) + 1 + r->ItemName[0], offsetof(TResourceRecord, FuncName)));
        EXPECT_TRUE(zero(r, offsetof(TResourceRecord, Stack), offsetof(TResourceRecord, ImageIndex)));
        EXPECT_TRUE(zero(r, offsetof(TResourceRecord, FuncName), offsetof(TResourceRecord, Flags)));
    }
}
TEST_F(ResourceManagerTest, EverySlotThroughTheRawVtable)
{
    Start({.publish = false, .stackTraces = false, .translateParams = 4, .aux = 5});
    void* obj = static_cast<IGVResourceManager*>(rm);
    using P = const char*;
    auto* e = CallSlot<TResourceRecord*>(
        obj, 3, int32_t(1), int32_t(2), P("err"), int32_t(3), int32_t(4), static_cast<void*>(nullptr));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Origin, kOriginError);
    EXPECT_EQ(e->FuncId, 4);
    auto* w = CallSlot<TResourceRecord*>(
        obj, 4, int32_t(5), int32_t(6), P("warn"), int32_t(7), int32_t(8), static_cast<void*>(nullptr));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Owner, 7);
    auto* r = CallSlot<TResourceRecord*>(obj, 5, P("res"), int32_t(100), int32_t(16), int32_t(kHandlesGroup),
        int32_t(kHandleItem), int32_t(11), int32_t(12), static_cast<void*>(nullptr));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Size, 16);
    EXPECT_EQ(r->Owner, 12);
    CallSlot<void>(obj, 6, P("unc"), int32_t(200), int32_t(kHandlesGroup), int32_t(kHandleItem), int32_t(13),
        int32_t(14));
    EXPECT_EQ(rm->FindResource(200, kHandlesGroup)->Owner, 14);
    EXPECT_EQ(CallSlot<int32_t>(obj, 7, int32_t(100), int32_t(kHandlesGroup)), 16);

    int32_t drift = -1;
    EXPECT_TRUE(CallResourceExists(obj, 100, kHandlesGroup, 16, drift));
    EXPECT_EQ(drift, 0);
    EXPECT_TRUE(CallResourceExists(obj, 100, kHandlesGroup, -1, drift));
    EXPECT_FALSE(CallResourceExists(obj, 100, kHandlesGroup, 17, drift));
    EXPECT_FALSE(CallResourceExists(obj, 101, kHandlesGroup, -1, drift));
    EXPECT_FALSE(CallResourceExists(obj, 100, kQuietGroup, -1, drift));
    EXPECT_EQ(drift, 0);

    CallSlot<void>(obj, 12, int32_t(100), int32_t(0x55), int32_t(kHandlesGroup));
    EXPECT_EQ(CallSlot<TResourceRecord*>(obj, 13, int32_t(100), int32_t(kHandlesGroup))->Owner, 0x55);
    CallSlot<void>(obj, 22, int32_t(kHandlesGroup), int32_t(0x55), int32_t(kRecordLive));
    EXPECT_EQ(r->Flags, 0);
    CallSlot<void>(obj, 9, int32_t(100), int32_t(kHandlesGroup));
    EXPECT_EQ(rm->FindResource(100, kHandlesGroup), nullptr);
    Add(300, 1);
    Add(301, 1, kHandleItem, kHandlesGroup, 300);
    CallSlot<void>(obj, 10, int32_t(300), int32_t(0), int32_t(kHandlesGroup));
    EXPECT_EQ(rm->FindResource(300, kHandlesGroup), nullptr);
    CallSlot<void>(obj, 11, int32_t(300), int32_t(kHandlesGroup), true);
    EXPECT_EQ(rm->FindResource(301, kHandlesGroup), nullptr);

    CallSlot<void>(obj, 14);
    EXPECT_EQ(Block(kHandleItem).Count, 1); // the record whose live bit slot 22 cleared stays counted
    EXPECT_EQ(Block(kErrorItem).Count, 1);
    EXPECT_EQ(CallSlot<int32_t>(obj, 15, P("TranslateParams")), 4);
    EXPECT_TRUE(CallSlot<bool>(obj, 16));
    EXPECT_EQ(CallSlot<uint8_t>(obj, 17), 5);
    EXPECT_EQ(CallSlot<uint8_t>(obj, 18), 4);
    EXPECT_FALSE(CallSlot<bool>(obj, 19));
    CallSlot<void>(obj, 20, true);
    EXPECT_TRUE(CallSlot<bool>(obj, 19));
    EXPECT_FALSE(CallSlot<bool>(obj, 21));
    CallSlot<void>(obj, 23, int32_t(-1), true);
    std::string name = GlobalVars->GetSharedPath();
    dumpFiles.push_back(name);
    std::vector<uint8_t> dump = ReadFileBytes(name);
    ASSERT_GE(dump.size(), 12u);
    EXPECT_EQ(Int32At(dump, 0), 2); // the error and the warning

    // IUnknown: only IUnknown itself is answered; references count.
    void* unk = nullptr;
    EXPECT_EQ(CallSlot<HRESULT>(obj, 0, &IID_IUnknown, &unk), S_OK);
    EXPECT_EQ(unk, obj);
    EXPECT_EQ(CallSlot<ULONG>(obj, 2), 1u);
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(CallSlot<HRESULT>(obj, 0, &IID_IDispatch, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(CallSlot<ULONG>(obj, 1), 2u);
    EXPECT_EQ(CallSlot<ULONG>(obj, 2), 1u);
}

TEST_F(ResourceManagerTest, SlotsSwallowFailures)
{
    FakeDatabase db;
    SetWinAPIDatabaseSeam(&db);
    Start();
    // The function id is accepted when the record is added; the names are looked up only for the
    // dump, and that is where the database throws.
    Add(1, 1, kHandleItem, kHandlesGroup, 0, kUnknownFunc);
    EXPECT_THROW(rm->WriteDump(-1, true), std::exception);
    dumpFiles.push_back(GlobalVars->GetSharedPath()); // a file already made stays
    rm->DumpResources(-1, true); // through the slot: no exception reaches the caller
    dumpFiles.push_back(GlobalVars->GetSharedPath());
}

// ---- Dumps ------------------------------------------------------------------------------------------

TEST_F(ResourceManagerTest, DumpOfAllGroupsSkipsHiddenGroupsAndDeadRecordsInHandleOrder)
{
    FakeDatabase db;
    SetWinAPIDatabaseSeam(&db);
    Start();
    // Added as 30, 10, 20 on purpose, because the dump has to list each group by handle and not by
    // order of arrival.
    Add(30, 3, kEventItem, kHandlesGroup, 0, kCatalogFunc);
    Add(10, 1, kHandleItem, kHandlesGroup, 0, kDatabaseFunc);
    Add(20, 2, kHandleItem, kHandlesGroup, 0, -1);
    Add(5, 5, kHiddenItem, kHiddenGroup);
    Add(40, 4, kQuietItem, kQuietGroup)->Flags = 0; // cleared: not live
    rm->AddUncountedResource(nullptr, 15, kHandlesGroup, kHandleItem, -1, 0);
    rm->AddError(0x700, 9, "err", 0, -1, nullptr);

    std::vector<uint8_t> d = Dump(-1, true);
    // A header of 12 bytes holds the record count, the requested item and the flag, and records of
    // 1024 bytes follow. Seven records were added, but the hidden one, the cleared one and the
    // uncounted one are left out.
    ASSERT_EQ(d.size(), 12u + 4 * 1024);
    EXPECT_EQ(Int32At(d, 0), 4);
    EXPECT_EQ(Int32At(d, 4), -1);
    EXPECT_EQ(Int32At(d, 8), 1);
    struct Expected {
        int32_t handle, size, item;
        std::string func, lib;
    } expected[] = {
        {0x700, 9, kErrorItem, "", ""}, // group 0 first
        {10, 1, kHandleItem, std::string(128, 'F'), "a-library-name-l"},
        {20, 2, kHandleItem, "", ""}, // function id -1: no names
        {30, 3, kEventItem, "CreateEventA", "kernel32.dll"}, // the catalogue's names win
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        size_t at = 12 + i * 1024;
        EXPECT_EQ(Int32At(d, at + 0), expected[i].handle);
        EXPECT_EQ(Int32At(d, at + 4), expected[i].size);
        EXPECT_EQ(Int32At(d, at + 8), expected[i].item);
        EXPECT_EQ(ShortTextAt(d, at + 874), expected[i].func);
        EXPECT_EQ(ShortTextAt(d, at + 1003), expected[i].lib);
        EXPECT_EQ(Int32At(d, at + 1020), kRecordLive);
    }
    // The record in the file is the live record, byte for byte.
    EXPECT_EQ(memcmp(d.data() + 12 + 3 * 1024, rm->FindResource(30, kHandlesGroup), 1024), 0);
}

TEST_F(ResourceManagerTest, DumpLooksUpTheNamesOfEachFunctionOnce)
{
    FakeDatabase db;
    SetWinAPIDatabaseSeam(&db);
    Start();
    for (int32_t h = 1; h <= 50; ++h)
        Add(h, h, kHandleItem, kHandlesGroup, 0, h % 2 == 0 ? kDatabaseFunc : -1);
    Add(100, 1, kEventItem, kHandlesGroup, 0, kCatalogFunc);

    std::vector<uint8_t> d = Dump(-1, false);
    ASSERT_EQ(d.size(), 12u + 51 * 1024);
    EXPECT_EQ(db.lookups, 1); // the catalogue names its own function; -1 has no names
    for (int32_t i = 0; i < 51; ++i) {
        SCOPED_TRACE(i);
        const size_t at = 12 + size_t(i) * 1024;
        const int32_t handle = Int32At(d, at);
        const std::string func = handle == 100 ? "CreateEventA" : handle % 2 == 0 ? std::string(128, 'F') : "";
        EXPECT_EQ(ShortTextAt(d, at + 874), func);
    }
    Dump(-1, false); // a later dump asks again: the database may have changed in between
    EXPECT_EQ(db.lookups, 2);
}

TEST_F(ResourceManagerTest, DumpOfOneItem)
{
    Start();
    Add(10, 1, kHandleItem);
    Add(20, 2, kEventItem);
    Add(30, 3, kHandleItem);
    Add(5, 5, kHiddenItem, kHiddenGroup);

    std::vector<uint8_t> d = Dump(kHandleItem, false);
    ASSERT_EQ(d.size(), 12u + 2 * 1024);
    EXPECT_EQ(Int32At(d, 0), 2);
    EXPECT_EQ(Int32At(d, 4), kHandleItem);
    EXPECT_EQ(Int32At(d, 8), 0);
    EXPECT_EQ(Int32At(d, 12), 10);
    EXPECT_EQ(Int32At(d, 12 + 1024), 30);

    d = Dump(kHiddenItem); // a hidden group is still dumped through its item
    ASSERT_EQ(d.size(), 12u + 1024);
    EXPECT_EQ(Int32At(d, 12), 5);

    // Although 0 is also the id of kErrorItem, it selects all groups just as -1 does. The three
    // records are those of the handles group, with the hidden one skipped, and the header still
    // reports the 0 that was asked for.
    d = Dump(0); // item 0 means all groups
    EXPECT_EQ(Int32At(d, 0), 3);
    EXPECT_EQ(Int32At(d, 4), 0);
}

TEST_F(ResourceManagerTest, EmptyDumpsAreStillWrittenAndPublished)
{
    Start();
    Add(10, 1);
    // Three ways to an empty dump: an item without records, an item the catalogue does not know,
    // and all groups once nothing is left. Handle 10 stays until the last case, so the first two
    // also show that another item's record is not picked up.
    for (int32_t item : {int32_t(kEventItem), 99, -1}) {
        SCOPED_TRACE(item);
        if (item == -1)
            rm->RemoveResource(10, kHandlesGroup);
        std::string before = GlobalVars->GetSharedPath();
        std::vector<uint8_t> d = Dump(item);
        std::string name = GlobalVars->GetSharedPath();
        // Each dump gets a file name of its own, so an earlier dump is not overwritten.
        EXPECT_NE(name, before);
        EXPECT_NE(name.find("\\$"), std::string::npos) << name;
        ASSERT_EQ(d.size(), 12u);
        EXPECT_EQ(Int32At(d, 0), 0);
        EXPECT_EQ(Int32At(d, 4), item);
        EXPECT_EQ(Int32At(d, 8), 1);
    }
}

// ---- Threads ----------------------------------------------------------------------------------------

TEST_F(ResourceManagerTest, EightThreadsKeepCountersAndDumpInStepWithTheLiveRecords)
{
    Start(); // publishing off: every change event is a server round trip under Wine
    constexpr int kThreads = 8, kPerThread = 50000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            // Even threads use one item and odd threads the other, so four threads at a time
            // compete for the same counters, while all eight share one group.
            int32_t item = t % 2 == 0 ? kHandleItem : kEventItem;
            for (int i = 0; i < kPerThread; ++i) {
                // The thread number sits above bit 20 and i stays below 50000, well under 2^20, so
                // the threads never share a handle. Thread 3 at step 5 gets 3 * 1048576 + 5 =
                // 3145733.
                int32_t h = (t << 20) | i;
                rm->AddResource(nullptr, h, 3, kHandlesGroup, item, -1, 0, nullptr);
                // Of each four, one goes at once, one goes a step later, two stay live.
                if (i % 4 == 1)
                    rm->RemoveResource(h, kHandlesGroup);
                else if (i % 4 == 3)
                    rm->RemoveResource(h - 1, kHandlesGroup);
            }
        });
    }
    for (std::thread& th : threads)
        th.join();

    std::set<int32_t> live;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kPerThread; ++i) {
            int32_t h = (t << 20) | i;
            // Rebuilds the expected outcome without the manager. Of steps 0 to 3, step 1 removes
            // its own handle and step 3 removes that of step 2, which leaves 0 and 3.
            if (i % 4 == 0 || i % 4 == 3)
                live.insert(h);
        }
    }
    int32_t handleCount = 0, eventCount = 0;
    // Shifting back gives the thread number, and its parity the item. Each thread leaves 25000
    // records, so each item ends with 100000 and the size counter of kHandleItem with 300000.
    for (int32_t h : live)
        ((h >> 20) % 2 == 0 ? handleCount : eventCount)++;
    rm->PublishCounters();
    EXPECT_EQ(Block(kHandleItem).Count, handleCount);
    EXPECT_EQ(Block(kEventItem).Count, eventCount);
    EXPECT_EQ(Block(kHandleItem).Size, 3 * handleCount);
    // Each removal names a handle its own thread has just added. One that missed its record would
    // have left a warning here.
    EXPECT_EQ(Block(kWarningItem).Count, 0);

    std::vector<uint8_t> d = Dump(-1);
    // The size fixes the number of records at that of the live set. Together with the set
    // comparison at the end, this rules out both a missing and a repeated record.
    ASSERT_EQ(d.size(), 12 + live.size() * 1024);
    std::set<int32_t> dumped;
    int32_t previous = INT32_MIN;
    for (size_t i = 0; i < live.size(); ++i) {
        int32_t h = Int32At(d, 12 + i * 1024);
        EXPECT_GE(h, previous);
        previous = h;
        dumped.insert(h);
    }
    EXPECT_EQ(dumped, live);
}

// An extension reports from its hook right after the real routine ran; its caller then tests
// GetLastError and must find what the real routine left, failure code or not, whatever the manager
// did meanwhile (stack walks, records, counter blocks and events, dump files).
TEST_F(ResourceManagerTest, EveryOperationLeavesTheCallersLastErrorAsItWas)
{
    Options o;
    o.publish = true;
    o.stackTraces = true;
    Start(o);
    IGVResourceManager* i = rm;
    const struct {
        const char* name;
        std::function<void()> call;
    } cases[] = {
        {"AddResource", [&] { i->AddResource("made", 0x500, 8, kHandlesGroup, kHandleItem, 7, 0, nullptr); }},
        {"AddResource again",
            [&] { i->AddResource("made", 0x500, 8, kHandlesGroup, kHandleItem, 7, 0, nullptr); }},
        {"AddUncountedResource",
            [&] { i->AddUncountedResource("u", 0x501, kHandlesGroup, kHandleItem, 7, 0); }},
        {"AddError", [&] { i->AddError(0x502, 0, "bad", 0, -1, nullptr); }},
        {"AddWarning", [&] { i->AddWarning(0x503, 0, "odd", 0, -1, nullptr); }},
        {"FindResource missing", [&] { i->FindResource(0x9999, kHandlesGroup); }},
        {"GetResourceSize", [&] { i->GetResourceSize(0x500, kHandlesGroup); }},
        {"SetResourceOwner", [&] { i->SetResourceOwner(0x501, 0x500, kHandlesGroup); }},
        {"ClearFlagsByOwner", [&] { i->ClearFlagsByOwner(kHandlesGroup, 0x500, 4); }},
        {"RemoveResource unknown", [&] { i->RemoveResource(0x9999, kHandlesGroup); }},
        {"RemoveResource", [&] { i->RemoveResource(0x500, kHandlesGroup); }},
        {"RemoveResourceRange", [&] { i->RemoveResourceRange(0x500, 16, kHandlesGroup); }},
        {"RemoveOwnedResources", [&] { i->RemoveOwnedResources(0x500, kHandlesGroup, true); }},
        {"PublishCounters", [&] { i->PublishCounters(); }},
        {"GetOption", [&] { i->GetOption("ReportErrors"); }},
        {"IsReportingEnabled", [&] { i->IsReportingEnabled(); }},
        {"GetStackTraceEnabled", [&] { i->GetStackTraceEnabled(); }},
        {"SetPublishCounters", [&] { i->SetPublishCounters(true); }},
        {"AddRef and Release",
            [&] {
                i->AddRef();
                i->Release();
            }},
        {"DumpResources",
            [&] {
                i->DumpResources(kHandleItem, true);
                dumpFiles.push_back(GlobalVars->GetSharedPath());
            }},
    };
    for (const DWORD sentinel : {DWORD(0xDEADBEEF), DWORD(ERROR_SUCCESS), DWORD(ERROR_ALREADY_EXISTS)}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            SetLastError(sentinel);
            c.call();
            EXPECT_EQ(GetLastError(), sentinel);
        }
    }
    // Through the register-convention slot, as a foreign caller reaches it.
    SetLastError(0xDEADBEEF);
    i->ResourceExists(0x9999, kHandlesGroup, 4);
    EXPECT_EQ(GetLastError(), 0xDEADBEEFu);
}

} // namespace
