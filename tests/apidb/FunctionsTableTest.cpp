// The function-platform links and the Functions table: the function-id lookups over the stored rows,
// the post and delete rules with what they carry to the neighbour tables, descriptions, result types
// by name and the platform answers.
#include "SignatureRows.h"

#include "apidb/WAPIFunctionsTable.h"
#include "apidb/WAPILinksTables.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

// kernel32.dll (1) and user32.dll (2); CreateFileA without a library (7), then in kernel32.dll (8),
// CloseHandle (9) in kernel32.dll with ordinal 3, MessageBoxA (10) in user32.dll with ordinal 3.
struct FunctionsDb : SignatureDb {
    // The initializer reads db, which comes from the base and is therefore built before this
    // reference is bound.
    TGVWinAPIFunctionsTable& f;
    FunctionsDb()
        : f(*db->Functions)
    {
        // Libraries and platforms are stored without IDs, so the numbers used in the tests follow
        // from the order of these calls: kernel32.dll is 1 and user32.dll 2, Windows NT is 1 and
        // Windows 95 2. A row put in between would shift them.
        Put(tiLibraries, {{"LibraryName", S("kernel32.dll")}});
        Put(tiLibraries, {{"LibraryName", S("user32.dll")}});
        Put(tiPlatforms, {{"PlatformName", S("Windows NT")}});
        Put(tiPlatforms, {{"PlatformName", S("Windows 95")}});
        // The explicit 7 sets the start of the numbering: the three rows below bring no ID and get
        // 8, 9 and 10. Both CreateFileA rows are accepted because one has no library and the other
        // is in library 1.
        Put(tiFunctions, {{"ID", I(7)}, {"Name", S("CreateFileA")}});
        Put(tiFunctions, {{"Name", S("CreateFileA")}, {"LibraryID", I(1)}});
        // Ordinal 3 occurs in both libraries, so a lookup by ordinal that ignored the library
        // would return the wrong row for one of them.
        Put(tiFunctions, {{"Name", S("CloseHandle")}, {"LibraryID", I(1)}, {"OrdinalNo", I(3)}});
        Put(tiFunctions, {{"Name", S("MessageBoxA")}, {"LibraryID", I(2)}, {"OrdinalNo", I(3)}});
    }
    // Hands out the pointer without adding a reference, so callers must not release it, and it is
    // valid just as long as the fixture.
    IGVWinAPIFunctionsTable* Fn() { return &f; }
};

const char kNoLibrary[] = "Cannot find specified library.";

} // namespace

// The post rule checks the platform first, then the function, and reports the first one missing.
// It passes over zero IDs, skips an edit that leaves both IDs alone, and does nothing while
// CheckReferences is off.
TEST(FunctionPlatformLinks, ColumnsAndPostRules)
{
    FunctionsDb db;
    TMemData& t = db[tiFunctionPlatformLinks].Table();
    const char* columns[] = {"RecId", "PlatformID", "IdentifireID", "Compliance", "Notes"};
    // Asserted rather than expected, because the loop below reads five fields by index.
    ASSERT_EQ(5, t.FieldCount());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(columns[i], t.Fields(i).FieldName());
    EXPECT_EQ(ftSmallint, t.Fields(3).DataType());
    EXPECT_EQ(255, t.Fields(4).Size());
    EXPECT_EQ("FunctionPlatformLinks.dat", db[tiFunctionPlatformLinks].FileName);

    struct Case {
        const char* what;
        int32_t platform, function;
        std::string error;
    } cases[] = {
        {"both known", 2, 9, ""},
        {"an unknown platform", 5, 9, "Invalid platform ID."},
        {"all platforms is no platform row", -1, 9, "Invalid platform ID."},
        {"an unknown function", 1, 99, "Invalid identifire ID."},
        {"both unknown: the platform first", 5, 99, "Invalid platform ID."},
        {"zeros are not tested", 0, 0, ""},
    };
    // A new database per case keeps the rows of one case out of the next. The second append
    // repeats the same pair with checks off; where the first one went through, this also shows
    // that a repeated pair is accepted.
    for (auto& c : cases) {
        FunctionsDb fresh;
        EXPECT_EQ(c.error,
            fresh.Append(
                tiFunctionPlatformLinks, {{"PlatformID", I(c.platform)}, {"IdentifireID", I(c.function)}}))
            << c.what;
        fresh->CheckReferences = false;
        EXPECT_EQ("",
            fresh.Append(
                tiFunctionPlatformLinks, {{"PlatformID", I(c.platform)}, {"IdentifireID", I(c.function)}}))
            << c.what << ", checks off";
    }

    // An edit that keeps both IDs is not tested again, even when their rows have gone meanwhile.
    db.Put(tiFunctionPlatformLinks, {{"PlatformID", I(2)}, {"IdentifireID", I(9)}});
    // Checks are off just for the deletion, so that platform 2 can go while a link still names it.
    // They must be on again before the setters below, or those would prove nothing about the rule.
    db->CheckReferences = false;
    db.Go(tiPlatforms, "PlatformID", I(2));
    db.Delete(tiPlatforms);
    db->CheckReferences = true;
    IGVWinAPIFunctionPlatformLinks* links = nullptr;
    ASSERT_EQ(S_OK, db->Get_FunctionPlatformLinks(&links));
    EXPECT_EQ(S_OK, links->Set_Notes(Bstr("from NT 4 on")));
    EXPECT_EQ(S_OK, links->Set_Compliance(4));
    BYTE compliance = 0;
    EXPECT_EQ(S_OK, links->Get_Compliance(&compliance));
    EXPECT_EQ(4, compliance);
    // Changing the platform makes the rule run again, and there is no platform 5. CancelRecord
    // then drops the refused change, so that the next edit starts from the stored row.
    EXPECT_FALSE(SUCCEEDED(links->Set_PlatformID(5)));
    EXPECT_EQ("Invalid platform ID.", LastErrorText());
    links->CancelRecord();
    db.Edit(tiFunctionPlatformLinks, {{"Compliance", I(260)}}); // a stored 16-bit value
    // 260 is 256 + 4: the column holds the full number, but the getter returns a BYTE and passes
    // on the low eight bits, 4.
    EXPECT_EQ(S_OK, links->Get_Compliance(&compliance));
    EXPECT_EQ(4, compliance);
    int32_t id = 0;
    EXPECT_EQ(S_OK, links->Get_IdentifireID(&id));
    EXPECT_EQ(9, id);
    Bstr notes;
    EXPECT_EQ(S_OK, links->Get_Notes(notes.out()));
    EXPECT_EQ("from NT 4 on", notes.str());
    links->Release();
}

TEST(FunctionsTable, Columns)
{
    SignatureDb db;
    TMemData& t = db[tiFunctions].Table();
    // The expected type of RecId is read from the table itself, so for that column just the name
    // is tested. The other types are fixed here.
    struct {
        const char* name;
        TFieldType type;
    } columns[] = {{"RecId", t.Fields(0).DataType()}, {"ID", ftAutoInc}, {"Name", ftString},
        {"LibraryID", ftInteger}, {"ResultType", ftInteger}, {"ResultTypeID", ftSmallint},
        {"ResultByRef", ftBoolean}, {"OrdinalNo", ftInteger}, {"ResultConditions", ftInteger}};
    ASSERT_EQ(9, t.FieldCount());
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(columns[i].name, t.Fields(i).FieldName());
        EXPECT_EQ(columns[i].type, t.Fields(i).DataType()) << columns[i].name;
    }
    EXPECT_EQ("Functions.dat", db[tiFunctions].FileName);
    IGVWinAPIFunctionsTable* functions = nullptr;
    ASSERT_EQ(S_OK, db->Get_FunctionsTable(&functions));
    IUnknown* same = nullptr;
    // A successful QueryInterface adds a reference of its own, so both same and functions have to
    // be released.
    ASSERT_EQ(S_OK, functions->QueryInterface(IID_IGVWinAPIFunctionsTable, reinterpret_cast<void**>(&same)));
    same->Release();
    functions->Release();
}

// FindFunction takes the first stored row that fits, or gives -1. The function name must match in
// case, the library name need not. A strict search wants a row of that very library; a search that
// is not strict also accepts a row without a library.
TEST(FunctionsTable, FindFunctionWalksTheStoredRows)
{
    FunctionsDb db;
    // A filter hiding every row: the walks still see them all.
    db.f.DoAddFilter("Name", S("nothing"), uint8_t(FilterOperation::Equal), 0);
    db.f.DoSetFiltered(true);
    // With library "shell32.dll", which is not stored, CreateFileA gives 7 when not strict,
    // through the row without a library, and -1 when strict. An empty library name stands for "no
    // library", not for "any": CreateFileA gives 7 but CloseHandle, which is in library 1, gives
    // -1.
    struct Case {
        const char* name;
        const char* library;
        bool strict;
        int32_t id;
    } cases[] = {
        {"CreateFileA", "KERNEL32.DLL", false, 7}, // the library-less row is stored first
        {"CreateFileA", "KERNEL32.DLL", true, 8},
        {"CreateFileA", "shell32.dll", true, -1},
        {"CreateFileA", "shell32.dll", false, 7},
        {"CreateFileA", "", true, 7},
        {"createfilea", "kernel32.dll", false, -1}, // function names keep their case
        {"CloseHandle", "Kernel32.dll", true, 9},
        {"CloseHandle", "", false, -1},
        {"MessageBoxA", "kernel32.dll", true, -1},
    };
    for (auto& c : cases) {
        int32_t id = 0;
        ASSERT_EQ(
            S_OK, db.Fn()->FindFunction(Bstr(c.name), Bstr(c.library), c.strict ? VARIANT_TRUE : 0, &id));
        EXPECT_EQ(c.id, id) << c.name << " in '" << c.library << "', strict " << c.strict;
    }

    // The ordinal is looked up within the named library, again whatever the case of its name. An
    // empty or unknown library matches none of the rows with ordinal 3, and a miss gives an empty
    // name together with -1.
    struct Ordinal {
        int32_t ordinal;
        const char* library;
        const char* name;
        int32_t id;
    } ordinals[] = {{3, "user32.DLL", "MessageBoxA", 10}, {3, "kernel32.dll", "CloseHandle", 9},
        {3, "", "", -1}, {3, "shell32.dll", "", -1}, {4, "kernel32.dll", "", -1}};
    for (auto& c : ordinals) {
        Bstr name;
        int32_t id = 0;
        ASSERT_EQ(S_OK, db.Fn()->FindFunctionByOrdinal(c.ordinal, Bstr(c.library), name.out(), &id));
        EXPECT_EQ(c.name, name.str()) << c.library;
        EXPECT_EQ(c.id, id) << c.library;
    }

    VARIANT_BOOL unique = 0;
    // Uniqueness is judged per library: CloseHandle is taken in kernel32.dll but still free in
    // user32.dll.
    ASSERT_EQ(S_OK, db.Fn()->IsFunctionNameUnique(Bstr("CloseHandle"), Bstr("kernel32.dll"), &unique));
    EXPECT_EQ(VARIANT_FALSE, unique);
    ASSERT_EQ(S_OK, db.Fn()->IsFunctionNameUnique(Bstr("CloseHandle"), Bstr("user32.dll"), &unique));
    EXPECT_EQ(VARIANT_TRUE, unique);
    // Unlike FindFunction, this check compares the library name with its case, so the same library
    // in capitals is not found and the name counts as unique.
    ASSERT_EQ(S_OK, db.Fn()->IsFunctionNameUnique(Bstr("CloseHandle"), Bstr("KERNEL32.DLL"), &unique));
    EXPECT_EQ(VARIANT_TRUE, unique); // no library of exactly that name

    // MaxID is a remembered value, not a live one: it stays 0 with IDs up to 10 stored until
    // UpdateMaxID walks the rows. The filter set above is still on and does not hide them from
    // that walk.
    int32_t maxID = 0;
    ASSERT_EQ(S_OK, db.Fn()->Get_MaxID(&maxID));
    EXPECT_EQ(0, maxID);
    ASSERT_EQ(S_OK, db.Fn()->UpdateMaxID());
    ASSERT_EQ(S_OK, db.Fn()->Get_MaxID(&maxID));
    EXPECT_EQ(10, maxID);
    // With no rows the result is -1, which differs from the 0 that stands before the first update.
    SignatureDb empty;
    empty->Functions->DoUpdateMaxID();
    EXPECT_EQ(-1, empty->Functions->MaxID);
}

// The lookup answers from an index of both tables: every change of either shows in the next answer,
// and lookups from several threads at once all get the right one.
TEST(FunctionsTable, FindFunctionFollowsEveryChangeOfBothTables)
{
    FunctionsDb db;
    auto find = [&](const char* name, const char* library, bool strict = false) {
        int32_t id = 0;
        EXPECT_EQ(S_OK, db.Fn()->FindFunction(Bstr(name), Bstr(library), strict ? VARIANT_TRUE : 0, &id));
        return id;
    };
    EXPECT_EQ(9, find("CloseHandle", "kernel32.dll"));
    db.Go(tiFunctions, "Name", S("CloseHandle"));
    ASSERT_EQ("", db.Edit(tiFunctions, {{"Name", S("CloseHandleEx")}}));
    EXPECT_EQ(-1, find("CloseHandle", "kernel32.dll"));
    EXPECT_EQ(9, find("CloseHandleEx", "kernel32.dll"));
    ASSERT_EQ("", db.Edit(tiFunctions, {{"LibraryID", I(2)}}));
    EXPECT_EQ(-1, find("CloseHandleEx", "kernel32.dll", true));
    EXPECT_EQ(9, find("CloseHandleEx", "user32.dll", true));
    // A library renamed, and one stored before it under the new name's case: the first one counts.
    db.Go(tiLibraries, "LibraryName", S("user32.dll"));
    ASSERT_EQ("", db.Edit(tiLibraries, {{"LibraryName", S("USER.dll")}}));
    EXPECT_EQ(-1, find("CloseHandleEx", "user32.dll", true));
    EXPECT_EQ(9, find("CloseHandleEx", "user.DLL", true));
    db.Put(tiFunctions, {{"Name", S("GetTickCount")}, {"LibraryID", I(1)}});
    EXPECT_EQ(11, find("GetTickCount", "KERNEL32.dll", true));
    db.Go(tiFunctions, "ID", I(7));
    EXPECT_EQ("", db.Delete(tiFunctions));
    EXPECT_EQ(8, find("CreateFileA", "kernel32.dll")); // the library-less row went
    db.db->Functions->Table().Close();
    EXPECT_EQ(-1, find("CreateFileA", "kernel32.dll"));
    db.db->Functions->Table().Open();

    db.Put(tiFunctions, {{"Name", S("CreateFileA")}, {"LibraryID", I(1)}});
    db.Put(tiFunctions, {{"Name", S("CreateFileW")}, {"LibraryID", I(1)}});
    EXPECT_EQ(2, find("CreateFileW", "kernel32.dll", true)); // the closed table came back empty
    db.Put(tiFunctions, {{"Name", S("GetTickCount")}, {"LibraryID", I(1)}}); // built again by the threads
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                int32_t id = 0;
                BSTR name = SysAllocString(L"CreateFileW"), library = SysAllocString(L"kernel32.dll");
                db.Fn()->FindFunction(name, library, VARIANT_TRUE, &id);
                SysFreeString(name);
                SysFreeString(library);
                wrong += id != 2;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(0, wrong.load());
}

// A name has to be present, though blanks will do, and may occur once per library with its case
// counting. Rows without a library form a group of their own. Library 0 means none and is not
// looked up; another ID must exist unless checks are off.
TEST(FunctionsTable, PostRules)
{
    struct Case {
        const char* what;
        bool checks;
        const char* editName; // nullptr: append
        Cells cells;
        std::string error;
    } cases[] = {
        {"a name of blanks", true, nullptr, {{"Name", S("  ")}}, ""},
        {"no name", true, nullptr, {{"LibraryID", I(1)}}, "Invalid name."},
        {"a name twice in one library", true, nullptr, {{"Name", S("CloseHandle")}, {"LibraryID", I(1)}},
            "Duplicated function name - 'CloseHandle'"},
        {"a name twice without a library", true, nullptr, {{"Name", S("CreateFileA")}},
            "Duplicated function name - 'CreateFileA'"},
        {"a name twice, other case", true, nullptr, {{"Name", S("closehandle")}, {"LibraryID", I(1)}}, ""},
        {"a name in another library", true, nullptr, {{"Name", S("CloseHandle")}, {"LibraryID", I(2)}}, ""},
        {"a missing library", true, nullptr, {{"Name", S("Beep")}, {"LibraryID", I(5)}}, kNoLibrary},
        {"a missing library, checks off", false, nullptr, {{"Name", S("Beep")}, {"LibraryID", I(5)}}, ""},
        {"library 0", true, nullptr, {{"Name", S("Beep")}, {"LibraryID", I(0)}}, ""},
        {"a taken ID", true, nullptr, {{"ID", I(9)}, {"Name", S("Beep")}},
            "ID field cannot store duplicated values."},
        {"an edit posted unchanged", true, "CloseHandle", {}, ""},
        {"an edit into a library holding the name", true, "CreateFileA", {{"LibraryID", I(1)}},
            "Duplicated function name - 'CreateFileA'"},
        {"an edit to a missing library", true, "CloseHandle", {{"LibraryID", I(5)}}, kNoLibrary},
    };
    for (auto& c : cases) {
        FunctionsDb db;
        db->CheckReferences = c.checks;
        // The edit applies to the row the cursor is on. For CreateFileA that is 7, the first of
        // the two and the one without a library, so giving it library 1 makes it collide with row
        // 8.
        if (c.editName)
            db.Go(tiFunctions, "Name", S(c.editName));
        // A row is not its own duplicate: CloseHandle posted with no cells changed goes through
        // although library 1 already holds that name.
        std::string error = c.editName ? db.Edit(tiFunctions, c.cells) : db.Append(tiFunctions, c.cells);
        EXPECT_EQ(c.error, error) << c.what;
    }

    // An unknown library name stores -1, which the library rule refuses.
    FunctionsDb db;
    db.Go(tiFunctions, "Name", S("CloseHandle"));
    EXPECT_EQ(S_OK, db.Fn()->Set_LibraryName(Bstr("user32.dll")));
    Bstr library;
    EXPECT_EQ(S_OK, db.Fn()->Get_LibraryName(library.out()));
    EXPECT_EQ("user32.dll", library.str());
    // The setter writes the -1 into the field before it posts, so the refusal comes from the post
    // rule and the field still shows -1 afterwards.
    EXPECT_FALSE(SUCCEEDED(db.Fn()->Set_LibraryName(Bstr("shell32.dll"))));
    EXPECT_EQ(kNoLibrary, LastErrorText());
    EXPECT_EQ(-1, db.f.LibraryIDField().AsInteger());
    // The refused post leaves the row in edit with -1 in it. Cancel restores the stored library
    // before the lookups by ID move the cursor.
    db.f.Table().Cancel();
    EXPECT_EQ(S_OK, db.Fn()->GetLibraryNameByID(8, library.out()));
    EXPECT_EQ("kernel32.dll", library.str());
    EXPECT_EQ(8, db.f.GetID()); // the cursor stays on the row found
    EXPECT_EQ(S_OK, db.Fn()->GetLibraryNameByID(7, library.out()));
    EXPECT_EQ("", library.str());
}

// A changed function ID is written into every parameter, description and platform link that
// carried the old one. With checks off the neighbours keep 7 and are left pointing at an ID that
// is gone.
TEST(FunctionsTable, ChangedIDMovesParametersLinksAndDescriptions)
{
    for (bool checks : {true, false}) {
        FunctionsDb db;
        // Function 7 gets two rows in each neighbour table, so moving just the first would show.
        // The parameter of function 9 must stay as it is.
        for (int32_t pos : {0, 1})
            db.Put(tiFunctionParams, {{"ParamID", I(pos + 1)}, {"IdentifireID", I(7)}, {"ParamPos", I(pos)}});
        db.Put(tiFunctionParams, {{"ParamID", I(3)}, {"IdentifireID", I(9)}, {"ParamPos", I(0)}});
        db.Put(tiDescriptions, {{"IdentifireID", I(7)}, {"Description", S("Opens a file")}});
        db.Put(tiDescriptions, {{"IdentifireID", I(7)}, {"IdentifireURL", S("http://example.com")}});
        for (int32_t platform : {1, 2})
            db.Put(tiFunctionPlatformLinks, {{"PlatformID", I(platform)}, {"IdentifireID", I(7)}});
        db->CheckReferences = checks;
        db.Go(tiFunctions, "ID", I(7));
        ASSERT_EQ("", db.Edit(tiFunctions, {{"ID", I(70)}}));
        EXPECT_EQ(checks ? "70,70,9" : "7,7,9", db.Column(tiFunctionParams, "IdentifireID"));
        EXPECT_EQ(checks ? "70,70" : "7,7", db.Column(tiDescriptions, "IdentifireID"));
        EXPECT_EQ(checks ? "70,70" : "7,7", db.Column(tiFunctionPlatformLinks, "IdentifireID"));
        // Carrying the ID over must leave the switch as it found it, whether on or off.
        EXPECT_EQ(checks, db->CheckReferences);
        // A new row with its own ID carries nothing.
        db->CheckReferences = true;
        // This parameter belongs to ID 0. A new function has no previous ID, and if that were
        // taken as a change from 0 to 40, the parameter would be moved along with it.
        db.Put(tiFunctionParams, {{"ParamID", I(4)}, {"IdentifireID", I(0)}});
        EXPECT_EQ("", db.Append(tiFunctions, {{"ID", I(40)}, {"Name", S("Beep")}}));
        EXPECT_EQ(checks ? "70,70,9,0" : "7,7,9,0", db.Column(tiFunctionParams, "IdentifireID"));
    }
}

// Parameters block the deletion of their function, while its links and descriptions are deleted
// with it. With checks off neither happens: the function goes and its neighbour rows stay.
TEST(FunctionsTable, DeleteGuardsParametersAndTakesLinksAndDescription)
{
    FunctionsDb db;
    db.Put(tiFunctionParams, {{"ParamID", I(1)}, {"IdentifireID", I(9)}, {"ParamPos", I(0)}});
    // The links of function 8 lie on both sides of the one of 7, so the deletion has to go on past
    // a foreign row and must not take it along.
    for (int32_t function : {8, 7, 8})
        db.Put(tiFunctionPlatformLinks, {{"PlatformID", I(1)}, {"IdentifireID", I(function)}});
    db.Put(tiDescriptions, {{"IdentifireID", I(8)}, {"Description", S("Opens a file")}});
    db.Put(tiDescriptions, {{"IdentifireID", I(8)}, {"IdentifireURL", S("http://example.com")}});
    db.Go(tiFunctions, "ID", I(9));
    EXPECT_EQ("Cannot delete a record.\n\rIt is referred to by records in the FuncitonParams table.",
        db.Delete(tiFunctions));
    db.Go(tiFunctions, "ID", I(8));
    EXPECT_EQ("", db.Delete(tiFunctions));
    EXPECT_EQ("7", db.Column(tiFunctionPlatformLinks, "IdentifireID"));
    EXPECT_EQ("", db.Column(tiDescriptions, "IdentifireID"));
    // From here the link of 7 outlives its function, and function 9, refused above because of its
    // parameter, can be deleted.
    db->CheckReferences = false;
    db.Go(tiFunctions, "ID", I(7));
    EXPECT_EQ("", db.Delete(tiFunctions));
    EXPECT_EQ("7", db.Column(tiFunctionPlatformLinks, "IdentifireID"));
    db.Go(tiFunctions, "ID", I(9));
    EXPECT_EQ("", db.Delete(tiFunctions));
    EXPECT_EQ("10", db.Column(tiFunctions, "ID"));
}

// Description and link address share one row per function in the descriptions table. The setters
// act on the current function and reuse its row if there is one, else they add it.
TEST(FunctionsTable, DescriptionAndReferenceLink)
{
    FunctionsDb db;
    TGVCustomWinAPITable& descriptions = db[tiDescriptions];
    // The filter asks for function 1 and so hides the row of 9. A setter that searched just the
    // visible rows would miss it and add a second one on the next call.
    descriptions.DoAddFilter("IdentifireID", I(1), uint8_t(FilterOperation::Equal), 0);
    descriptions.DoSetFiltered(true);
    db.Go(tiFunctions, "ID", I(9));
    EXPECT_EQ(S_OK, db.Fn()->Set_Description(Bstr("Closes a handle")));
    EXPECT_EQ(S_OK, db.Fn()->Set_IdentifireURL(Bstr("http://example.com/close")));
    EXPECT_EQ(S_OK, db.Fn()->Set_Description(Bstr("Closes an object handle")));
    EXPECT_EQ("9", db.Column(tiDescriptions, "IdentifireID")); // one row, changed twice
    EXPECT_TRUE(descriptions.Table().Filtered());
    // The lookups must work in stored order, with an index on the key they search by, and with an
    // index on an unrelated column.
    for (const char* index : {"", "IdentifireID", "Description"}) {
        descriptions.DoBuildIndex(index);
        Bstr text;
        EXPECT_EQ(S_OK, db.Fn()->Get_Description(text.out()));
        EXPECT_EQ("Closes an object handle", text.str()) << "index '" << index << "'";
        EXPECT_EQ(S_OK, db.Fn()->GetIdentifireURLByID(9, text.out()));
        EXPECT_EQ("http://example.com/close", text.str());
        // Function 8 has no description row, which reads as empty text. The next round expects the
        // text of 9 from Get_Description again, so these calls by ID leave the cursor alone,
        // unlike GetLibraryNameByID.
        EXPECT_EQ(S_OK, db.Fn()->GetDescriptionByID(8, text.out()));
        EXPECT_EQ("", text.str());
    }
}

// Two fields together name the result type: ResultTypeID holds the kind, 3 for a row of the types
// table and 2 for a structure, and ResultType holds that row's ID. The setter searches the types
// first, then the structures.
TEST(FunctionsTable, ResultTypeByNameAndCodes)
{
    FunctionsDb db;
    for (auto [id, name] : {std::pair{4, "Long"}, std::pair{5, "RECT"}})
        db.Put(tiTypes,
            {{"TypeID", I(id)}, {"TypeNamePascal", S(name)}, {"TypeNameC", S(name)},
                {"TypeNameBasic", S(name)}, {"TypeKind", I(1)}, {"TypeSize", I(4)}});
    db.Put(tiStructures, {{"ID", I(3)}, {"Name", S("RECT")}});
    db.Put(tiStructures, {{"ID", I(6)}, {"Name", S("POINT")}});
    db.Go(tiFunctions, "ID", I(9));
    struct Case {
        const char* name;
        int32_t kind, type; // what is stored afterwards
        const char* readBack;
    } cases[] = {
        {"POINT", 2, 6, "POINT"},
        {"RECT", 3, 5, "RECT"}, // a type and a structure: the type wins
        {"Nothing", 3, 5, "RECT"}, // unknown: nothing changes
        {"", 3, 5, "RECT"},
    };
    // The cases run in order on one row. "Nothing" and the empty name match nothing and must leave
    // the 3 and 5 stored by the RECT case before them.
    for (auto& c : cases) {
        EXPECT_EQ(S_OK, db.Fn()->Set_ResultTypeName(Bstr(c.name))) << c.name;
        EXPECT_EQ(c.kind, db.f.ResultTypeIDField().AsInteger()) << c.name;
        EXPECT_EQ(c.type, db.f.ResultTypeField().AsInteger()) << c.name;
        Bstr name;
        EXPECT_EQ(S_OK, db.Fn()->Get_ResultTypeName(name.out()));
        EXPECT_EQ(c.readBack, name.str()) << c.name;
    }
    EXPECT_TRUE(db->CheckReferences);

    // The setter keeps 1 and 4 but stores 5 as 0. ResultType still holds 5 from the cases above,
    // yet with these kinds no name is read from it.
    struct Code {
        BYTE set;
        int32_t stored;
        BYTE read;
    } kinds[] = {{1, 1, 1}, {4, 4, 4}, {5, 0, 0}, {0, 0, 0}};
    for (auto& c : kinds) {
        EXPECT_EQ(S_OK, db.Fn()->Set_ResultTypeID(c.set));
        EXPECT_EQ(c.stored, db.f.ResultTypeIDField().AsInteger());
        // Starts at a value that no case expects, so a getter that wrote nothing would be noticed.
        BYTE kind = 9;
        EXPECT_EQ(S_OK, db.Fn()->Get_ResultTypeID(&kind));
        EXPECT_EQ(c.read, kind);
        Bstr name;
        EXPECT_EQ(S_OK, db.Fn()->Get_ResultTypeName(name.out()));
        EXPECT_EQ("", name.str()) << int(c.set);
    }
    // Writing the field directly goes round the setter and really stores 9, so the getter has to
    // turn an unknown kind into 0 by itself.
    EXPECT_EQ("", db.Edit(tiFunctions, {{"ResultTypeID", I(9)}}));
    BYTE kind = 9;
    EXPECT_EQ(S_OK, db.Fn()->Get_ResultTypeID(&kind));
    EXPECT_EQ(0, kind);

    EXPECT_EQ(S_OK, db.Fn()->Set_ResultConditions(24));
    EXPECT_EQ(24, db.f.ResultConditionsField().AsInteger());
    // 280 is 256 + 24, so the getter's BYTE receives 24, as it does for the compliance of a link.
    EXPECT_EQ("", db.Edit(tiFunctions, {{"ResultConditions", I(280)}}));
    BYTE conditions = 0;
    EXPECT_EQ(S_OK, db.Fn()->Get_ResultConditions(&conditions));
    EXPECT_EQ(24, conditions);
    // Any nonzero input should count as true: 1 is passed in, but VARIANT_TRUE, which is -1, is
    // read back.
    EXPECT_EQ(S_OK, db.Fn()->Set_ResultByRef(1));
    VARIANT_BOOL byRef = 0;
    EXPECT_EQ(S_OK, db.Fn()->Get_ResultByRef(&byRef));
    EXPECT_EQ(VARIANT_TRUE, byRef);
}

// The answer is the compliance stored with the link. It is 6 when both names are known but not
// linked, and 5 when either name is unknown.
TEST(FunctionsTable, PlatformsAndCompliance)
{
    FunctionsDb db;
    db.Put(tiFunctionPlatformLinks, {{"PlatformID", I(2)}, {"IdentifireID", I(9)}, {"Compliance", I(1)}});
    db.Put(tiFunctionPlatformLinks, {{"PlatformID", I(1)}, {"IdentifireID", I(9)}, {"Compliance", I(3)}});
    struct Case {
        const char* platform;
        const char* function;
        BYTE compliance;
    } cases[] = {{"Windows 95", "CloseHandle", 1}, {"Windows NT", "CloseHandle", 3},
        {"Windows NT", "MessageBoxA", 6}, {"Windows XP", "CloseHandle", 5}, {"Windows NT", "Beep", 5}};
    for (auto& c : cases) {
        BYTE compliance = 0;
        ASSERT_EQ(S_OK, db.Fn()->GetCompliance(Bstr(c.platform), Bstr(c.function), &compliance));
        EXPECT_EQ(c.compliance, compliance) << c.platform << " " << c.function;
    }
    IGVStrings* list = nullptr;
    ASSERT_EQ(S_OK, db.Fn()->GetPlatformsByName(Bstr("CloseHandle"), &list));
    int32_t count = 0, platform = 0;
    list->Get_Count(&count);
    // The count is asserted because entry 0 is read next. Each entry pairs the platform's name
    // with its ID as the object.
    ASSERT_EQ(2, count);
    Bstr name;
    list->Get_Strings(0, name.out());
    list->Get_Objects(0, &platform);
    EXPECT_EQ("Windows 95", name.str());
    EXPECT_EQ(2, platform);
    list->Release();
    // MessageBoxA has no links, and the result is still a list, with count 0, which the caller has
    // to release like the first.
    ASSERT_EQ(S_OK, db.Fn()->GetPlatforms(10, &list));
    list->Get_Count(&count);
    EXPECT_EQ(0, count);
    list->Release();
}
