// Table files: the path rule, the exact format both ways, the load and save failures and their
// messages, and what loading and saving leave behind.
#include "TableFixtures.h"

#include <cmath>

namespace {

// The header row a save of this table writes: RecId first, then the fields in the order they were
// added to the table. Tests that compare whole files put it before the expected records.
const char kHeader[] = "RecId;ID;Name;Flag;Amount;Count\r\n";

// Members are built in this order and destroyed in reverse. The database double must exist before
// the table that is given its address, and the table's reference is released before the message
// hook, the database and the folder go.
struct Files {
    TempFolder dir;
    TestDatabase db;
    Messages messages;
    Held<TestTable> t{TestTable::New(&db)};
    // The table already exists when this name is set, so a plain file name lands in the temporary
    // folder only because the database's file name is read at load or save time.
    Files() { db.fileName = dir.path + "sigbase.wdb"; }
    std::string Path(const std::string& name) const { return dir.path + name; }
    // S_OK does not mean the file was accepted: a load that fails on its content or on a missing
    // file returns it too. Tests must look at Loaded and at the messages.
    void Load(const std::string& name = "Tests.dat") { ASSERT_EQ(t.I()->LoadFromFile(Bstr(name)), S_OK); }
    void Save(const std::string& name = "Tests.dat") { ASSERT_EQ(t.I()->SaveToFile(Bstr(name)), S_OK); }
};

TEST(TableFiles, NamesWithoutADriveAreTakenFromTheDatabaseFolder)
{
    // The folder is what stands before the bare file name, with no separator added:
    // "C:sigbase.wdb" gives "C:Types.dat", and a database name without a folder leaves the name as
    // it is. A share name counts as complete, like one with a drive.
    struct Case {
        const char *database, *name, *path;
    } cases[] = {
        {"C:\\db\\sigbase.wdb", "Types.dat", "C:\\db\\Types.dat"},
        {"C:\\db\\sigbase.wdb", "sub\\Types.dat", "C:\\db\\sub\\Types.dat"},
        {"C:\\db\\sigbase.wdb", "D:\\other\\Types.dat", "D:\\other\\Types.dat"},
        {"C:\\db\\sigbase.wdb", "\\\\server\\share\\Types.dat", "\\\\server\\share\\Types.dat"},
        {"C:sigbase.wdb", "Types.dat", "C:Types.dat"},
        {"sigbase.wdb", "Types.dat", "Types.dat"},
    };
    for (auto& c : cases) {
        TestDatabase db;
        db.fileName = c.database;
        Held<TestTable> t(TestTable::New(&db));
        EXPECT_EQ(t->ResolvePath(c.name), c.path) << c.database << " " << c.name;
    }
}

TEST(TableFiles, SaveLoadAndSaveAgainAreByteExact)
{
    Files fx;
    // Record IDs jump from 2 to 5 and must come back so, which rules out renumbering on save. The
    // numbers are spelled as the save spells them, since another spelling of the same value would
    // not survive a byte comparison. Empty pieces stand for Null, and 32767 is the largest value a
    // 16-bit column holds.
    const std::string text = std::string(kHeader)
        + "1;1;GetProcAddress;True;1.5;3\r\n"
          "2;4;;False;-0.0001;-2\r\n"
          "5;7;with space;;1E20;\r\n"
          "6;9;x;True;123456789012345;32767\r\n";
    fx.dir.Write("Source.dat", text);
    fx.Load("Source.dat");
    ASSERT_TRUE(fx.t->Loaded);
    EXPECT_TRUE(fx.t->Saved);
    EXPECT_TRUE(fx.messages.shown.empty());
    fx.t->Table().First();
    EXPECT_EQ(fx.t->GetName(), "GetProcAddress"); // the first record is the current one

    fx.Save();
    EXPECT_EQ(fx.dir.Read("Tests.dat"), text);
    Held<TestTable> again(TestTable::New(&fx.db));
    ASSERT_EQ(again.I()->LoadFromFile(Bstr(fx.Path("Tests.dat"))), S_OK); // a name with a drive: unchanged
    ASSERT_TRUE(again->Loaded);
    ASSERT_EQ(again.I()->SaveToFile(Bstr("Again.dat")), S_OK);
    EXPECT_EQ(fx.dir.Read("Again.dat"), text);
    EXPECT_TRUE(fx.messages.shown.empty());
}

TEST(TableFiles, LinesThatBreakTheFormatFailTheLoadAndKeepTheLinesBefore)
{
    // A failed load does not bring the old row back: with record IDs 2 then 1, the one row left is
    // the line with 2, and a bad first line leaves none. The empty file differs: it counts as
    // loaded, yet the row from before stays, so its count is 1.
    struct Case {
        const char* what;
        std::string text;
        bool loads;
        int rows; // stored afterwards; the table held one row before
    } cases[] = {
        {"falling record ID", "RecId;ID;Name\r\n2;1;a\r\n1;2;b\r\n", false, 1},
        {"first record ID 0", "RecId;ID;Name\r\n0;1;a\r\n", false, 0},
        {"falling auto-increment", "RecId;ID;Name\r\n1;5;a\r\n2;3;b\r\n", false, 1},
        {"bad Boolean", "RecId;ID;Name;Flag\r\n1;1;a;maybe\r\n", false, 0},
        {"bad float", "RecId;ID;Name;Amount\r\n1;1;a;1.5x\r\n", false, 0},
        {"float beyond range", "RecId;ID;Name;Amount\r\n1;1;a;1E999\r\n", false, 0},
        {"integer beyond the column", "RecId;ID;Name;Count\r\n1;1;a;40000\r\n", false, 0},
        {"unknown column in place of the ID", "RecId;Ident;Name\r\n1;1;a\r\n", false, 0},
        {"empty piece in the ID", "RecId;ID;Name\r\n1;;a\r\n", false, 0},
        {"trailing delimiter after the record ID", "RecId;ID;Name\r\n1;\r\n", false, 0},
        {"empty line", "RecId;ID;Name\r\n1;1;a\r\n\r\n", false, 1},
        {"unknown column is skipped", "RecId;ID;Extra;Name\r\n1;1;zz;a\r\n", true, 1},
        {"empty middle piece", "RecId;ID;Name;Flag\r\n1;1;;True\r\n", true, 1},
        {"trailing delimiter", "RecId;ID;Name;Flag\r\n1;1;a;\r\n", true, 1},
        {"lines end at CR or LF", "RecId;ID;Name\n1;1;a\r2;2;b", true, 2},
        {"header only", "RecId;ID;Name\r\n", true, 0},
        {"empty file", "", true, 1},
    };
    for (auto& c : cases) {
        Files fx;
        fx.t->Table().Open();
        AddRow(*fx.t.obj, 1, "before");
        // Cleared so that a true value afterwards can only come from the load.
        fx.t->Saved = false;
        fx.dir.Write("Tests.dat", c.text);
        fx.Load();
        EXPECT_EQ(fx.t->Loaded, c.loads) << c.what;
        EXPECT_EQ(fx.t->Saved, c.loads) << c.what;
        EXPECT_EQ(fx.t->Table().StoredCount(), c.rows) << c.what;
        // Holds for failures too: a line that breaks off halfway must not leave a half-filled
        // record in edit or insert state.
        EXPECT_EQ(fx.t->Table().State(), TDataSetState::Browse) << c.what;
        EXPECT_TRUE(fx.db.checks) << c.what;
        if (c.loads) {
            EXPECT_TRUE(fx.messages.shown.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(fx.messages.shown.size(), 1u) << c.what;
        EXPECT_EQ(fx.messages.shown[0].text,
            "An error occurs while loading the Tests table from " + fx.Path("Tests.dat"));
        EXPECT_EQ(fx.messages.shown[0].caption, "Error");
        EXPECT_EQ(fx.messages.shown[0].flags, UINT(MB_ICONSTOP));
    }

    Files fx; // what the pieces left Null
    fx.dir.Write("Tests.dat", "RecId;ID;Name;Flag\r\n1;1;;True\r\n2;2;b;\r\n");
    fx.Load();
    EXPECT_TRUE(fx.t->Table().StoredValue(0, fx.t->NameField()).IsNull());
    // The empty name before it still takes up its place, so True lands in Flag and not in Name.
    EXPECT_EQ(fx.t->Table().StoredValue(0, fx.t->Flag()), TValue::OfBool(true));
    EXPECT_TRUE(fx.t->Table().StoredValue(1, fx.t->Flag()).IsNull());
}

TEST(TableFiles, LoadingRunsTheRowRulesWithReferenceChecksOff)
{
    for (bool fails : {false, true}) {
        Files fx;
        // The extra line repeats ID 2, so an equal auto-increment value is refused just like a
        // falling one. It fails before the handler logs it, which is why both runs expect the same
        // two log entries.
        fx.dir.Write(
            "Tests.dat", std::string("RecId;ID;Name\r\n1;1;a\r\n2;2;b\r\n") + (fails ? "3;2;c\r\n" : ""));
        fx.Load();
        std::vector<std::string> expected = {"post a checks off", "post b checks off"};
        EXPECT_EQ(fx.t->log, expected);
        EXPECT_TRUE(fx.db.checks);
        EXPECT_EQ(fx.t->Loaded, !fails);
    }
    Files fx; // checks that were off before stay off
    fx.dir.Write("Tests.dat", "RecId;ID;Name\r\n1;1;a\r\n2;3;b\r\n");
    fx.db.checks = false;
    fx.Load();
    EXPECT_FALSE(fx.db.checks); // restored, not switched on
}

TEST(TableFiles, MissingFileAndSilentDatabase)
{
    Files fx;
    fx.Load("Missing.dat");
    ASSERT_EQ(fx.messages.shown.size(), 1u);
    EXPECT_EQ(fx.messages.shown[0].text, "Cannot find file for the Tests table.");
    EXPECT_EQ(fx.messages.shown[0].flags, UINT(MB_ICONSTOP));
    EXPECT_FALSE(fx.t->Loaded);

    fx.db.silent = true;
    fx.Load("Missing.dat");
    fx.dir.Write("Tests.dat", "RecId;ID;Name\r\n1;x;a\r\n");
    fx.Load();
    // A table whose file failed holds none of its rows to change; a good file gives them back.
    fx.dir.Write("Tests.dat", "RecId;ID;Name\r\n");
    fx.Load();
    fx.t->Table().Open();
    fx.t->Table().Append();
    fx.t->NameField().SetValue(TValue::OfStr("a;b"));
    fx.t->Table().Post();
    fx.Save("Out.dat");
    EXPECT_EQ(fx.messages.shown.size(), 1u);
    EXPECT_FALSE(fx.t->Saved);
}

TEST(TableFiles, ReadOnlyTargetIsNotWritten)
{
    Files fx;
    fx.t->Table().Open();
    AddRow(*fx.t.obj, 1, "a");
    fx.dir.Write("Tests.dat", "old");
    // The folder's destructor resets this attribute before deleting, otherwise the file and its
    // folder would be left behind.
    SetFileAttributesA(fx.Path("Tests.dat").c_str(), FILE_ATTRIBUTE_READONLY);
    fx.Save();
    EXPECT_FALSE(fx.t->Saved);
    EXPECT_EQ(fx.dir.Read("Tests.dat"), "old");
    ASSERT_EQ(fx.messages.shown.size(), 1u);
    EXPECT_EQ(fx.messages.shown[0].text,
        "Cannot save the Tests table, \n\rsince the " + fx.Path("Tests.dat") + " file is read-only.");
    EXPECT_EQ(fx.messages.shown[0].caption, "Error");
    EXPECT_EQ(fx.messages.shown[0].flags, UINT(MB_ICONEXCLAMATION));
}

TEST(TableFiles, ValuesTheFormatCannotHoldFailTheSave)
{
    // A line feed alone is enough to fail, because loading ends a line at either CR or LF and
    // would split the name in two.
    for (const char* name : {"a;b", "two\r\nlines", "line\nfeed"}) {
        Files fx;
        fx.t->Table().Open();
        AddRow(*fx.t.obj, 1, "plain");
        // This save succeeds and gives the failing one a good file to spare. The later comparison
        // shows that the old content is neither truncated nor partly replaced.
        fx.Save();
        AddRow(*fx.t.obj, 2, name);
        fx.Save();
        EXPECT_FALSE(fx.t->Saved) << name;
        EXPECT_EQ(fx.dir.Read("Tests.dat"), std::string(kHeader) + "1;1;plain;;;\r\n") << name;
        ASSERT_EQ(fx.messages.shown.size(), 1u) << name;
        EXPECT_EQ(fx.messages.shown[0].text, "An error occured while saving the Tests table");
        EXPECT_EQ(fx.messages.shown[0].flags, UINT(MB_ICONSTOP));
    }
    // Nor has a float without a number a text that loads again.
    const double noNumbers[] = {std::nan(""), HUGE_VAL, -HUGE_VAL};
    for (double amount : noNumbers) {
        Files fx;
        fx.t->Table().Open();
        AddRow(*fx.t.obj, 1, "plain");
        fx.Save();
        // The record already in the file is changed, so its still empty Amount piece proves that
        // the second save wrote nothing.
        fx.t->Table().Edit();
        fx.t->Amount().SetValue(TValue::OfFloat(amount));
        fx.t->Table().Post();
        fx.Save();
        EXPECT_FALSE(fx.t->Saved) << amount;
        EXPECT_EQ(fx.dir.Read("Tests.dat"), std::string(kHeader) + "1;1;plain;;;\r\n") << amount;
        ASSERT_EQ(fx.messages.shown.size(), 1u) << amount;
        EXPECT_EQ(fx.messages.shown[0].text, "An error occured while saving the Tests table");
    }
}

TEST(TableFiles, SavingAFilteredTableWritesEveryRecordAndKeepsFilterAndCursor)
{
    Files fx;
    TestTable& t = *fx.t.obj;
    t.Table().Open();
    AddRow(t, 1, "a", true);
    AddRow(t, 2, "b", false);
    AddRow(t, 3, "c", true);
    t.DoSetFiltered(true);
    t.DoAddFilter("Flag", TValue::OfBool(true), 1, 0);
    // The cursor is put on the last record so that a save which walks the records and fails to
    // return would be noticed.
    t.Table().Last();
    fx.Save();
    EXPECT_TRUE(t.Saved);
    EXPECT_EQ(
        fx.dir.Read("Tests.dat"), std::string(kHeader) + "1;1;a;True;;\r\n2;2;b;False;;\r\n3;3;c;True;;\r\n");
    EXPECT_TRUE(t.Table().Filtered());
    // Must be checked before VisibleNames, which leaves the cursor on the first record.
    EXPECT_EQ(t.GetName(), "c");
    EXPECT_EQ(VisibleNames(t), "a,c");
    EXPECT_FALSE(t.Table().ControlsDisabled());
}

// A pending edit is posted before the save; when its post is refused the save stops there, and the
// table still comes back as it was, display updates included.
TEST(TableFiles, ARefusedPendingPostStopsTheSaveAndRestoresTheTable)
{
    Files fx;
    TestTable& t = *fx.t.obj;
    t.Table().Open();
    AddRow(t, 1, "a", true);
    AddRow(t, 2, "b", false);
    t.DoSetFiltered(true);
    t.DoAddFilter("Flag", TValue::OfBool(true), 1, 0);
    t.Table().Edit();
    // Set only after the rows are added, since AddRow posts as well and would be refused.
    t.refusePost = "Not now.";
    // Called directly because the Save helper insists on S_OK. Unlike a value the format cannot
    // hold, a refused post reaches the caller as an error code with its text in the thread's error
    // information.
    EXPECT_EQ(fx.t.I()->SaveToFile(Bstr("Tests.dat")), E_UNEXPECTED);
    EXPECT_EQ(LastErrorText(), "Not now.");
    // Read returns this marker when the file cannot be opened, so the save stopped before creating
    // it.
    EXPECT_EQ(fx.dir.Read("Tests.dat"), "<missing>");
    EXPECT_FALSE(t.Table().ControlsDisabled());
    EXPECT_TRUE(t.Table().Filtered());
    // The edit stays open with its changes, so the caller can correct or cancel it.
    EXPECT_EQ(t.Table().State(), TDataSetState::Edit);
    // The refusal is lifted and the edit cancelled before VisibleNames moves the cursor.
    t.refusePost.clear();
    t.Table().Cancel();
    EXPECT_EQ(VisibleNames(t), "a");
}

} // namespace
