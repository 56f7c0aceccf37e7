// The database's lookups across its tables: parameter counts, structure sizes, whether a name belongs
// to a library, and the function-platform links it writes, deletes and reads for hook extensions.
#include "SignatureRows.h"

#include "apidb/WAPIFunctionsTable.h"
#include "apidb/WAPIParam.h"
#include "apidb/WAPIParamsTables.h"

namespace {

// kernel32.dll (1), user32.dll (2); CloseHandle (1) in kernel32.dll, MessageBoxA (2) in user32.dll;
// Windows NT (1) and Windows 95 (2); the structure RECT (5) and the constant MAX_PATH.
struct LookupsDb : SignatureDb {
    // The order of these rows matters. The libraries and platforms are put without an ID, yet the
    // functions refer to the libraries as 1 and 2 and the tests read the platforms back as 1 and
    // 2. Another library put before kernel32.dll would shift those references. RECT alone is given
    // its ID.
    LookupsDb()
    {
        Put(tiLibraries, {{"LibraryName", S("kernel32.dll")}});
        Put(tiLibraries, {{"LibraryName", S("user32.dll")}});
        Put(tiFunctions, {{"Name", S("CloseHandle")}, {"LibraryID", I(1)}});
        Put(tiFunctions, {{"Name", S("MessageBoxA")}, {"LibraryID", I(2)}});
        Put(tiPlatforms, {{"PlatformName", S("Windows NT")}});
        Put(tiPlatforms, {{"PlatformName", S("Windows 95")}});
        Put(tiStructures, {{"ID", I(5)}, {"Name", S("RECT")}, {"SizeParam", I(16)}});
        Put(tiConstants, {{"Name", S("MAX_PATH")}});
    }
    // Both names are looked up by the database and may be unknown; the call then still returns
    // S_OK, and only the flag tells that nothing was linked. The flag starts at 1, which is
    // neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a call that left it untouched would not
    // count as a success.
    bool Link(const char* function, const char* platform, BYTE compliance, const char* notes)
    {
        VARIANT_BOOL done = 1;
        EXPECT_EQ(S_OK,
            db->SetFunctionPlatformLink(Bstr(function), Bstr(platform), compliance, Bstr(notes), &done));
        return done == VARIANT_TRUE;
    }
    // False covers two cases alike: a name that is unknown, and two known names with no link row
    // between them.
    bool Unlink(const char* function, const char* platform)
    {
        VARIANT_BOOL done = 1;
        EXPECT_EQ(S_OK, db->DeleteFunctionPlatformLink(Bstr(function), Bstr(platform), &done));
        return done == VARIANT_TRUE;
    }
    // Takes the platform first, the reverse of Link. The answer is the stored compliance, 6 when
    // both names are known but have no link, or 5 for an unknown platform.
    BYTE Compliance(const char* platform, const char* function)
    {
        BYTE value = 0;
        EXPECT_EQ(S_OK, db->GetFunctionCompliance(Bstr(platform), Bstr(function), &value));
        return value;
    }
};

} // namespace

// Three calls on two pairs must leave two rows. The third call finds the row of the first and
// overwrites it, so the platforms stay "2,1" while the compliance column goes from "1,0" to "3,0"
// and the notes change with it.
TEST(DatabaseLookups, FunctionPlatformLinksAreWrittenOncePerPair)
{
    LookupsDb db;
    TGVCustomWinAPITable& links = db[tiFunctionPlatformLinks];
    // No link here has compliance 9. A search that respected the filter would miss the existing
    // Windows 95 row, and the third call would add a second one.
    links.DoAddFilter("Compliance", I(9), uint8_t(FilterOperation::Equal), 0); // hides every link
    links.DoSetFiltered(true);

    EXPECT_TRUE(db.Link("CloseHandle", "Windows 95", 1, "obsolete there"));
    EXPECT_TRUE(db.Link("CloseHandle", "Windows NT", 0, ""));
    EXPECT_TRUE(db.Link("CloseHandle", "Windows 95", 3, "special"));
    EXPECT_EQ("2,1", db.Column(tiFunctionPlatformLinks, "PlatformID"));
    EXPECT_EQ("1,1", db.Column(tiFunctionPlatformLinks, "IdentifireID"));
    EXPECT_EQ("3,0", db.Column(tiFunctionPlatformLinks, "Compliance"));
    EXPECT_EQ("special,", db.Column(tiFunctionPlatformLinks, "Notes"));
    // The filter has to be back on after the writes, and the table must not be left in an insert
    // or edit state.
    EXPECT_TRUE(links.Table().Filtered());
    EXPECT_EQ(TDataSetState::Browse, links.Table().State());

    // The last pair differs from a stored name by case alone, so names are matched
    // case-sensitively.
    struct {
        const char* function;
        const char* platform;
    } unknown[] = {{"Beep", "Windows NT"}, {"CloseHandle", "Windows XP"}, {"closehandle", "Windows NT"}};
    for (auto& c : unknown) {
        EXPECT_FALSE(db.Link(c.function, c.platform, 0, "")) << c.function << " on " << c.platform;
        EXPECT_FALSE(db.Unlink(c.function, c.platform)) << c.function << " on " << c.platform;
    }
    EXPECT_EQ("2,1", db.Column(tiFunctionPlatformLinks, "PlatformID"));

    EXPECT_EQ(3, db.Compliance("Windows 95", "CloseHandle"));
    EXPECT_EQ(6, db.Compliance("Windows 95", "MessageBoxA"));
    EXPECT_EQ(5, db.Compliance("Windows XP", "CloseHandle"));
    // The list counts both links although the filter still hides them. The caller owns the
    // returned reference and has to release it.
    IGVStrings* platforms = nullptr;
    ASSERT_EQ(S_OK, db->GetFunctionPlatformsByName(Bstr("CloseHandle"), &platforms));
    int32_t count = 0;
    platforms->Get_Count(&count);
    EXPECT_EQ(2, count);
    platforms->Release();

    EXPECT_FALSE(db.Unlink("MessageBoxA", "Windows 95")); // no link row
    EXPECT_TRUE(db.Unlink("CloseHandle", "Windows 95"));
    EXPECT_EQ("1", db.Column(tiFunctionPlatformLinks, "PlatformID"));
    // With its row deleted, the pair that answered 3 above falls back to 6, the answer for known
    // names without a link.
    EXPECT_EQ(6, db.Compliance("Windows 95", "CloseHandle"));
}

// Every name passed here exists, so the nil pointer is the only reason to fail. The last check
// shows that the refused SetFunctionPlatformLink left no row behind.
TEST(DatabaseLookups, NilOutParametersFailTheCall)
{
    LookupsDb db;
    EXPECT_EQ(E_UNEXPECTED,
        db->SetFunctionPlatformLink(Bstr("CloseHandle"), Bstr("Windows NT"), 0, Bstr(""), nullptr));
    EXPECT_EQ(E_UNEXPECTED, db->DeleteFunctionPlatformLink(Bstr("CloseHandle"), Bstr("Windows NT"), nullptr));
    EXPECT_EQ(E_UNEXPECTED, db->IsNameInLibrary(Bstr("kernel32.dll"), Bstr("CloseHandle"), nullptr));
    EXPECT_EQ(E_UNEXPECTED, db->GetFunctionCompliance(Bstr("Windows NT"), Bstr("CloseHandle"), nullptr));
    EXPECT_EQ("", db.Column(tiFunctionPlatformLinks, "PlatformID"));
}

// Beep is stored twice, first for library 2 and then for library 1. A lookup that stopped at the
// first row of that name would deny that it is in kernel32.dll.
TEST(DatabaseLookups, NamesInLibraries)
{
    LookupsDb db;
    db.Put(tiFunctions, {{"Name", S("Beep")}, {"LibraryID", I(2)}});
    db.Put(tiFunctions, {{"Name", S("Beep")}, {"LibraryID", I(1)}});
    // Puts the cursor on record 2, so that the check after the loop notices a lookup that leaves
    // it elsewhere.
    db[tiLibraries].Table().Last();
    struct Case {
        const char* library;
        const char* name;
        bool in;
    } cases[] = {
        {"kernel32.dll", "CloseHandle", true},
        {"user32.dll", "MessageBoxA", true},
        {"user32.dll", "CloseHandle", false},
        {"kernel32.dll", "Beep", true}, // stored after the user32.dll one
        {"kernel32.dll", "Sleep", false}, // in no table
        {"shell32.dll", "CloseHandle", false}, // no such library
        {"kernel32.dll", "RECT", false}, // structures and constants belong to no library
        {"kernel32.dll", "MAX_PATH", false},
    };
    for (auto& c : cases) {
        VARIANT_BOOL in = 1;
        ASSERT_EQ(S_OK, db->IsNameInLibrary(Bstr(c.library), Bstr(c.name), &in));
        EXPECT_EQ(c.in ? VARIANT_TRUE : VARIANT_FALSE, in) << c.name << " in " << c.library;
    }
    EXPECT_EQ(2, db[tiLibraries].Table().RecNo()); // the Libraries cursor is put back
}

// Function 1 has positions 0 to 2 and function 2 has positions 1 and 2. Counting rows gives 3 and
// 2, whereas taking the last position plus one would give 3 for both.
TEST(DatabaseLookups, ParameterCountsAndStructureSizes)
{
    LookupsDb db;
    for (auto [owner, pos] : {std::pair{1, 0}, {1, 1}, {1, 2}, {2, 1}, {2, 2}})
        db.Put(tiFunctionParams, {{"IdentifireID", I(owner)}, {"ParamPos", I(pos)}});
    // A stored size of -1 must come back as it is, distinct from -2, which is the answer for a
    // structure ID that does not exist.
    db.Put(tiStructures, {{"ID", I(6)}, {"Name", S("POINT")}, {"SizeParam", I(-1)}});
    TGVCustomWinAPITable& structures = db[tiStructures];
    structures.DoAddFilter("ID", I(5), uint8_t(FilterOperation::NotEqual), 0);
    structures.DoSetFiltered(true);
    // The empty name stands for no index, so each lookup runs once without an index and once with
    // one, and both ways must agree.
    for (const char* index : {"", "IdentifireID;ParamPos"}) {
        db[tiFunctionParams].DoBuildIndex(index);
        EXPECT_EQ(3, db->GetParamCount(1, db->FunctionParams)) << index;
        EXPECT_EQ(2, db->GetParamCount(2, db->FunctionParams)) << index; // positions from 1
        EXPECT_EQ(0, db->GetParamCount(3, db->FunctionParams)) << index;
    }
    for (const char* index : {"", "ID"}) {
        structures.DoBuildIndex(index);
        EXPECT_EQ(16, db->GetStructureSizeParam(5)) << index; // hidden by the filter
        EXPECT_EQ(-1, db->GetStructureSizeParam(6)) << index;
        EXPECT_EQ(-2, db->GetStructureSizeParam(7)) << index;
        EXPECT_TRUE(structures.Table().Filtered());
    }
}

// Reads parameters first from the database by owner and position, then through the Functions
// table, where the current function row supplies the owner. Later steps depend on the rows and on
// the filter left by earlier ones.
TEST(DatabaseLookups, ParameterObjectsByOwnerAndPosition)
{
    LookupsDb db;
    db.Put(tiTypes,
        {{"TypeID", I(4)}, {"TypeNamePascal", S("Integer")}, {"TypeNameC", S("int")},
            {"TypeNameBasic", S("Long")}, {"TypeKind", I(1)}, {"TypeSize", I(4)}});
    for (auto [pos, name] : {std::pair{0, "hObject"}, {1, "dwFlags"}, {2, "lpName"}})
        db.Put(tiFunctionParams,
            {{"IdentifireID", I(1)}, {"ParamPos", I(pos)}, {"ParamName", S(name)}, {"ParamTypeID", I(3)},
                {"ParamType", I(4)}});
    TGVCustomWinAPITable& params = db[tiFunctionParams];
    params.DoAddFilter("ParamName", S("dwFlags"), uint8_t(FilterOperation::NotEqual), 0);
    params.DoSetFiltered(true);
    // The last visible row is lpName. Fetching dwFlags has to move off it, past the filter, and
    // come back.
    params.Table().Last();
    for (const char* index : {"", "IdentifireID;ParamPos"}) {
        params.DoBuildIndex(index);
        ComRef<TGVParam> param = db->GetParam(1, db->FunctionParams, 1); // hidden by the filter
        ASSERT_TRUE(param) << index;
        EXPECT_EQ("dwFlags", param->ParamName);
        EXPECT_EQ(1, param->ParamPos);
        // Owner 1 has no position 3 and owner 2 has no rows yet; both give an empty reference and
        // not an error.
        EXPECT_FALSE(db->GetParam(1, db->FunctionParams, 3)) << index;
        EXPECT_FALSE(db->GetParam(2, db->FunctionParams, 0)) << index;
        EXPECT_TRUE(params.Table().Filtered());
        EXPECT_EQ("lpName", params.Table().FieldByName("ParamName").AsString()) << "cursor kept";
    }

    // The Functions table hands them out for its current row.
    IGVWinAPIFunctionsTable& functions = *db->Functions;
    // CloseHandle is function 1, the owner of the three rows. The count below is 3 even though the
    // filter hides one of them.
    db.Go(tiFunctions, "Name", S("CloseHandle"));
    int32_t count = 0;
    ASSERT_EQ(S_OK, functions.Get_ParamCount(&count));
    EXPECT_EQ(3, count);
    IGVParam* param = nullptr;
    ASSERT_EQ(S_OK, functions.Get_Params(2, &param));
    ASSERT_NE(nullptr, param);
    Bstr name;
    EXPECT_EQ(S_OK, param->Get_ParamName(name.out()));
    EXPECT_EQ("lpName", name.str());
    param->Release();
    // The variable still holds the pointer just released, so the nil check also proves that the
    // call overwrites it for a position out of range.
    ASSERT_EQ(S_OK, functions.Get_Params(5, &param));
    EXPECT_EQ(nullptr, param);

    // A new parameter row is posted with only its owner; reference checks are on afterwards and the
    // parameters keep their filter.
    db->CheckReferences = false;
    // MessageBoxA is function 2, which becomes the owner of the added row and the final 2 in the
    // owner column below.
    db.Go(tiFunctions, "Name", S("MessageBoxA"));
    // The new row has no type yet: its parameter object comes back all the same.
    ASSERT_EQ(S_OK, functions.AddParam(&param));
    ASSERT_NE(nullptr, param);
    EXPECT_EQ(S_OK, param->Get_ParamName(name.out()));
    EXPECT_EQ("", name.str());
    param->Release();
    EXPECT_EQ("1,1,1,2", db.Column(tiFunctionParams, "IdentifireID"));
    EXPECT_TRUE(db->CheckReferences);
    EXPECT_TRUE(params.Table().Filtered());
    EXPECT_EQ(TDataSetState::Browse, params.Table().State());

    params.DoSetFiltered(false);
    // The argument is not a parameter position: position 2 is lpName, which stays, while dwFlags,
    // the second row of the table, goes. The current function is still MessageBoxA, so the deleted
    // row need not belong to it.
    ASSERT_EQ(S_OK, functions.DeleteParam(2));
    EXPECT_EQ("hObject,lpName,-", db.Column(tiFunctionParams, "ParamName"));
    // A number that matches no row deletes nothing and still returns S_OK.
    ASSERT_EQ(S_OK, functions.DeleteParam(99));
    EXPECT_EQ("hObject,lpName,-", db.Column(tiFunctionParams, "ParamName"));
}
