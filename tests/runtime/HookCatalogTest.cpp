// The hook catalogue: built-in entries, ids and name lookups, the catalogue file, IHookManager as an
// extension calls it, and the GetProcAddress hook's round trip with the host.
#include "HookTestSupport.h"

#include "runtime/Errors.h"
#include "runtime/WiretapSharedVars.h"

#include <atomic>
#include <functional>
#include <map>
#include <thread>
#include <type_traits>

namespace {

// Function ids as the signature database would give them.
class TFakeDatabase : public TWinAPIDatabaseSeam {
public:
    // The key is function name first, then library name, compared exactly, so a test must enter
    // the spelling the manager will pass.
    std::map<std::pair<std::string, std::string>, int32_t> Ids;
    // Only compared as an address; no object lies behind it, so nothing may be called or released
    // through it.
    IGVWinAPIDatabase* const Interface = reinterpret_cast<IGVWinAPIDatabase*>(0x5A5A0000);

    // Answers -1 for a pair that is not listed, the id the catalogue gives to functions without a
    // database entry.
    int32_t GetWinAPIFunctionID(const std::string& funcName, const std::string& libName) override
    {
        auto it = Ids.find({funcName, libName});
        return it == Ids.end() ? -1 : it->second;
    }
    void GetFunctionNames(int32_t, std::string&, std::string&) override
    {
        // No test here should reach this call, so one that does fails loudly instead of working
        // with empty names.
        throw std::runtime_error("unused");
    }
    IGVWinAPIDatabase* GetWinAPIDatabase() override { return Interface; }
    void PrepareForCheckAndNames() override { }
};

class Catalogue : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The globals come first because the next lines and the manager use them. The replaced
        // address starts as null, the state the hook tests expect to find again after each call.
        CreateGlobals();
        GlobalVars->GetBlock()->ExtensionCount = 0;
        GlobalVars->SetReplacedProcAddress(nullptr);
        manager = THookManager::Create(nullptr);
    }
    void TearDown() override
    {
        THookManager::Destroy(manager);
        // A test's database lives on that test's stack, so the pointer to it must not stay behind
        // for the next test.
        SetWinAPIDatabaseSeam(nullptr);
        FreeGlobals();
    }
    // Registers a library, group and item (ids 3 after the built-ins) for the tests' own functions.
    int32_t AddTestItem(const char* name = "Item")
    {
        // Ids are handed out in sequence, so on a fresh manager the library, group and item each
        // get 3. Later calls make a new library and group every time.
        const int32_t dll = manager->AddHookDll(GetModuleHandleA(nullptr), "foo.dll", "Foo library", 0);
        return manager->AddItem(manager->AddGroup(dll, "Group", 0), name, nullptr, 0, 0);
    }

    THookManager* manager = nullptr;
};

// The pixels of a 14 x 14 24-bit bottom-up DIB: the item bitmap resource or a catalogue image.
std::vector<uint8_t> Pixels24(const BITMAPINFOHEADER* info)
{
    const auto* bits = reinterpret_cast<const uint8_t*>(info) + info->biSize;
    // A row of 14 pixels takes 42 bytes and is padded to a multiple of 4, so 44 bytes times 14
    // rows is 616. The pixels are taken to follow the header directly, with no colour table.
    return std::vector<uint8_t>(bits, bits + 44 * 14);
}

const BITMAPINFOHEADER* BitmapResource(int id)
{
    // Resource type 2 is a bitmap. Such a resource starts at the BITMAPINFOHEADER, with no file
    // header before it. The memory belongs to the module and is not freed, and a missing id gives
    // null.
    HRSRC res = FindResourceA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(2));
    return res ? static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(nullptr, res))) : nullptr;
}

TEST_F(Catalogue, BuiltInEntriesHaveTheirIdsBlocksAndImages)
{
    EXPECT_EQ(manager->GetItemCount(), 3);
    EXPECT_EQ(manager->GetGroupCount(), 3);
    EXPECT_EQ(manager->ErrorGroupId(), 0);
    EXPECT_EQ(manager->ErrorItemId(), 0);
    EXPECT_EQ(manager->WarningGroupId(), 1);
    EXPECT_EQ(manager->WarningItemId(), 1);
    // The built-ins are registered in step, so one number serves as library, group, item and image
    // id. Libraries 0 and 1 share the file name "none", which the lookup tests make use of.
    const struct {
        int32_t id;
        const char* library;
        const char* file;
        const char* group;
        const char* item;
    } expected[] = {
        {0, "Errors", "none", "Errors", "Error"},
        {1, "Warnings", "none", "Warnings", "Warning"},
        {2, "Kernel", "kernel32.dll", "kernel", "kernel"},
    };
    // One shared block per item, at the index of the item's id.
    ASSERT_EQ(SharedResources->size(), 3u);
    for (const auto& e : expected) {
        SCOPED_TRACE(e.item);
        EXPECT_EQ(manager->FindHookDllById(e.id)->Name, e.library);
        EXPECT_EQ(manager->GetHookDllFileName(e.id), e.file);
        EXPECT_EQ(manager->FindGroupById(e.id)->Name, e.group);
        std::string name;
        int32_t image = -1;
        ASSERT_TRUE(manager->GetItemInfo(e.id, name, image));
        EXPECT_EQ(name, e.item);
        EXPECT_EQ(image, e.id);
        EXPECT_EQ(manager->GetItemGroupId(e.id), e.id);
        EXPECT_TRUE(manager->GetItemEnabled(e.id));
        // The item's counter block carries its image index and name, all counters 0.
        const TSharedResourceBlock* block = (*SharedResources)[e.id]->GetBlock();
        EXPECT_EQ((*SharedResources)[e.id]->GetName(), TSharedResource::BlockName(e.id));
        EXPECT_EQ(block->Counters.ImageIndex, e.id);
        EXPECT_EQ(block->Counters.Name.Get(), e.item);
        EXPECT_EQ(block->Counters.Count + block->Counters.PeakCount + block->Counters.Size, 0);
    }
    // These pointers lead straight into the flags of blocks 0 and 1, so whoever reads through them
    // sees the same memory as the block.
    EXPECT_EQ(manager->ErrorBlockControl(), (*SharedResources)[0]->GetFlagsPtr());
    EXPECT_EQ(manager->WarningBlockControl(), (*SharedResources)[1]->GetFlagsPtr());
}

TEST_F(Catalogue, TheResourceManagerNamesRecordsFromTheCatalogueAlsoForLateItems)
{
    GlobalVars->GetBlock()->ReportErrors = 1;
    manager->InitResourceManager();
    IGVResourceManager* resources = manager->GetResourceManager();
    ASSERT_NE(resources, nullptr);
    // The record's text fields start with a length byte followed by the characters: 5 and then
    // "Error". Reading by length means no terminator is needed.
    auto text
        = [](const auto& field) { return std::string(reinterpret_cast<const char*>(field + 1), field[0]); };
    const TResourceRecord* error = resources->AddError(0x100, 4, "damaged", 0, -1, nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->ItemId, 0);
    EXPECT_EQ(error->ImageIndex, 0);
    EXPECT_EQ(text(error->ItemName), "Error");
    // An extension may register after the manager was initialised.
    const int32_t item = AddTestItem("Late item");
    // The item did not exist when the manager was initialised, so its name has to be fetched when
    // the record is made and not from a list taken at the start.
    const TResourceRecord* late = resources->AddResource("block", 0x200, 16, 3, item, -1, 0, nullptr);
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(text(late->ItemName), "Late item");
    // The lookup returns the very record that was added, not a copy.
    EXPECT_EQ(resources->FindResource(0x200, 3), late);
    // GetResourceManager handed out a counted reference, which the caller gives back.
    resources->Release();
}

TEST_F(Catalogue, FileHoldsItemFunctionsFreeFunctionsAndTheItemImages)
{
    // Only the addresses of these variables matter; they let each entry in the file be recognised.
    int hookA = 0, origA = 0, hookB = 0, origB = 0;
    const int32_t item = AddTestItem();
    manager->AddItemFunction(item, "FooAlloc", &hookA, &origA, "extra text");
    // A free function belongs to no item and has two names: the first is for the database, the
    // second is the export. The file is expected to carry the export name.
    manager->AddFunction("bar.dll", "BarInDatabase", "BarExport", &hookB, &origB, "");
    const std::string file = NewTempFileName();
    manager->SaveCatalog(file);
    const TCatalogueFile catalogue = ReadCatalogueFile(file);
    DeleteFileA(file.c_str());
    // A file that cannot be written raises (start-up then drops the catalogue name).
    EXPECT_THROW(manager->SaveCatalog(ProgramFolder() + "no-such-folder\\catalogue"), Exception);

    // The manager registers GetProcAddress itself when it is created, so that entry comes before
    // the test's own.
    ASSERT_EQ(catalogue.ItemFunctions.size(), 2u);
    const TCatalogueFunction& gpa = catalogue.ItemFunctions[0];
    EXPECT_EQ(gpa.LibName, "kernel32.dll");
    EXPECT_EQ(gpa.FuncName, "GetProcAddress");
    EXPECT_EQ(gpa.HookProc, Address(reinterpret_cast<void*>(&HookedGetProcAddress)));
    // The file carries the address of the variable that holds the real routine, not the routine's
    // address.
    EXPECT_EQ(gpa.OrigPtr, Address(&RealGetProcAddress));
    // No database is installed in this test, so the function has no id.
    EXPECT_EQ(gpa.Id, -1);
    EXPECT_EQ(gpa.Extra, "");
    const TCatalogueFunction& foo = catalogue.ItemFunctions[1];
    EXPECT_EQ(foo.LibName, "foo.dll");
    EXPECT_EQ(foo.FuncName, "FooAlloc");
    EXPECT_EQ(foo.HookProc, Address(&hookA));
    EXPECT_EQ(foo.OrigPtr, Address(&origA));
    EXPECT_EQ(foo.Extra, "extra text");
    ASSERT_EQ(catalogue.FreeFunctions.size(), 1u);
    EXPECT_EQ(catalogue.FreeFunctions[0].LibName, "bar.dll");
    EXPECT_EQ(catalogue.FreeFunctions[0].FuncName, "BarExport");
    EXPECT_EQ(catalogue.FreeFunctions[0].HookProc, Address(&hookB));
    EXPECT_EQ(catalogue.FreeFunctions[0].OrigPtr, Address(&origB));

    // Images of bitmaps 1000, 1004 and 1006 (the test item has none): complete 14 x 14 BMP files whose
    // pixels are the bitmap's, with the transparent colour (bottom-left pixel) drawn as background.
    const int bitmaps[] = {1000, 1004, 1006};
    // Four items but three images: an item without a bitmap adds nothing to the file.
    ASSERT_EQ(catalogue.Images.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(bitmaps[i]);
        const std::vector<uint8_t>& bmp = catalogue.Images[i];
        ASSERT_GE(bmp.size(), 54u);
        const auto* fh = reinterpret_cast<const BITMAPFILEHEADER*>(bmp.data());
        const auto* ih = reinterpret_cast<const BITMAPINFOHEADER*>(bmp.data() + sizeof(BITMAPFILEHEADER));
        // The bytes "BM" read as a little-endian word.
        EXPECT_EQ(fh->bfType, 0x4D42);
        EXPECT_EQ(fh->bfSize, bmp.size());
        // 14 bytes of file header and 40 of info header; the pixels follow at once.
        EXPECT_EQ(fh->bfOffBits, 54u);
        EXPECT_EQ(ih->biSize, 40u);
        EXPECT_EQ(ih->biWidth, 14);
        EXPECT_EQ(ih->biHeight, 14);
        EXPECT_EQ(ih->biBitCount, 24);
        EXPECT_EQ(ih->biCompression, static_cast<DWORD>(BI_RGB));
        // 54 bytes of headers and 616 of pixels make 670.
        ASSERT_EQ(bmp.size(), 54u + 44 * 14);
        const BITMAPINFOHEADER* source = BitmapResource(bitmaps[i]);
        ASSERT_NE(source, nullptr);
        std::vector<uint8_t> want = Pixels24(source);
        // Copied out before the loop, because the first step of the loop already overwrites this
        // pixel. Rows are stored bottom-up, so the first three bytes are the bottom-left pixel.
        const uint8_t key[3] = {want[0], want[1], want[2]}; // bottom-left pixel
        int masked = 0;
        for (int y = 0; y < 14; ++y)
            for (int x = 0; x < 14; ++x) {
                // For the last pixel, x and y both 13, this is 572 + 39 = 611. The two padding
                // bytes at each row's end are never touched.
                uint8_t* p = &want[y * 44 + x * 3];
                if (std::memcmp(p, key, 3) == 0) {
                    std::memset(p, 0xFF, 3);
                    ++masked;
                }
            }
        EXPECT_GT(masked, 0);
        // Compares all 616 bytes, so the row padding has to match the resource as well.
        EXPECT_EQ(Pixels24(ih), want);
    }
}

TEST_F(Catalogue, EveryFunctionReachesTheFileAndLookupsAnswerTheLastOfAnId)
{
    TFakeDatabase database;
    // Just two functions are known; any other name gets -1.
    database.Ids[{"CreateFileA", "foo.dll"}] = 42;
    database.Ids[{"ReadFile", "foo.dll"}] = 7;
    SetWinAPIDatabaseSeam(&database);
    int hooks[5] = {};
    const int32_t first = AddTestItem("First");
    // Group 3 is the one AddTestItem has just made, so this item belongs to foo.dll too.
    const int32_t second = manager->AddItem(3, "Second", nullptr, 0, 0);
    // Two items hook one API; two functions the database does not know share id -1.
    EXPECT_EQ(manager->AddItemFunction(first, "CreateFileA", &hooks[0], nullptr, ""), 42);
    EXPECT_EQ(manager->AddItemFunction(second, "CreateFileA", &hooks[1], nullptr, ""), 42);
    EXPECT_EQ(manager->AddItemFunction(first, "Unknown1", &hooks[2], nullptr, ""), -1);
    EXPECT_EQ(manager->AddItemFunction(second, "Unknown2", &hooks[3], nullptr, ""), -1);
    EXPECT_EQ(manager->AddItemFunction(second, "ReadFile", &hooks[4], nullptr, ""), 7);

    // Writes the catalogue to a temporary file, reads it back, and returns names and ids in file
    // order.
    auto savedOrder = [&] {
        const std::string file = NewTempFileName();
        manager->SaveCatalog(file);
        TCatalogueFile catalogue = ReadCatalogueFile(file);
        DeleteFileA(file.c_str());
        std::vector<std::pair<std::string, int32_t>> order;
        for (const auto& f : catalogue.ItemFunctions)
            order.emplace_back(f.FuncName, f.Id);
        return order;
    };
    using Order = std::vector<std::pair<std::string, int32_t>>;
    // Has to come before the lookups below, since a lookup by id reorders the list. Until then the
    // file follows the order of registration.
    EXPECT_EQ(savedOrder(),
        (Order{{"GetProcAddress", -1}, {"CreateFileA", 42}, {"CreateFileA", 42}, {"Unknown1", -1},
            {"Unknown2", -1}, {"ReadFile", 7}}));

    // Both items hooked id 42, with hooks[0] and then hooks[1]; the later registration is the
    // answer.
    EXPECT_EQ(manager->GetHookProc(42), &hooks[1]);
    EXPECT_EQ(manager->GetHookProcByName("foo.dll", "CreateFileA"), &hooks[1]);
    // The database answers -1 here, and entries with id -1 do exist, as the next line shows. A
    // lookup by name must therefore stop at -1 and not go on to find an unrelated function.
    EXPECT_EQ(manager->GetHookProcByName("foo.dll", "NotInDatabase"), nullptr);
    EXPECT_TRUE(manager->IsHooked(-1));
    EXPECT_TRUE(manager->IsHookedByName("foo.dll", "ReadFile"));
    EXPECT_FALSE(manager->IsHookedByName("foo.dll", "NotInDatabase"));
    EXPECT_FALSE(manager->IsHooked(8));
    std::string func, lib;
    ASSERT_TRUE(manager->FindItemFunctionNames(7, func, lib));
    EXPECT_EQ(func, "ReadFile");
    EXPECT_EQ(lib, "foo.dll");
    EXPECT_FALSE(manager->FindItemFunctionNames(8, func, lib));

    // Once looked up by id the functions are listed in id order, still all of them.
    EXPECT_EQ(savedOrder(),
        (Order{{"GetProcAddress", -1}, {"Unknown1", -1}, {"Unknown2", -1}, {"ReadFile", 7},
            {"CreateFileA", 42}, {"CreateFileA", 42}}));
}

TEST_F(Catalogue, NameLookupsFollowTheirCaseRules)
{
    const int32_t dll = manager->AddHookDll(nullptr, "Foo.dll", "Foo", 0);
    // Names that differ only in case are both accepted as separate groups, although the lookup
    // below ignores case.
    const int32_t lower = manager->AddGroup(dll, "alpha", 0);
    const int32_t upper = manager->AddGroup(dll, "ALPHA", 0);
    const int32_t beta = manager->AddGroup(dll, "Beta", 0);
    // Item ids 3 and 10 in one group: the group walks its items in the order of the id texts ("10" < "3").
    const int32_t early = manager->AddItem(beta, "Same", nullptr, 0, 0);
    // Item ids run on across groups: the first "Same" is 3, the fillers take 4 to 9 in another
    // group, and the next item becomes 10.
    while (manager->GetItemCount() < 10)
        manager->AddItem(lower, "Filler", nullptr, 0, 0);
    const int32_t late = manager->AddItem(beta, "SAME", nullptr, 0, 0);
    ASSERT_EQ(early, 3);
    ASSERT_EQ(late, 10);

    // Case is ignored, but the whole name has to match, so "foo" without its extension finds
    // nothing. "none" belongs to libraries 0 and 1, and the later one is returned.
    const struct {
        const char* fileName;
        int32_t dllId;
    } libraries[] = {{"none", 1}, {"NONE", 1}, {"kernel32.DLL", 2}, {"FOO.DLL", dll}, {"foo", -1}, {"", -1}};
    for (const auto& c : libraries)
        EXPECT_EQ(manager->FindHookDll(c.fileName), c.dllId) << c.fileName;

    // The later of "alpha" and "ALPHA" is returned whichever spelling is asked for. The search
    // stays within the given library, so "Warnings" is not found in library 0, and an unknown
    // library gives -1.
    const struct {
        int32_t dllId;
        const char* name;
        int32_t groupId;
    } groups[] = {{dll, "alpha", upper}, {dll, "Alpha", upper}, {dll, "ALPHA", upper}, {dll, "beta", beta},
        {dll, "gamma", -1}, {0, "Errors", 0}, {0, "Warnings", -1}, {99, "alpha", -1}};
    for (const auto& c : groups)
        EXPECT_EQ(manager->FindGroup(c.dllId, c.name), c.groupId) << c.dllId << " " << c.name;

    // Returns a counted reference, released at the end of the test.
    IHookGroup* group = manager->GetHookGroup(beta);
    ASSERT_NE(group, nullptr);
    // Item 10 comes first in the walk and is the answer, so within a group the first match wins,
    // unlike the last-wins rule of the two tables above. "Filler" exists, but in another group.
    const struct {
        const char* name;
        int32_t itemId;
    } items[] = {{"same", late}, {"Same", late}, {"SAM", -1}, {"Filler", -1}};
    for (const auto& c : items)
        EXPECT_EQ(group->FindItem(c.name), c.itemId) << c.name;
    group->Release();
}

TEST_F(Catalogue, UnknownIdsAreRefusedWithoutSideEffects)
{
    // A recognisable value, so that a refused AddItem that still wrote its output would be caught.
    void* control = reinterpret_cast<void*>(0x1234);
    int hook = 0;
    // The group has to be checked before anything is created: the output, the shared blocks and
    // the item count all stay as they were.
    EXPECT_EQ(manager->AddItem(99, "Lost", &control, 0, 1000), -1);
    EXPECT_EQ(control, reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(SharedResources->size(), 3u);
    EXPECT_EQ(manager->GetItemCount(), 3);
    EXPECT_EQ(manager->AddItem(-1, "Lost", &control, 0, 0), -1);
    EXPECT_EQ(manager->AddGroup(99, "Lost", 0), -1);
    EXPECT_EQ(manager->GetGroupCount(), 3);
    EXPECT_EQ(manager->AddItemFunction(99, "Lost", &hook, nullptr, ""), -1);
    // Asks for -2 because -1 is taken: the built-in GetProcAddress entry has that id when there is
    // no database.
    EXPECT_FALSE(manager->IsHooked(-2));
    // Without a database (not yet opened, or released) nothing has an id and there is no interface.
    EXPECT_EQ(manager->GetWinAPIDatabase(), nullptr);
    // The function is registered, but a lookup by name goes through its database id, so without a
    // database it is not found.
    EXPECT_EQ(manager->GetHookProcByName("kernel32.dll", "GetProcAddress"), nullptr);
    EXPECT_EQ(manager->GetHookDll(99), nullptr);
    EXPECT_EQ(manager->GetHookGroup(-1), nullptr);
    EXPECT_EQ(manager->GetHookDllFileName(99), "");
    EXPECT_EQ(manager->GetItemGroupId(-1), -1);
    EXPECT_FALSE(manager->GetItemEnabled(-1));
    // Ids 0 to 2 exist, so 3 is the first value past the end.
    EXPECT_FALSE(manager->GetItemEnabled(3));
    std::string name;
    int32_t value = 0;
    EXPECT_FALSE(manager->GetItemInfo(3, name, value));
    EXPECT_FALSE(manager->GetGroupInfo(3, name, value));
    // An item given a bitmap id its module lacks gets no image: index 0, nothing added.
    const int32_t item = AddTestItem();
    ASSERT_GE(item, 0);
    // The missing bitmap does not stop the registration: the item still becomes number 4 in the
    // group made above.
    manager->AddItem(3, "No bitmap", nullptr, 0, 4242);
    ASSERT_TRUE(manager->GetItemInfo(4, name, value));
    EXPECT_EQ(value, 0);
}

// Calls slot Slot of an interface's table with exactly the stack arguments given, as code built by
// another compiler would, and checks that the slot removed exactly those arguments.
template <class R, class... A> R CallSlot(void* intf, int slot, A... args)
{
    // An interface pointer points to an object whose first field is the address of its method
    // table, so two reads lead to the slots.
    void** table = *static_cast<void***>(intf);
    // With __stdcall the interface pointer is an ordinary first stack argument, which is why the
    // tests pass it again in args. The result type decides how the return value is read, so it
    // must match the slot.
    auto fn = reinterpret_cast<R(__stdcall*)(A...)>(table[slot]);
    uintptr_t before = 0, after = 0;
    // A __stdcall callee removes its own arguments, so the stack pointer is the same before and
    // after only if the slot took exactly what was passed. Reading esp ties this helper to 32-bit
    // x86.
    asm volatile("movl %%esp, %0" : "=r"(before));
    // A void call has no result to hold, so it needs its own branch; otherwise the two do the
    // same.
    if constexpr (std::is_void_v<R>) {
        fn(args...);
        asm volatile("movl %%esp, %0" : "=r"(after));
        EXPECT_EQ(before, after) << "slot " << slot;
    } else {
        R result = fn(args...);
        asm volatile("movl %%esp, %0" : "=r"(after));
        EXPECT_EQ(before, after) << "slot " << slot;
        return result;
    }
}

TEST_F(Catalogue, EverySlotWorksThroughTheRawTable)
{
    TFakeDatabase database;
    // The first name is used for an item function, the second for a free function, so the two ids
    // show which lookups cover which list.
    database.Ids[{"Foo", "foo.dll"}] = 7;
    database.Ids[{"BarDb", "bar.dll"}] = 8;
    SetWinAPIDatabaseSeam(&database);
    TFakeHost host;
    void* m = manager->Interface();
    using Id = int32_t;
    using Text = const char*;

    void* obj = nullptr;
    EXPECT_EQ((CallSlot<HRESULT, void*, const GUID*, void**>(m, 0, m, &IID_IUnknown, &obj)), S_OK);
    EXPECT_EQ(obj, m);
    // For an interface it does not support, the object must also null the output, which still
    // holds m from the call before.
    EXPECT_EQ(
        (CallSlot<HRESULT, void*, const GUID*, void**>(m, 0, m, &IID_IEventSource, &obj)), E_NOINTERFACE);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ((CallSlot<ULONG, void*>(m, 1, m)), 3u); // creator + the IUnknown reference + this one
    EXPECT_EQ((CallSlot<ULONG, void*>(m, 2, m)), 2u);
    EXPECT_EQ((CallSlot<ULONG, void*>(m, 2, m)), 1u);

    // Slot 17 stores the event source and takes one reference on it, the one that Finalize gives
    // back at the end.
    CallSlot<void, void*, void*>(m, 17, m, static_cast<IEventSource*>(&host));
    EXPECT_EQ(host.References(), 1);
    CallSlot<void, void*, Text>(m, 3, m, "Gone.hxl");
    ASSERT_EQ(host.Messages().size(), 1u);
    EXPECT_EQ(host.Messages()[0].MsgId, 1006);
    // The text is sent with its terminator: 8 characters and a zero byte make 9.
    EXPECT_EQ(host.Messages()[0].Text(), std::string("Gone.hxl", 9));

    int hook = 0, orig = 0, freeHook = 0;
    void* control = nullptr;
    EXPECT_EQ((CallSlot<Id, void*, HINSTANCE, Text, Text, Id>(m, 4, m, nullptr, "foo.dll", "Foo", 0)), 3);
    EXPECT_EQ((CallSlot<Id, void*, Id, Text, Id>(m, 5, m, 3, "Group", 4)), 3);
    EXPECT_EQ((CallSlot<Id, void*, Id, Text, void**, Id, Id>(m, 6, m, 3, "Item", &control, 0, 0)), 3);
    // The output receives the flags of the new item's own shared block, the third after index 0.
    EXPECT_EQ(control, (*SharedResources)[3]->GetFlagsPtr());
    EXPECT_EQ((CallSlot<Id, void*, Id, Text, void*, void*, Text>(m, 7, m, 3, "Foo", &hook, &orig, "")), 7);
    // The id is found with the database name "BarDb"; the export name alone would give -1.
    EXPECT_EQ((CallSlot<Id, void*, Text, Text, Text, void*, void*, Text>(
                  m, 8, m, "bar.dll", "BarDb", "BarExport", &freeHook, nullptr, "")),
        8);
    EXPECT_EQ((CallSlot<void*, void*, Text, Text>(m, 9, m, "foo.dll", "Foo")), &hook);
    EXPECT_EQ((CallSlot<void*, void*, Text, Text>(m, 9, m, "foo.dll", "Nothing")), nullptr);
    EXPECT_EQ((CallSlot<void*, void*, Id>(m, 10, m, 7)), &hook);
    EXPECT_EQ((CallSlot<void*, void*, Id>(m, 10, m, 8)), nullptr); // free functions are not looked up
    EXPECT_TRUE((CallSlot<bool, void*, Text, Text>(m, 11, m, "foo.dll", "Foo")));
    EXPECT_FALSE((CallSlot<bool, void*, Text, Text>(m, 11, m, "foo.dll", "Nothing")));
    EXPECT_TRUE((CallSlot<bool, void*, Id>(m, 12, m, 7)));
    EXPECT_FALSE((CallSlot<bool, void*, Id>(m, 12, m, 8)));
    EXPECT_EQ((CallSlot<Id, void*, Text>(m, 13, m, "FOO.DLL")), 3);
    EXPECT_EQ((CallSlot<Id, void*, Id, Text>(m, 14, m, 3, "GROUP")), 3);
    EXPECT_EQ((CallSlot<Id, void*, Id, Text>(m, 14, m, 42, "GROUP")), -1);
    std::string name;
    int32_t flags = 0;
    // The 4 passed to slot 5 above has to come back as the group's flags.
    ASSERT_TRUE(manager->GetGroupInfo(3, name, flags));
    EXPECT_EQ(flags, 4);

    // A value other than null, so the slot has to write its result even when that result is null.
    void* result = reinterpret_cast<void*>(1);
    // An interface is returned through a hidden pointer that comes before the interface argument,
    // hence &result ahead of m.
    CallSlot<void, void**, void*>(m, 15, &result, m);
    IGVResourceManager* direct = manager->GetResourceManager();
    EXPECT_EQ(result, direct);
    // Each pointer is a counted reference of its own, so both are released even though they are
    // equal; either may be null.
    for (void* rm : {result, static_cast<void*>(direct)})
        if (rm)
            static_cast<IGVResourceManager*>(rm)->Release();
    CallSlot<void, void**, void*>(m, 16, &result, m);
    EXPECT_EQ(result, database.Interface);

    // Lock and Unlock: while the slot's lock is held, another thread cannot enter the catalogue lock.
    CallSlot<void, void*>(m, 18, m);
    std::atomic<bool> entered{false};
    std::thread other([&] {
        LockHooks();
        entered = true;
        UnlockHooks();
    });
    // Gives the other thread time to reach the lock. If the slot had not taken it, entered would
    // be set by now.
    Sleep(100);
    EXPECT_FALSE(entered);
    // Must come before the join: the other thread cannot end while this one holds the lock.
    CallSlot<void, void*>(m, 19, m);
    other.join();
    EXPECT_TRUE(entered);

    // Slot 20 gives a library and slot 21 below a group. Slot 3 of either finds a child by name,
    // ignoring case.
    CallSlot<void, void**, void*, Id>(m, 20, &result, m, 3);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ((CallSlot<Id, void*, Text>(result, 3, result, "group")), 3);
    EXPECT_EQ((CallSlot<HRESULT, void*, const GUID*, void**>(result, 0, result, &IID_IEventSource, &obj)),
        E_NOINTERFACE);
    EXPECT_EQ((CallSlot<ULONG, void*>(result, 2, result)), 1u); // the catalogue's own reference remains
    // For an unknown id the output is overwritten with null, so the pointer released just before
    // does not remain in it.
    CallSlot<void, void**, void*, Id>(m, 20, &result, m, 99);
    EXPECT_EQ(result, nullptr);
    CallSlot<void, void**, void*, Id>(m, 21, &result, m, 3);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ((CallSlot<Id, void*, Text>(result, 3, result, "ITEM")), 3);
    EXPECT_EQ((CallSlot<Id, void*, Text>(result, 3, result, "Other")), -1);
    EXPECT_EQ((CallSlot<ULONG, void*>(result, 2, result)), 1u);
    CallSlot<void, void**, void*, Id>(m, 21, &result, m, -1);
    EXPECT_EQ(result, nullptr);

    // Finalize drops the event source's reference.
    manager->Finalize();
    EXPECT_EQ(host.References(), 0);
}

TEST(ImageList, TakesTheTopLeftCellAndMasksTheTransparentColour)
{
    // A 20 x 10 bitmap: wider than a cell (cut) and lower (the rest of the cell is masked). Red
    // background (the bottom-left pixel), one blue pixel at (3, 2), one green pixel at (16, 5).
    std::vector<uint32_t> bits(20 * 10, 0x00FF0000);
    // Row times width plus column: (3, 2) is index 43 and (16, 5) is 116. Column 16 lies beyond
    // the 14-pixel cell.
    bits[2 * 20 + 3] = 0x000000FF;
    bits[5 * 20 + 16] = 0x0000FF00;
    BITMAPINFO bi{};
    // The negative height makes the rows run top-down, so index 0 is the top-left pixel and the
    // bottom-left one is in row 9.
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 20, -10, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* dibBits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &dibBits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    std::memcpy(dibBits, bits.data(), bits.size() * 4);
    TImageList images;
    // No bitmap adds no image, so the next call still gets index 0.
    EXPECT_EQ(images.AddMasked(nullptr), -1);
    EXPECT_EQ(images.AddMasked(bitmap), 0);
    // Deleted before the image is read back, so the list must have made its own copy of the
    // pixels.
    DeleteObject(bitmap);
    EXPECT_EQ(images.GetBitmapFile(1), std::vector<uint8_t>());
    const std::vector<uint8_t> bmp = images.GetBitmapFile(0);
    ASSERT_EQ(bmp.size(), 54u + 44 * 14);
    int blue = 0, other = 0;
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 14; ++x) {
            // The file stores the bottom row first, so y = 2 is stored row 11, and with x = 3 the
            // pixel starts at 54 + 484 + 9 = 547.
            const uint8_t* p = &bmp[54 + (13 - y) * 44 + x * 3]; // bottom-up rows, B G R
            if (x == 3 && y == 2)
                blue += p[0] == 0xFF && p[1] == 0 && p[2] == 0;
            else
                other += p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF;
        }
    EXPECT_EQ(blue, 1);
    // All 195 other pixels are white: the red ones were masked, rows 10 to 13 lie below the
    // bitmap, and the green pixel was cut off.
    EXPECT_EQ(other, 14 * 14 - 1);
}

// ---- GetProcAddress hook ------------------------------------------------------------------------

class GetProcAddressHook : public Catalogue {
protected:
    HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
};

TEST_F(GetProcAddressHook, ReportsEachFoundAddressAndReturnsTheHostsAnswer)
{
    HMODULE extension = LoadLibraryA((ProgramFolder() + "test_ext_full.hxl").c_str());
    ASSERT_NE(extension, nullptr);
    const LPCSTR ordinal = MAKEINTRESOURCEA(1);
    ASSERT_NE(GetProcAddress(extension, ordinal), nullptr);
    enum Expect { Nil, Real, Answer };
    const struct {
        const char* name;
        HMODULE module;
        LPCSTR proc;
        bool source; // Init has given the manager an event source
        bool hostTakes; // the send reaches a host
        bool block; // the global block still exists
        uint32_t answer; // what the host writes at offset 272
        size_t sends;
        Expect result;
    } cases[] = {
        {"missing export", kernel32, "NoSuchExportAnywhere", true, true, true, 0x13572468, 0, Nil},
        {"named export", kernel32, "GetTickCount", true, true, true, 0x13572468, 1, Answer},
        {"ordinal", extension, ordinal, true, true, true, 0x24681357, 1, Answer},
        {"before Init", kernel32, "GetTickCount", false, true, true, 0x13572468, 0, Real},
        {"channel closed", kernel32, "GetTickCount", true, false, true, 0x13572468, 1, Real},
        {"global block released", kernel32, "GetTickCount", true, true, false, 0x13572468, 0, Real},
        {"host answers nil", kernel32, "GetTickCount", true, true, true, 0, 1, Nil},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeHost host;
        host.OnSend = [&](int32_t, const void*, int32_t) {
            if (c.hostTakes)
                GlobalVars->SetReplacedProcAddress(reinterpret_cast<void*>(c.answer));
        };
        manager->SetEventSource(c.source ? &host : nullptr);
        TGlobalVars* globals = GlobalVars;
        if (!c.block)
            GlobalVars = nullptr;
        const FARPROC result = HookedGetProcAddress(c.module, c.proc);
        GlobalVars = globals;
        const FARPROC real = GetProcAddress(c.module, c.proc);
        const FARPROC expected = c.result == Nil ? nullptr
            : c.result == Real                   ? real
                                                 : reinterpret_cast<FARPROC>(c.answer);
        EXPECT_EQ(result, expected);
        EXPECT_EQ(GlobalVars->GetReplacedProcAddress(), nullptr);
        const auto messages = host.Messages();
        ASSERT_EQ(messages.size(), c.sends);
        if (!c.sends)
            continue;
        EXPECT_EQ(messages[0].MsgId, 1009);
        ASSERT_EQ(messages[0].Data.size(), 272u);
        TGetProcAddressMessage want{};
        want.Module = static_cast<int32_t>(Address(c.module));
        if (c.proc != ordinal)
            std::strcpy(want.ProcName, c.proc);
        want.NameArg = static_cast<int32_t>(Address(c.proc));
        want.Result = static_cast<int32_t>(Address(reinterpret_cast<void*>(real)));
        TGetProcAddressMessage got;
        std::memcpy(&got, messages[0].Data.data(), sizeof(got));
        // The caller's return address lies in this program; every other byte is fixed.
        HMODULE callerModule = nullptr;
        GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(got.ReturnAddress)), &callerModule);
        EXPECT_EQ(callerModule, GetModuleHandleA(nullptr));
        want.ReturnAddress = got.ReturnAddress;
        EXPECT_EQ(std::memcmp(&got, &want, sizeof(got)), 0);
        manager->SetEventSource(nullptr);
    }
    manager->SetEventSource(nullptr);
    FreeLibrary(extension);
}

TEST_F(GetProcAddressHook, CallsOnTwoThreadsAreSerialisedSoEachReadsItsOwnAnswer)
{
    TFakeHost host;
    std::atomic<int> inFlight{0}, mostInFlight{0};
    host.OnSend = [&](int32_t, const void* data, int32_t) {
        const int now = ++inFlight;
        mostInFlight = std::max(mostInFlight.load(), now);
        const auto* msg = static_cast<const TGetProcAddressMessage*>(data);
        // The host answers with an address that names the procedure asked for.
        const uintptr_t answer = std::strcmp(msg->ProcName, "GetTickCount") == 0 ? 0x10001000 : 0x20002000;
        Sleep(5);
        GlobalVars->SetReplacedProcAddress(reinterpret_cast<void*>(answer));
        Sleep(5);
        --inFlight;
    };
    manager->SetEventSource(&host);
    std::atomic<int> wrong{0};
    auto caller = [&](const char* proc, uintptr_t answer) {
        for (int i = 0; i < 10; ++i)
            if (reinterpret_cast<uintptr_t>(HookedGetProcAddress(kernel32, proc)) != answer)
                ++wrong;
    };
    std::thread a(caller, "GetTickCount", 0x10001000);
    std::thread b(caller, "GetCurrentProcessId", 0x20002000);
    a.join();
    b.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(mostInFlight, 1);
    EXPECT_EQ(host.Messages().size(), 20u);
    manager->SetEventSource(nullptr);
}

TEST_F(GetProcAddressHook, ASendThatRaisesReturnsTheRealAddressAndKeepsNoReference)
{
    TFakeHost host;
    host.OnSend = [](int32_t, const void*, int32_t) { throw std::runtime_error("channel failed"); };
    manager->SetEventSource(&host);
    EXPECT_EQ(HookedGetProcAddress(kernel32, "GetTickCount"), GetProcAddress(kernel32, "GetTickCount"));
    EXPECT_EQ(host.Messages().size(), 1u);
    manager->SetEventSource(nullptr);
    EXPECT_EQ(host.References(), 0);
}

// An event source as an extension writes it from the interface's declaration: SendEvent and
// SendEventEx are procedures, so whatever its code last left in EAX is what a caller reading a result
// would find. The source ends each send with a chosen value in EAX to show that nothing depends on it.
struct TDocumentedEventSource {
    struct TVtbl {
        HRESULT(__stdcall* QueryInterface)(TDocumentedEventSource*, REFIID, void**);
        ULONG(__stdcall* AddRef)(TDocumentedEventSource*);
        ULONG(__stdcall* Release)(TDocumentedEventSource*);
        void(__attribute__((regparm(3), stdcall)) * SendEvent)(
            TDocumentedEventSource*, int32_t, const void*, int32_t);
        void(__attribute__((regparm(3), stdcall)) * SendEventEx)(
            TDocumentedEventSource*, int32_t, const void*, int32_t);
    };
    const TVtbl* Vtbl;
    LONG Refs = 0;
    int Sends = 0;
    bool Answers = true; // the host writes its answer during the send
    uint32_t Answer = 0;
    uint32_t LeftInEax = 0;

    static HRESULT __stdcall QI(TDocumentedEventSource* self, REFIID iid, void** obj)
    {
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IEventSource)) {
            ++self->Refs;
            *obj = self;
            return S_OK;
        }
        *obj = nullptr;
        return E_NOINTERFACE;
    }
    static ULONG __stdcall Add(TDocumentedEventSource* self) { return ++self->Refs; }
    static ULONG __stdcall Drop(TDocumentedEventSource* self) { return --self->Refs; }
    static __attribute__((noinline)) void Handle(TDocumentedEventSource* self, int32_t msgId)
    {
        ++self->Sends;
        if (msgId == 1009 && self->Answers)
            GlobalVars->SetReplacedProcAddress(reinterpret_cast<void*>(self->Answer));
    }
    static void __attribute__((regparm(3), stdcall))
    Send(TDocumentedEventSource* self, int32_t msgId, const void*, int32_t)
    {
        Handle(self, msgId);
        asm volatile("movl %0, %%eax" : : "m"(self->LeftInEax) : "eax");
    }
    static constexpr TVtbl kVtbl = {QI, Add, Drop, Send, Send};
    TDocumentedEventSource()
        : Vtbl(&kVtbl)
    {
    }
};

TEST_F(GetProcAddressHook, AnExtensionsEventSourceWithoutAResultGetsTheHostsAnswerWhateverItLeavesInEax)
{
    const FARPROC real = GetProcAddress(kernel32, "GetTickCount");
    const struct {
        const char* name;
        bool answers;
        uint32_t answer;
        uint32_t leftInEax;
        FARPROC expected;
    } cases[] = {
        {"answer, EAX 0", true, 0x13572468, 0, reinterpret_cast<FARPROC>(0x13572468)},
        {"answer, EAX 1", true, 0x13572468, 1, reinterpret_cast<FARPROC>(0x13572468)},
        {"answer, EAX odd", true, 0x24681357, 0xFFFFFF00, reinterpret_cast<FARPROC>(0x24681357)},
        {"real address as answer, EAX 0", true, Address(reinterpret_cast<void*>(real)), 0, real},
        {"no answer, EAX 1", false, 0, 1, real},
        {"no answer, EAX 0", false, 0, 0, real},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TDocumentedEventSource source;
        source.Answers = c.answers;
        source.Answer = c.answer;
        source.LeftInEax = c.leftInEax;
        // Installed the way an extension does it: IHookManager slot 17.
        IHookManager* hooks = manager->Interface();
        hooks->Vtbl->SetEventSource(hooks, reinterpret_cast<IEventSource*>(&source));
        EXPECT_EQ(HookedGetProcAddress(kernel32, "GetTickCount"), c.expected);
        EXPECT_EQ(source.Sends, 1);
        EXPECT_EQ(GlobalVars->GetReplacedProcAddress(), nullptr);
        hooks->Vtbl->SetEventSource(hooks, nullptr);
        EXPECT_EQ(source.Refs, 0);
    }
}

DWORD g_realError = 0;
FARPROC g_realResult = nullptr;

// The real routine as it fails or succeeds: it leaves its own last error.
FARPROC WINAPI RealLeavingItsError(HMODULE, LPCSTR)
{
    SetLastError(g_realError);
    return g_realResult;
}

// The caller of the hooked GetProcAddress, and an extension's hook calling IHookManager after its real
// routine ran, find the last error the real routine left, whatever the library did meanwhile (the
// catalogue lock, the host round trip, counter blocks, the database).
TEST_F(GetProcAddressHook, TheCallerFindsTheLastErrorTheRealRoutineLeft)
{
    TFakeHost host;
    host.OnSend = [](int32_t, const void*, int32_t) {
        SetLastError(ERROR_BROKEN_PIPE); // what a channel's own work may leave
        GlobalVars->SetReplacedProcAddress(reinterpret_cast<void*>(0x13572468));
    };
    const FARPROC tick = GetProcAddress(kernel32, "GetTickCount");
    const struct {
        const char* name;
        FARPROC real;
        DWORD error;
        bool source;
    } cases[] = {
        {"failing", nullptr, ERROR_PROC_NOT_FOUND, true},
        {"succeeding, host answers", tick, 0xDEADBEEF, true},
        {"succeeding, host answers, no error", tick, ERROR_SUCCESS, true},
        {"succeeding before Init", tick, 0xDEADBEEF, false},
    };
    RealGetProcAddress = RealLeavingItsError;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        manager->SetEventSource(c.source ? &host : nullptr);
        g_realError = c.error;
        g_realResult = c.real;
        SetLastError(0x1234);
        HookedGetProcAddress(kernel32, "GetTickCount");
        EXPECT_EQ(GetLastError(), c.error);
    }
    RealGetProcAddress = GetProcAddress;
    manager->SetEventSource(nullptr);

    IHookManager* hooks = manager->Interface();
    const int32_t item = AddTestItem();
    const struct {
        const char* name;
        std::function<void()> call;
    } slots[] = {
        {"GetResourceManager",
            [&] {
                if (IGVResourceManager* rm = hooks->GetResourceManager())
                    rm->Release();
            }},
        {"AddHookDll", [&] { hooks->AddHookDll(GetModuleHandleA(nullptr), "bar.dll", "Bar", 0); }},
        {"AddItem",
            [&] {
                hooks->AddItem(hooks->AddGroup(hooks->FindHookDll("bar.dll"), "G", 0), "I", nullptr, 0, 0);
            }},
        {"AddItemFunction", [&] { hooks->AddItemFunction(item, "CreateFileA", nullptr, nullptr, ""); }},
        {"AddFunction", [&] { hooks->AddFunction("foo.dll", "ReadFile", "ReadFile", nullptr, nullptr, ""); }},
        {"IsHookedByName", [&] { hooks->IsHookedByName("foo.dll", "CreateFileA"); }},
        {"GetHookProcByName", [&] { hooks->GetHookProcByName("foo.dll", "Nothing"); }},
        {"FindGroup", [&] { hooks->FindGroup(0, "Errors"); }},
        {"GetHookDll",
            [&] {
                if (IHookDll* dll = hooks->GetHookDll(0))
                    dll->Release();
            }},
        {"Lock and Unlock",
            [&] {
                hooks->Lock();
                hooks->Unlock();
            }},
        {"SetEventSource", [&] { hooks->SetEventSource(nullptr); }},
        {"UnregisterExtension", [&] { hooks->UnregisterExtension("none.hxl"); }},
    };
    TFakeDatabase database;
    database.Ids[{"CreateFileA", "foo.dll"}] = 42;
    SetWinAPIDatabaseSeam(&database);
    for (const DWORD sentinel : {DWORD(0xDEADBEEF), DWORD(ERROR_SUCCESS)}) {
        for (const auto& c : slots) {
            SCOPED_TRACE(c.name);
            SetLastError(sentinel);
            c.call();
            EXPECT_EQ(GetLastError(), sentinel);
        }
    }
}

// Atomic because one thread sets it while another polls it.
std::atomic<bool> g_realCalled{false};

// Has the signature and calling convention of GetProcAddress, since it takes that routine's place
// in RealGetProcAddress. The flag is set before the lookup, so it shows that the call arrived.
FARPROC WINAPI RecordingGetProcAddress(HMODULE module, LPCSTR name)
{
    g_realCalled = true;
    return GetProcAddress(module, name);
}

TEST_F(GetProcAddressHook, TheRealRoutineRunsWithoutWaitingForTheCatalogueLock)
{
    // The real routine may need the loader lock; a DllMain holding that may be waiting for the catalogue
    // lock, so the real routine must not run under it.
    RealGetProcAddress = RecordingGetProcAddress;
    LockHooks();
    std::thread other([&] { HookedGetProcAddress(kernel32, "GetTickCount"); });
    // Waits at most 100 times 5 ms for the flag, so a hook stuck on the lock fails the check below
    // instead of hanging the test.
    for (int i = 0; i < 100 && !g_realCalled; ++i)
        Sleep(5);
    EXPECT_TRUE(g_realCalled);
    // Released only after the check, so the flag was seen with the lock held, and before the join,
    // so the other thread can finish work that needs the lock.
    UnlockHooks();
    other.join();
    // The variable is global and would otherwise send the hook calls of later tests through the
    // recorder.
    RealGetProcAddress = GetProcAddress;
}

} // namespace
