// The database file: what makes it valid, loading it with and without the table files, opening,
// closing and saving, and the messages of each failure.
#include "DatabaseFixture.h"
#include "DatabaseFiles.h"
#include "SampleDatabase.h"

#include <string>
#include <vector>

namespace {

// A folder with a database file and, unless told otherwise, one header-only file per table.
struct DatabaseFolder {
    // Members are destroyed in reverse order, so the database is released while the folder and the
    // message capture still exist.
    TempFolder dir;
    Messages messages;
    ComRef<TGVWinAPIDatabase> db;
    // Writes no files itself; each test puts into the folder what it needs.
    explicit DatabaseFolder(bool silent = false)
        : db(MakeDatabase(silent))
    {
    }
    std::string File() const { return dir.path + "sigbase.wdb"; }
    void WriteDatabase(const std::string& text) const { dir.Write("sigbase.wdb", text); }
    // A failed load still returns S_OK and is reported through the flag alone. The flag starts as
    // 1, a value that is neither outcome, since VARIANT_TRUE is -1.
    bool LoadFromFile()
    {
        VARIANT_BOOL loaded = 1;
        EXPECT_EQ(S_OK, db->LoadFromFile(Bstr(File()), &loaded));
        return loaded == VARIANT_TRUE;
    }
    // The deferral has to be set before Open, which acts on it. Open returns S_OK even when the
    // file is missing or a table fails, so callers must ask Get_Loaded for the outcome.
    void Open(bool defer)
    {
        ASSERT_EQ(S_OK, db->Set_DeferTableLoading(defer ? VARIANT_TRUE : VARIANT_FALSE));
        ASSERT_EQ(S_OK, db->Set_FileName(Bstr(File())));
        ASSERT_EQ(S_OK, db->Open());
    }
    std::vector<std::string> TableFileNames() const
    {
        std::vector<std::string> names;
        for (TGVCustomWinAPITable* table : db->Tables)
            names.push_back(table->FileName);
        return names;
    }
    // Joins the texts in the order shown, so one comparison checks the number of messages, their
    // wording and their order.
    std::string MessageTexts() const
    {
        std::string out;
        for (const auto& m : messages.shown)
            out += (out.empty() ? "" : " | ") + m.text;
        return out;
    }
    bool Saved()
    {
        VARIANT_BOOL saved = 0;
        EXPECT_EQ(S_OK, db->Get_Saved(&saved));
        return saved == VARIANT_TRUE;
    }
};

} // namespace

TEST(DatabaseFile, SaveWritesTheFileThatLoadAndOpenReadBack)
{
    DatabaseFolder fx;
    // The folder must exist before Types.dat can be written into it.
    CreateDirectoryA((fx.dir.path + "sub").c_str(), nullptr);
    std::vector<std::string> names = DefaultFileNames();
    names[3] = "sub\\Types.dat"; // a folder below the database's
    names[7] = fx.dir.path + "Elsewhere.dat"; // a name with a drive is used as it is
    // Table 7 has a full path, but the folder's Write takes names relative to itself, so its file
    // is written under the short name and ends up at the same place.
    for (size_t i = 0; i < names.size(); ++i) {
        fx.db->Tables[i]->FileName = names[i];
        fx.dir.Write(i == 7 ? "Elsewhere.dat" : names[i], "RecId\r\n");
    }
    ASSERT_EQ(S_OK, fx.db->Set_FileName(Bstr(fx.File())));
    ASSERT_EQ(S_OK, fx.db->Set_IDEType(1));
    EXPECT_FALSE(fx.Saved());
    ASSERT_EQ(S_OK, fx.db->Save());
    EXPECT_TRUE(fx.Saved());
    // The names are stored as they were given: the relative one stays relative and the one with a
    // drive keeps it.
    EXPECT_EQ(DatabaseFileText(names, "1"), fx.dir.Read("sigbase.wdb"));
    EXPECT_EQ("RecId\r\n", fx.dir.Read("StringValues.dat")); // saved tables are not written again

    // Both ways of reading start from a fresh database, so nothing can be left over from the one
    // that saved.
    for (bool viaOpen : {false, true}) {
        auto again = MakeDatabase(false);
        // The file holds 1, so starting from 0 shows that the style read back below came from the
        // file.
        ASSERT_EQ(S_OK, again->Set_IDEType(0)); // PropertiesSaved False: loading keeps it so
        VARIANT_BOOL flag = 0;
        if (viaOpen) {
            ASSERT_EQ(S_OK, again->Set_FileName(Bstr(fx.File())));
            ASSERT_EQ(S_OK, again->Open());
        } else {
            ASSERT_EQ(S_OK, again->LoadFromFile(Bstr(fx.File()), &flag));
            EXPECT_EQ(VARIANT_TRUE, flag);
        }
        for (size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(names[i], again->Tables[i]->FileName);
            EXPECT_TRUE(again->Tables[i]->Loaded) << i;
        }
        BYTE ide = 0;
        EXPECT_EQ(S_OK, again->Get_IDEType(&ide));
        EXPECT_EQ(1, ide);
        EXPECT_STREQ("TypeNameC", TypeNameField());
        EXPECT_EQ(S_OK, again->Get_PropertiesSaved(&flag));
        EXPECT_EQ(VARIANT_FALSE, flag);
        EXPECT_EQ(S_OK, again->Get_Loaded(&flag));
        EXPECT_EQ(viaOpen ? VARIANT_TRUE : VARIANT_FALSE, flag); // LoadFromFile alone does not open
    }
    EXPECT_EQ("", fx.MessageTexts());
}

TEST(DatabaseFile, InvalidDatabaseFilesLoadNothing)
{
    const std::string valid = DatabaseFileText(DefaultFileNames(), "1");
    std::vector<std::string> emptyTypes = DefaultFileNames();
    emptyTypes[3] = "";
    // The expected names show the order of the checks. A valid file has 20 keys, 19 table names
    // and IDEType. With 19 or 21 keys no name is taken over. With 20 keys the names are read
    // first, so a bad or absent IDEType is found only after the tables have the file's names.
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> names; // the tables' file names afterwards
    } cases[] = {
        {"no IDEType", valid.substr(0, valid.find("IDEType")), std::vector<std::string>(19, "old.dat")},
        {"another key for IDEType", valid.substr(0, valid.find("IDEType")) + "Extra=1\r\n",
            DefaultFileNames()},
        {"IDEType -1", DatabaseFileText(DefaultFileNames(), "-1"), DefaultFileNames()},
        {"IDEType no number", DatabaseFileText(DefaultFileNames(), "1x"), DefaultFileNames()},
        {"an extra key", valid + "Extra=1\r\n", std::vector<std::string>(19, "old.dat")},
        {"no section", "[Other]\r\nIDEType=1\r\n", std::vector<std::string>(19, "old.dat")},
        // The tables before it take the file's names, the later ones keep theirs.
        {"an empty table value", DatabaseFileText(emptyTypes, "1"),
            {"StringValues.dat", "Libraries.dat", "Platforms.dat", "", "old.dat", "old.dat", "old.dat",
                "old.dat", "old.dat", "old.dat", "old.dat", "old.dat", "old.dat", "old.dat", "old.dat",
                "old.dat", "old.dat", "old.dat", "old.dat"}},
    };
    for (const Case& c : cases) {
        DatabaseFolder fx;
        // A marker that differs from the names in the file, so that each table shows whether
        // loading reached it.
        for (TGVCustomWinAPITable* table : fx.db->Tables)
            table->FileName = "old.dat";
        fx.WriteDatabase(c.text);
        // With the table files present, a table that is not loaded can be put down to the database
        // file.
        WriteEmptyTableFiles(fx.dir);
        EXPECT_FALSE(fx.LoadFromFile()) << c.what;
        EXPECT_EQ("Incorrect file format or file is invalid.\n\rDatabase is not loaded.", fx.MessageTexts())
            << c.what;
        ASSERT_EQ(1u, fx.messages.shown.size());
        EXPECT_EQ(UINT(MB_ICONSTOP), fx.messages.shown[0].flags);
        BYTE ide = 0;
        // The style stays 2 even where the file holds a valid 1, as in the case with the extra
        // key.
        EXPECT_EQ(S_OK, fx.db->Get_IDEType(&ide));
        EXPECT_EQ(2, ide) << c.what;
        // The returned string belongs to the caller and is freed below. The database keeps the
        // name of the file although loading it failed.
        BSTR name = nullptr;
        EXPECT_EQ(S_OK, fx.db->Get_FileName(&name));
        EXPECT_EQ(fx.File(), FromBSTR(name)) << c.what;
        SysFreeString(name);
        EXPECT_EQ(c.names, fx.TableFileNames()) << c.what;
        for (TGVCustomWinAPITable* table : fx.db->Tables)
            EXPECT_FALSE(table->Loaded) << c.what << " " << table->TableName;
    }
}

TEST(DatabaseFile, MissingDatabaseFile)
{
    {
        DatabaseFolder fx;
        EXPECT_FALSE(fx.LoadFromFile());
        EXPECT_EQ("File does not exist.", fx.MessageTexts());
    }
    // Opening a missing file names it in the message, unlike LoadFromFile above, and a silent
    // database shows nothing. Either way it stays unloaded.
    for (bool silent : {false, true}) {
        DatabaseFolder fx(silent);
        fx.Open(true);
        VARIANT_BOOL loaded = 1;
        EXPECT_EQ(S_OK, fx.db->Get_Loaded(&loaded));
        EXPECT_EQ(VARIANT_FALSE, loaded);
        EXPECT_EQ(silent ? "" : "File '" + fx.File() + "' does not exits.", fx.MessageTexts());
        for (TGVCustomWinAPITable* table : fx.db->Tables)
            EXPECT_FALSE(table->Loaded);
    }
}

TEST(DatabaseFile, DeferredOpenReadsOnlyTheDatabaseFile)
{
    DatabaseFolder fx;
    fx.WriteDatabase(DatabaseFileText(DefaultFileNames(), "2")); // and no table file at all
    fx.Open(true);
    VARIANT_BOOL flag = 0;
    EXPECT_EQ(S_OK, fx.db->Get_Loaded(&flag));
    EXPECT_EQ(VARIANT_TRUE, flag);
    // Active and Loaded are separate: a deferred open makes the tables active, while Loaded stays
    // false because their own files have not been read.
    for (TGVCustomWinAPITable* table : fx.db->Tables) {
        EXPECT_FALSE(table->Loaded) << table->TableName;
        EXPECT_EQ(S_OK, table->get_Active(&flag));
        EXPECT_EQ(VARIANT_TRUE, flag) << table->TableName;
    }
    EXPECT_EQ("", fx.MessageTexts());

    ASSERT_EQ(S_OK, fx.db->Close());
    EXPECT_EQ(S_OK, fx.db->Get_Loaded(&flag));
    EXPECT_EQ(VARIANT_FALSE, flag);
    for (TGVCustomWinAPITable* table : fx.db->Tables) {
        EXPECT_EQ(S_OK, table->get_Active(&flag));
        EXPECT_EQ(VARIANT_FALSE, flag) << table->TableName;
    }
}

TEST(DatabaseFile, FullOpenStopsAtTheFirstTableThatDoesNotLoad)
{
    DatabaseFolder fx;
    fx.WriteDatabase(DatabaseFileText(DefaultFileNames(), "2"));
    WriteEmptyTableFiles(fx.dir);
    // Types is table 3, so tables 0 to 2 load and 3 to 18 do not, although the files of 4 to 18
    // exist. The single message below shows that loading stopped there instead of trying the rest.
    DeleteFileA((fx.dir.path + "Types.dat").c_str());
    fx.Open(false);
    VARIANT_BOOL flag = 1;
    EXPECT_EQ(S_OK, fx.db->Get_Loaded(&flag));
    EXPECT_EQ(VARIANT_FALSE, flag);
    for (int i = 0; i < 19; ++i)
        EXPECT_EQ(i < 3, fx.db->Tables[i]->Loaded) << i;
    EXPECT_EQ("Cannot find file for the Types table.", fx.MessageTexts());
}

TEST(DatabaseFile, SaveRefusalsChangeNothing)
{
    {
        // Without a file name both calls still return S_OK; the refusal appears only as a message.
        DatabaseFolder fx;
        ASSERT_EQ(S_OK, fx.db->Save());
        ASSERT_EQ(S_OK, fx.db->SaveProperties());
        EXPECT_EQ("Cannot save WinAPI Database, since the database file name is not specified. | "
                  "Cannot save database properties, since the database file name is not specified.",
            fx.MessageTexts());
    }
    DatabaseFolder fx;
    fx.WriteDatabase("[WinAPIDatabase]\r\nIDEType=0\r\n");
    // Set after the file is written, since the attribute would block that write too.
    SetFileAttributesA(fx.File().c_str(), FILE_ATTRIBUTE_READONLY);
    ASSERT_EQ(S_OK, fx.db->Set_FileName(Bstr(fx.File())));
    ASSERT_EQ(S_OK, fx.db->Set_IDEType(1));
    ASSERT_EQ(S_OK, fx.db->Save());
    ASSERT_EQ(S_OK, fx.db->SaveProperties());
    EXPECT_EQ("Cannot save database, since the " + fx.File() + " file is read-only. | "
            + "Cannot save database properties, since the " + fx.File() + " file is read-only.",
        fx.MessageTexts());
    for (const auto& m : fx.messages.shown)
        EXPECT_EQ(UINT(MB_ICONEXCLAMATION), m.flags);
    // The file still has style 0 although the database now has 1, and that unsaved change keeps
    // Saved false.
    EXPECT_EQ("[WinAPIDatabase]\r\nIDEType=0\r\n", fx.dir.Read("sigbase.wdb"));
    EXPECT_FALSE(fx.Saved());
}

TEST(DatabaseFile, SaveReportsATableWithoutFileNameAndSavesTheOthers)
{
    DatabaseFolder fx;
    fx.WriteDatabase(DatabaseFileText(DefaultFileNames(), "2"));
    WriteEmptyTableFiles(fx.dir);
    fx.Open(false); // tables that are not open write nothing, nor do tables not loaded from their files
    fx.db->Tables[tiStringValues]->FileName.clear();
    for (TGVCustomWinAPITable* table : fx.db->Tables)
        table->Saved = false;
    ASSERT_EQ(S_OK, fx.db->Save());
    EXPECT_EQ("The file name is not specified for the StringValues table.\n\r"
              "The StringValues table is not saved.",
        fx.MessageTexts());
    std::vector<std::string> names = DefaultFileNames();
    names[0].clear();
    EXPECT_EQ(DatabaseFileText(names, "2"), fx.dir.Read("sigbase.wdb"));
    for (const char* written : {"Libraries.dat", "Functions.dat", "StructureParamsIgnoreList.dat"})
        EXPECT_EQ(0u, fx.dir.Read(written).rfind("RecId", 0)) << written; // a header line of their own
    EXPECT_FALSE(fx.Saved()); // StringValues still is not
}

TEST(DatabaseFile, SavePropertiesWritesOnlyTheNamingStyle)
{
    DatabaseFolder fx;
    ASSERT_EQ(S_OK, fx.db->Set_FileName(Bstr(fx.File())));
    ASSERT_EQ(S_OK, fx.db->Set_IDEType(0));
    EXPECT_FALSE(fx.Saved());
    // The file does not exist yet, so SaveProperties creates it with the section and this one key,
    // and no table names.
    ASSERT_EQ(S_OK, fx.db->SaveProperties());
    EXPECT_TRUE(fx.Saved());
    EXPECT_EQ("[WinAPIDatabase]\r\nIDEType=0\r\n", fx.dir.Read("sigbase.wdb"));
    // Loading expects the 19 table names beside IDEType, so a file made by SaveProperties alone is
    // refused.
    EXPECT_FALSE(fx.LoadFromFile()); // one key is no database file
}

namespace {

// The sample database opened by a fresh database object, deferred or in full.
struct OpenedSample {
    SampleDatabaseFolder files;
    Messages messages;
    ComRef<TGVWinAPIDatabase> db = MakeDatabase(true);
    explicit OpenedSample(bool defer)
    {
        EXPECT_EQ(S_OK, db->Set_DeferTableLoading(defer ? VARIANT_TRUE : VARIANT_FALSE));
        EXPECT_EQ(S_OK, db->Set_FileName(Bstr(files.File())));
        EXPECT_EQ(S_OK, db->Open());
    }
    bool Saved()
    {
        VARIANT_BOOL saved = 0;
        EXPECT_EQ(S_OK, db->Get_Saved(&saved));
        return saved == VARIANT_TRUE;
    }
};

} // namespace

// Emptied and never loaded tables write nothing over their files, whatever came before the Save.
TEST(DatabaseFile, SaveAfterAReopenLosesNoRow)
{
    OpenedSample fx(true);
    const std::string functions = fx.files.Read("Functions.dat");
    const std::string params = fx.files.Read("FunctionParams.dat");
    const std::string links = fx.files.Read("FunctionPlatformLinks.dat");
    ASSERT_EQ(5u, LineCount(functions));
    ASSERT_EQ(13u, LineCount(params));
    ASSERT_EQ(S_OK, fx.db->PrepareForCheck());
    ASSERT_EQ(S_OK, fx.db->Close());
    ASSERT_EQ(S_OK, fx.db->Open());
    ASSERT_EQ(S_OK, fx.db->Save());
    EXPECT_EQ(functions, fx.files.Read("Functions.dat"));
    EXPECT_EQ(params, fx.files.Read("FunctionParams.dat"));
    EXPECT_EQ(links, fx.files.Read("FunctionPlatformLinks.dat"));
    EXPECT_EQ(fx.files.Read("sigbase.wdb"), DatabaseFileText(DefaultFileNames(), "2"));
    EXPECT_TRUE(fx.Saved());
}

// A table emptied by the preparation refuses an edit until it is loaded again: the edit would either
// be lost or, saved, replace the file's rows.
TEST(DatabaseFile, AnEmptiedTableRefusesEditsUntilItIsLoaded)
{
    OpenedSample fx(true);
    const std::string links = fx.files.Read("FunctionPlatformLinks.dat");
    ASSERT_EQ(11u, LineCount(links));
    ASSERT_EQ(S_OK, fx.db->PrepareForCheck());
    VARIANT_BOOL done = VARIANT_TRUE;
    EXPECT_TRUE(FAILED(fx.db->SetFunctionPlatformLink(
        Bstr("GetTickCount"), Bstr("Windows XP"), 0, Bstr("since NT 3.1"), &done)));
    TGVCustomWinAPITable& table = *fx.db->Tables[tiFunctionPlatformLinks];
    EXPECT_EQ(0, table.Table().StoredCount());
    EXPECT_EQ(TDataSetState::Browse, table.Table().State());
    ASSERT_EQ(S_OK, fx.db->Save());
    EXPECT_EQ(links, fx.files.Read("FunctionPlatformLinks.dat"));

    // Loaded again from its file, it takes the edit and the file keeps every row.
    ASSERT_EQ(S_OK, table.LoadFromFile(Bstr("FunctionPlatformLinks.dat")));
    ASSERT_EQ(S_OK,
        fx.db->SetFunctionPlatformLink(
            Bstr("GetTickCount"), Bstr("Windows XP"), 0, Bstr("since NT 3.1"), &done));
    EXPECT_EQ(VARIANT_TRUE, done);
    ASSERT_EQ(S_OK, fx.db->Save());
    const std::string saved = fx.files.Read("FunctionPlatformLinks.dat");
    EXPECT_EQ(12u, LineCount(saved));
    EXPECT_EQ(0u, saved.find(links.substr(0, links.size() - 2))) << saved;
}

TEST(DatabaseFile, AFailedReloadReportsFailure)
{
    SampleDatabaseFolder files;
    Messages messages;
    ComRef<TGVWinAPIDatabase> db = MakeDatabase(true);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    ASSERT_EQ(S_OK, db->LoadFromFile(Bstr(files.File()), &loaded));
    ASSERT_EQ(VARIANT_TRUE, loaded);
    // A third line whose TypeSize 0 the Types table refuses.
    std::string types = files.Read("Types.dat");
    size_t third = types.find("\r\n", types.find("\r\n", types.find("\r\n") + 2) + 2) + 2;
    types.insert(third, "3;50;Byte;BYTE;Byte;6;0\r\n");
    files.dir.Write("Types.dat", types);
    ASSERT_EQ(S_OK, db->LoadFromFile(Bstr(files.File()), &loaded));
    EXPECT_EQ(VARIANT_FALSE, loaded);
    EXPECT_FALSE(db->Tables[tiTypes]->Loaded);
    EXPECT_EQ(2, db->Tables[tiTypes]->Table().StoredCount());
    // Half a table is not written over its file.
    db->Tables[tiTypes]->Saved = false;
    ASSERT_EQ(S_OK, db->Save());
    EXPECT_EQ(types, files.Read("Types.dat"));
}

TEST(DatabaseFile, AFullOpenIsSaved)
{
    OpenedSample fx(false);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    ASSERT_EQ(S_OK, fx.db->Get_Loaded(&loaded));
    ASSERT_EQ(VARIANT_TRUE, loaded);
    EXPECT_TRUE(fx.Saved());
    for (TGVCustomWinAPITable* table : fx.db->Tables)
        EXPECT_TRUE(table->Saved) << table->TableName;
    // The preparation's loads leave the tables saved as well.
    OpenedSample deferred(true);
    ASSERT_EQ(S_OK, deferred.db->PrepareForCheck());
    EXPECT_TRUE(deferred.Saved());
}

TEST(DatabaseFile, AMissingDatabaseFileIsNamedInWideCharacters)
{
    Messages messages;
    std::vector<std::wstring> shown;
    TDatabaseWideMessageProc previous = SetDatabaseWideMessageProc(
        [&](const std::wstring& text, const std::wstring&, UINT) { shown.push_back(text); });
    TempFolder dir;
    // Cyrillic letters, outside the ANSI code page of the test machine.
    const std::wstring name
        = std::wstring(dir.path.begin(), dir.path.end()) + L"\x0431\x0430\x0437\x0430.wdb";
    ComRef<TGVWinAPIDatabase> db = MakeDatabase(false);
    ASSERT_EQ(S_OK, db->Set_DeferTableLoading(VARIANT_TRUE));
    BSTR file = SysAllocString(name.c_str());
    ASSERT_EQ(S_OK, db->Set_FileName(file));
    SysFreeString(file);
    ASSERT_EQ(S_OK, db->Open());
    SetDatabaseWideMessageProc(std::move(previous));
    ASSERT_EQ(1u, shown.size());
    EXPECT_TRUE(shown[0] == L"File '" + name + L"' does not exits.");
    EXPECT_TRUE(messages.shown.empty());
}
