// The Libraries and Platforms tables: their columns and interfaces, the post rules, the guard against
// deleting a row others refer to, the platform ID cascade and the lookups both ways.
#include "SignatureRows.h"

#include "apidb/WAPILibrariesTable.h"
#include "apidb/WAPIPlatformsTable.h"

namespace {

// These texts are compared whole with what a refused post returns, so rewording a message breaks
// the tests. The duplicate-name messages are written out in the cases, since they quote the name.
const char kDupLibraryID[] = "Duplicated library ID.";
const char kBadLibraryName[] = "Invalid library name.";
const char kDupPlatformID[] = "The PlatformID field cannot contain duplicated values.";
const char kBadPlatformName[] = "Invalid platform name.";

// The first two rows take their IDs from the auto-increment column, so the tests count on
// kernel32.dll being 1 and user32.dll 2. The explicit 7 leaves a gap, which makes 3 an ID that no
// library has.
struct LibrariesDb : SignatureDb {
    LibrariesDb()
    {
        Append(tiLibraries, {{"LibraryName", S("kernel32.dll")}});
        Append(tiLibraries, {{"LibraryName", S("user32.dll")}});
        Append(tiLibraries, {{"LibraryID", I(7)}, {"LibraryName", S("gdi32.dll")}});
    }
};

// No ID is given, so the order of the names decides it: Windows NT is 1, Windows 95 is 2, Windows
// 98 is 3 and Windows 2000 is 4. The cases below use these numbers directly.
struct PlatformsDb : SignatureDb {
    PlatformsDb()
    {
        for (const char* name : {"Windows NT", "Windows 95", "Windows 98", "Windows 2000"})
            Append(tiPlatforms, {{"PlatformName", S(name)}});
    }
};

// A post on a fresh database: a new row, or an edit of the row whose name column holds editName.
struct PostCase {
    const char* what;
    const char* editName; // nullptr: append
    // Columns to set before the post. With none, an edit is posted unchanged and an append has no
    // name.
    Cells cells;
    // The exact text the post must return; an empty string means that it is accepted.
    std::string error;
};

// Runs each case against the rows that Db's constructor stores and compares the text returned by
// the post. Edit takes no row argument, so Go must first put the cursor on the row to change.
template <class Db>
void ExpectPostRules(int32_t index, const char* nameColumn, const std::vector<PostCase>& cases)
{
    for (auto& c : cases) {
        // A new database for each case keeps an accepted row from becoming a duplicate in a later
        // one.
        Db db;
        if (c.editName)
            db.Go(index, nameColumn, S(c.editName));
        EXPECT_EQ(c.error, c.editName ? db.Edit(index, c.cells) : db.Append(index, c.cells)) << c.what;
    }
}

} // namespace

TEST(LibrariesTable, ColumnsNamesAndInterface)
{
    SignatureDb db;
    TMemData& t = db[tiLibraries].Table();
    // Three fields are counted although two are named below: the table's own columns start at
    // index 1, behind field 0.
    ASSERT_EQ(3, t.FieldCount());
    EXPECT_EQ("LibraryID", t.Fields(1).FieldName());
    EXPECT_EQ(ftAutoInc, t.Fields(1).DataType());
    EXPECT_EQ("LibraryName", t.Fields(2).FieldName());
    EXPECT_EQ(64, t.Fields(2).Size());
    EXPECT_EQ("Libraries.dat", db[tiLibraries].FileName);

    IGVWinAPILibrariesTable* libs = nullptr;
    ASSERT_EQ(S_OK, db->Get_LibrariesTable(&libs));
    IUnknown* same = nullptr;
    // A successful QueryInterface hands out a reference of its own, so it is released apart from
    // the one that Get_LibrariesTable gave.
    ASSERT_EQ(S_OK, libs->QueryInterface(IID_IGVWinAPILibrariesTable, reinterpret_cast<void**>(&same)));
    EXPECT_EQ(static_cast<IUnknown*>(libs), same);
    same->Release();

    EXPECT_EQ(S_OK, libs->Set_LibraryName(Bstr("ntdll.dll"))); // on an empty table: a new row
    int32_t id = 0;
    EXPECT_EQ(S_OK, libs->Get_LibraryID(&id));
    EXPECT_EQ(1, id);
    // This changes the current row instead of adding one: the name set before is still there, and
    // the ID column then reads "4", not "1,4".
    EXPECT_EQ(S_OK, libs->Set_LibraryID(4));
    Bstr name;
    EXPECT_EQ(S_OK, libs->Get_LibraryName(name.out()));
    EXPECT_EQ("ntdll.dll", name.str());
    EXPECT_EQ("4", db.Column(tiLibraries, "LibraryID"));

    // A refused setter answers an error with the rule's text; the row stays in edit mode.
    EXPECT_FALSE(SUCCEEDED(libs->Set_LibraryName(Bstr("  "))));
    EXPECT_EQ(kBadLibraryName, LastErrorText());
    EXPECT_EQ(TDataSetState::Edit, t.State());
    libs->Release();
}

TEST(LibrariesTable, PostRules)
{
    // Names are compared with case here, so USER32.DLL is accepted beside user32.dll, although the
    // lookup by name ignores case. An edited row must not count as its own duplicate: user32.dll
    // may be posted unchanged, but moving it from ID 2 to 1 hits kernel32.dll.
    ExpectPostRules<LibrariesDb>(tiLibraries, "LibraryName",
        {
            {"a name another row has", nullptr, {{"LibraryName", S("user32.dll")}},
                "Duplicated library name - 'user32.dll'"},
            {"the same name in other case", nullptr, {{"LibraryName", S("USER32.DLL")}}, ""},
            {"blanks and control characters", nullptr, {{"LibraryName", S(" \t ")}}, kBadLibraryName},
            {"no name", nullptr, {}, kBadLibraryName},
            {"a taken ID", nullptr, {{"LibraryID", I(7)}, {"LibraryName", S("new.dll")}}, kDupLibraryID},
            {"an edit posted unchanged", "user32.dll", {}, ""},
            {"an edit to another row's ID", "user32.dll", {{"LibraryID", I(1)}}, kDupLibraryID},
            {"an edit to another row's name", "user32.dll", {{"LibraryName", S("gdi32.dll")}},
                "Duplicated library name - 'gdi32.dll'"},
            {"an edit to a free ID", "user32.dll", {{"LibraryID", I(9)}}, ""},
        });

    // Blanks that another row holds exactly (a row loaded from a file) are a duplicate first.
    LibrariesDb db;
    TMemData& t = db[tiLibraries].Table();
    // The direct calls store the row without the post rules, which would refuse a blank name. The
    // record list is rebuilt before the table is used again.
    t.AppendDirect(9);
    t.SetDirectValue(t.FieldByName("LibraryName"), S("   "));
    t.RebuildRecordList();
    EXPECT_EQ("Duplicated library name - '   '", db.Append(tiLibraries, {{"LibraryName", S("   ")}}));
}

// A cancelled edit leaves nothing behind that the next new row would be compared with.
TEST(LibrariesTable, CancelledEditDoesNotExemptTheNextRow)
{
    LibrariesDb db;
    TMemData& t = db[tiLibraries].Table();
    // This row holds both values tried below, the name gdi32.dll and the ID 7. If the cancelled
    // edit were still remembered as the row to skip, both appends would get through.
    db.Go(tiLibraries, "LibraryName", S("gdi32.dll"));
    t.Edit();
    t.Cancel();
    EXPECT_EQ(
        "Duplicated library name - 'gdi32.dll'", db.Append(tiLibraries, {{"LibraryName", S("gdi32.dll")}}));
    EXPECT_EQ(kDupLibraryID, db.Append(tiLibraries, {{"LibraryID", I(7)}, {"LibraryName", S("x.dll")}}));
}

TEST(LibrariesTable, DeleteIsRefusedWhileAFunctionUsesTheLibrary)
{
    LibrariesDb db;
    db.Put(tiFunctions, {{"Name", S("CreateFileA")}, {"LibraryID", I(7)}});
    db.Go(tiLibraries, "LibraryID", I(7));
    EXPECT_EQ("Cannot delete a library.\n\rIt is referred to by records in the Functions table.",
        db.Delete(tiLibraries));
    db.Go(tiLibraries, "LibraryID", I(1));
    EXPECT_EQ("", db.Delete(tiLibraries)); // no function uses it
    // With the checks off, the delete refused above goes through although CreateFileA still holds
    // library 7.
    db->CheckReferences = false;
    db.Go(tiLibraries, "LibraryID", I(7));
    EXPECT_EQ("", db.Delete(tiLibraries));
    // Rows 1 and 7 are gone and user32.dll is left, so each accepted delete took just the row
    // under the cursor.
    EXPECT_EQ("2", db.Column(tiLibraries, "LibraryID"));
}

TEST(LibrariesTable, LookupsByIDAndByName)
{
    LibrariesDb db;
    TGVWinAPILibrariesTable& libs = *db->Libraries;
    TMemData& t = libs.Table();
    // A second row with ID 7, as a file may hold it: the first stored one answers.
    t.AppendDirect(7);
    t.SetDirectValue(libs.LibraryIDField(), I(7));
    t.SetDirectValue(libs.LibraryNameField(), S("second.dll"));
    t.RebuildRecordList();
    // The filter shows kernel32.dll alone, so finding gdi32.dll under ID 7 proves that the lookup
    // by ID also reads hidden rows.
    libs.DoAddFilter("LibraryName", S("kernel32.dll"), uint8_t(FilterOperation::Equal), 0);
    libs.DoSetFiltered(true);
    struct {
        int32_t id;
        const char* name;
    } byID[] = {{0, ""}, {-5, ""}, {1, "kernel32.dll"}, {7, "gdi32.dll"}, {3, ""}};
    for (auto& c : byID)
        EXPECT_EQ(c.name, libs.DoGetLibraryNameByID(c.id)) << c.id; // filter and cursor not used
    libs.DoSetFiltered(false);

    // The cursor starts on second.dll, behind all the rows to be found, so a search that only ran
    // forward from the cursor would miss them.
    t.Last();
    struct {
        const char* name;
        int32_t id;
    } byName[] = {{"USER", 2}, {"kernel32.dll", 1}, {"Gdi", 7}, {"shell", -1}, {"user32.dllx", -1}};
    // The name given may be the start of a stored name, in any case: "USER" finds user32.dll. The
    // reverse does not hold, so "user32.dllx" gives -1. A miss still returns S_OK, which means
    // callers must look at the ID.
    for (auto& c : byName) {
        int32_t id = 0;
        ASSERT_EQ(S_OK, libs.GetLibraryIDByName(Bstr(c.name), &id));
        EXPECT_EQ(c.id, id) << c.name;
        if (c.id > 0) {
            EXPECT_EQ(c.id, libs.LibraryIDField().AsInteger()) << "cursor on the row found";
        }
    }
    Bstr name;
    ASSERT_EQ(S_OK, libs.GetLibraryNameByID(2, name.out()));
    EXPECT_EQ("user32.dll", name.str());
    EXPECT_TRUE(libs.LibraryIDExists(7));
    EXPECT_FALSE(libs.LibraryIDExists(3));
}

TEST(PlatformsTable, ColumnsAndPostRules)
{
    PlatformsDb db;
    TMemData& t = db[tiPlatforms].Table();
    ASSERT_EQ(3, t.FieldCount());
    EXPECT_EQ("PlatformID", t.Fields(1).FieldName());
    EXPECT_EQ(ftAutoInc, t.Fields(1).DataType());
    EXPECT_EQ("PlatformName", t.Fields(2).FieldName());
    EXPECT_EQ(40, t.Fields(2).Size());
    EXPECT_EQ("Platforms.dat", db[tiPlatforms].FileName);

    // Each case builds its own database, so the one above keeps its four platforms for the check
    // that follows. Windows 95 has ID 2; moving it to 4 collides with Windows 2000, and a new row
    // with ID 1 collides with Windows NT.
    ExpectPostRules<PlatformsDb>(tiPlatforms, "PlatformName",
        {
            {"a rename to another row's name", "Windows 95", {{"PlatformName", S("Windows 98")}},
                "Duplicated platform name - 'Windows 98'"},
            {"a rename to blanks", "Windows 95", {{"PlatformName", S("  ")}}, kBadPlatformName},
            {"an edit posted unchanged", "Windows 95", {}, ""},
            {"an ID another platform has", "Windows 95", {{"PlatformID", I(4)}}, kDupPlatformID},
            {"a new platform", nullptr, {{"PlatformName", S("Windows XP")}}, ""},
            {"a new platform with a taken ID", nullptr,
                {{"PlatformID", I(1)}, {"PlatformName", S("Windows XP")}}, kDupPlatformID},
            {"a new platform without a name", nullptr, {}, kBadPlatformName},
        });

    // Blanks are refused before the duplicate rule looks, even when another row holds the same blanks.
    t.AppendDirect(9);
    t.SetDirectValue(t.FieldByName("PlatformName"), S(" "));
    t.RebuildRecordList();
    // The two tables apply their rules in opposite order: in the Libraries table the same
    // situation is reported as a duplicate name.
    EXPECT_EQ(kBadPlatformName, db.Append(tiPlatforms, {{"PlatformName", S(" ")}}));
}

TEST(PlatformsTable, ChangedIDIsCarriedToTheReferringTables)
{
    // The tables that follow a changed platform ID. StructurePVPL also has a PlatformID column but
    // is left out, because its value must stay as it is.
    const int32_t referring[]
        = {tiFunctionPlatformLinks, tiFunctionPVPL, tiFunctionParamsIgnoreList, tiStructureParamsIgnoreList};
    for (bool checks : {true, false}) {
        PlatformsDb db;
        for (int32_t index : referring) {
            // The ID to be changed stands in the first and the last row, one visible and one
            // hidden by the filter below. The 2 between them must not change.
            for (int32_t platform : {3, 2, 3})
                db.Put(index, {{"PlatformID", I(platform)}});
            // A filter that hides the last row, and the cursor on the first.
            db[index].DoAddFilter("RecId", I(3), uint8_t(FilterOperation::Less), 0);
            db[index].DoSetFiltered(true);
            db[index].Table().First();
        }
        db.Put(tiStructurePVPL, {{"PlatformID", I(3)}});
        db->CheckReferences = checks;
        db.Go(tiPlatforms, "PlatformID", I(3));
        ASSERT_EQ("", db.Edit(tiPlatforms, {{"PlatformID", I(7)}}));
        EXPECT_EQ("1,2,7,4", db.Column(tiPlatforms, "PlatformID"));
        // With the checks on, 3,2,3 becomes 7,2,7; with them off, the platform's ID changes alone
        // and the references keep the old value.
        for (int32_t index : referring) {
            // Hidden rows follow too: none may keep an ID that no platform has any more.
            EXPECT_EQ(checks ? "7,2,7" : "3,2,3", db.Column(index, "PlatformID")) << db[index].TableName;
            // The cascade reaches the hidden third row, yet must leave the filter on, the cursor
            // on row 1 and two rows in view.
            EXPECT_TRUE(db[index].Table().Filtered());
            EXPECT_EQ(1, db[index].Table().RecNo());
            EXPECT_EQ(2, db[index].Table().RecordCount());
        }
        EXPECT_EQ("3", db.Column(tiStructurePVPL, "PlatformID"));
        // The flag must come out of the post as it went in, whichever way it was set.
        EXPECT_EQ(checks, db->CheckReferences);
    }

    // A refused ID cascades nothing; a new platform with its own ID re-points nothing.
    PlatformsDb db;
    db.Put(tiFunctionPlatformLinks, {{"PlatformID", I(4)}});
    // A reference of 0 would be the one caught if a new row's ID were taken for a change from 0 to
    // 12.
    db.Put(tiFunctionPlatformLinks, {{"PlatformID", I(0)}});
    db.Go(tiPlatforms, "PlatformID", I(3));
    EXPECT_EQ(kDupPlatformID, db.Edit(tiPlatforms, {{"PlatformID", I(4)}}));
    EXPECT_EQ("", db.Append(tiPlatforms, {{"PlatformID", I(12)}, {"PlatformName", S("Windows XP")}}));
    EXPECT_EQ("4,0", db.Column(tiFunctionPlatformLinks, "PlatformID"));
}

TEST(PlatformsTable, DeleteIsRefusedWhileAReferringTableUsesThePlatform)
{
    PlatformsDb db;
    db.Put(tiFunctionParamsIgnoreList, {{"PlatformID", I(2)}});
    // Platform 2 is used in two tables. The message names FunctionPVPL although the ignore list
    // got its row first, so the guard's own order of tables decides which one is reported.
    db.Put(tiFunctionPVPL, {{"PlatformID", I(2)}});
    db.Put(tiStructurePVPL, {{"PlatformID", I(3)}});
    db.Put(tiStructureParamsIgnoreList, {{"PlatformID", I(4)}});
    db.Go(tiPlatforms, "PlatformID", I(2));
    EXPECT_EQ("Cannot delete a platform.\n\rIt is referred to by records in the FunctionPVPL table.",
        db.Delete(tiPlatforms));
    db.Go(tiPlatforms, "PlatformID", I(4));
    EXPECT_EQ("Cannot delete a platform.\n\rIt is referred to by records in the StructureParamsIgnoreList "
              "table.",
        db.Delete(tiPlatforms));
    db.Go(tiPlatforms, "PlatformID", I(3));
    EXPECT_EQ("", db.Delete(tiPlatforms)); // StructurePVPL does not guard its platforms
    db->CheckReferences = false;
    db.Go(tiPlatforms, "PlatformID", I(2));
    EXPECT_EQ("", db.Delete(tiPlatforms));
    // Platform 3 went with the checks on, platform 2 only after they were turned off, and 4 is
    // still there because its delete was refused.
    EXPECT_EQ("1,4", db.Column(tiPlatforms, "PlatformID"));
}

TEST(PlatformsTable, LookupsByIDAndByName)
{
    PlatformsDb db;
    IGVWinAPIPlatformsTable* platforms = nullptr;
    ASSERT_EQ(S_OK, db->Get_PlatformsTable(&platforms));
    // "windows 9" fits both Windows 95 and Windows 98, and the first stored one answers with 2. As
    // with libraries, a name without a match gives S_OK and -1.
    struct {
        const char* name;
        int32_t id;
    } byName[] = {{"windows 9", 2}, {"WINDOWS 2", 4}, {"Windows NT", 1}, {"Windows XP", -1}};
    for (auto& c : byName) {
        int32_t id = 0;
        ASSERT_EQ(S_OK, platforms->GetPlatformIDByName(Bstr(c.name), &id));
        EXPECT_EQ(c.id, id) << c.name;
    }
    Bstr name;
    ASSERT_EQ(S_OK, platforms->GetPlatformNameByID(3, name.out()));
    EXPECT_EQ("Windows 98", name.str());
    int32_t current = 0;
    ASSERT_EQ(S_OK, platforms->Get_PlatformID(&current));
    EXPECT_EQ(3, current); // the cursor stays on the row found
    // An unknown ID is no error: the call succeeds with an empty name.
    ASSERT_EQ(S_OK, platforms->GetPlatformNameByID(9, name.out()));
    EXPECT_EQ("", name.str());
    ASSERT_EQ(S_OK, platforms->Set_PlatformName(Bstr("Windows Me")));
    ASSERT_EQ(S_OK, platforms->Get_PlatformName(name.out()));
    EXPECT_EQ("Windows Me", name.str());
    platforms->Release();
}
