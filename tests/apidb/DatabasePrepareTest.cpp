// Preparation for checks and for names: which tables load, which indexes are built, and the platform the
// process runs on.
#include "DatabaseFiles.h"
#include "DatabaseFixture.h"

#include <string>

namespace {

// Plays one Windows version for the length of a test.
struct PlayedVersion {
    // The query that was in place before, kept so that the destructor can put it back.
    TWindowsVersionQuery previous;
    // The values are captured by copy because the query is called long after this constructor has
    // returned. The default platform ID plays the NT family; a Windows 95 or 98 needs
    // VER_PLATFORM_WIN32_WINDOWS.
    PlayedVersion(DWORD major, DWORD minor, DWORD platformId = VER_PLATFORM_WIN32_NT)
    {
        previous = SetWindowsVersionQuery([=](OSVERSIONINFOA& info) {
            // The size of OSVERSIONINFOA: five DWORDs make 20 bytes and the service pack text 128.
            // The asking code must fill it in before the query, as the Windows call demands.
            EXPECT_EQ(148u, info.dwOSVersionInfoSize);
            info.dwMajorVersion = major;
            info.dwMinorVersion = minor;
            info.dwPlatformId = platformId;
        });
    }
    // Without this, later tests in the same process would go on seeing the played version.
    ~PlayedVersion() { SetWindowsVersionQuery(std::move(previous)); }
};

// The IDs in the second column are what CurrentPlatformID is compared with: version 5.1 is named
// "Windows XP" and so gives 5, and NT 4.0 gives 3.
const char kPlatforms[] = "RecId;PlatformID;PlatformName\r\n"
                          "1;1;Windows 95\r\n"
                          "2;2;Windows 98\r\n"
                          "3;3;Windows NT\r\n"
                          "4;4;Windows 2000\r\n"
                          "5;5;Windows XP\r\n";

// A database opened with deferred loading on a folder with a file for every table.
struct PreparedFolder {
    // Declared before the database so that it is destroyed after it: members go in reverse order,
    // and the folder must outlive the object that reads from it.
    DatabaseFilesFolder files;
    Messages messages;
    ComRef<TGVWinAPIDatabase> db = MakeDatabase();
    // WriteEmptyTableFiles skips a file that exists, so the platform rows survive it. Deferred
    // loading is set before Open, which leaves the tables unloaded until a test prepares them or
    // loads one itself.
    PreparedFolder()
    {
        files.dir.Write("Platforms.dat", kPlatforms);
        WriteEmptyTableFiles(files.dir);
        EXPECT_EQ(S_OK, db->Set_DeferTableLoading(VARIANT_TRUE));
        EXPECT_EQ(S_OK, db->Set_FileName(Bstr(files.File())));
        EXPECT_EQ(S_OK, db->Open());
    }
    TGVCustomWinAPITable& T(int32_t index) const { return *db->Table(index); }
};

} // namespace

// The version numbers alone do not decide: 4.0 is Windows NT or Windows 95 depending on the
// platform ID. Versions outside the known set, such as 5.2 or 4.3, give an empty name and not the
// nearest one.
TEST(DatabasePrepare, PlatformNamesOfWindowsVersions)
{
    struct Case {
        uint32_t major, minor, platformId;
        const char* name;
    } cases[] = {
        {3, 51, VER_PLATFORM_WIN32_NT, "Windows NT"},
        {4, 0, VER_PLATFORM_WIN32_NT, "Windows NT"},
        {4, 0, VER_PLATFORM_WIN32_WINDOWS, "Windows 95"},
        {4, 10, VER_PLATFORM_WIN32_WINDOWS, "Windows 98"},
        {4, 90, VER_PLATFORM_WIN32_WINDOWS, "Windows 98"},
        {5, 0, VER_PLATFORM_WIN32_NT, "Windows 2000"},
        {5, 1, VER_PLATFORM_WIN32_NT, "Windows XP"},
        {5, 2, VER_PLATFORM_WIN32_NT, ""},
        {6, 0, VER_PLATFORM_WIN32_NT, ""},
        {6, 1, VER_PLATFORM_WIN32_NT, ""},
        {4, 3, VER_PLATFORM_WIN32_WINDOWS, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.name, PlatformNameOfVersion(c.major, c.minor, c.platformId)) << c.major << "." << c.minor;
}

TEST(DatabasePrepare, ForCheckLoadsIndexesAndFindsThePlatform)
{
    PreparedFolder fx;
    // Both are loaded by hand first. Otherwise the check below could not tell tables that
    // preparation unloads from tables it merely never loads.
    for (int32_t index : {tiDescriptions, tiFunctionPlatformLinks}) {
        ASSERT_EQ(S_OK, fx.T(index).Intf()->LoadFromFile(Bstr(fx.T(index).FileName)));
        ASSERT_TRUE(fx.T(index).Loaded);
    }
    PlayedVersion xp(5, 1);
    ASSERT_EQ(S_OK, fx.db->PrepareForCheck());
    // All tables but those two must end up loaded, including small ones such as the ignore lists.
    for (TGVCustomWinAPITable* table : fx.db->Tables) {
        const bool givenBack = table == &fx.T(tiDescriptions) || table == &fx.T(tiFunctionPlatformLinks);
        EXPECT_EQ(!givenBack, table->Loaded) << table->TableName;
    }
    const std::pair<int32_t, const char*> indexes[] = {
        {tiFunctions, "ID"}, {tiStructures, "ID"}, {tiConstants, "ID"},
        {tiFunctionParams, "IdentifireID;ParamPos"}, {tiStructureParams, "IdentifireID;ParamPos"},
        {tiFunctionParamValues, "ParamID"}, {tiStructureParamValues, "ParamID"},
        {tiFunctionPVPL, "ParamValueID"}, {tiStructurePVPL, "ParamValueID"},
        {tiStringValues, "ValueStringID"},
        {tiDescriptions, ""}, // built on a table that is not loaded: no usable index
    };
    for (const auto& [index, fields] : indexes)
        EXPECT_EQ(fields, fx.T(index).GetIndexFieldNames()) << fx.T(index).TableName;
    EXPECT_EQ("Windows XP", fx.db->CurrentPlatformName);
    EXPECT_EQ(5, fx.db->CurrentPlatformID);
    EXPECT_TRUE(fx.messages.shown.empty());
}

TEST(DatabasePrepare, ForCheckTwiceLoadsNothingAgainAndRestoresAnotherIndex)
{
    PreparedFolder fx;
    PlayedVersion nt4(4, 0);
    ASSERT_EQ(S_OK, fx.db->PrepareForCheck());
    EXPECT_EQ("Windows NT", fx.db->CurrentPlatformName);
    EXPECT_EQ(3, fx.db->CurrentPlatformID);

    // A second read would be visible here: the new file has one row and gives Windows NT the ID 9,
    // while the checks below still expect five rows and ID 3.
    fx.files.dir.Write("Platforms.dat", "RecId;PlatformID;PlatformName\r\n1;9;Windows NT\r\n");
    // Swaps the index that preparation built for another one, so the second call has to notice the
    // difference and build "ID" again.
    fx.T(tiFunctions).DoBuildIndex("Name");
    ASSERT_EQ("Name", fx.T(tiFunctions).GetIndexFieldNames());
    ASSERT_EQ(S_OK, fx.db->PrepareForCheck());
    EXPECT_EQ(5, fx.T(tiPlatforms).Table().StoredCount()); // not read again
    EXPECT_EQ(3, fx.db->CurrentPlatformID);
    EXPECT_EQ("ID", fx.T(tiFunctions).GetIndexFieldNames());
}

// Both versions have an empty name, so the platform search has nothing to look for. Each turn
// opens its own folder, since a prepared database would not load its tables again.
TEST(DatabasePrepare, AVersionWithoutANameIsOnNoPlatform)
{
    for (auto version : {std::pair<DWORD, DWORD>{6, 1}, {5, 2}}) {
        PreparedFolder fx;
        PlayedVersion played(version.first, version.second);
        ASSERT_EQ(S_OK, fx.db->PrepareForCheck());
        EXPECT_EQ("", fx.db->CurrentPlatformName);
        // Every platform name begins with the empty text; the first must not be taken for it.
        EXPECT_EQ(-1, fx.db->CurrentPlatformID);
    }
}

// Names need two tables. The platform stays at -1 because this path does not determine it, and
// therefore no Windows version is played.
TEST(DatabasePrepare, ForNamesLoadsFunctionsAndLibrariesOnly)
{
    PreparedFolder fx;
    ASSERT_EQ(S_OK, fx.db->PrepareForNames());
    for (TGVCustomWinAPITable* table : fx.db->Tables)
        EXPECT_EQ(table == &fx.T(tiFunctions) || table == &fx.T(tiLibraries), table->Loaded)
            << table->TableName;
    EXPECT_EQ("ID", fx.T(tiFunctions).GetIndexFieldNames());
    EXPECT_EQ("", fx.T(tiDescriptions).GetIndexFieldNames());
    EXPECT_EQ(-1, fx.db->CurrentPlatformID);
    ASSERT_EQ(S_OK, fx.db->PrepareForNames()); // again: nothing changes
    EXPECT_EQ("ID", fx.T(tiFunctions).GetIndexFieldNames());
}

TEST(DatabasePrepare, ATableThatDoesNotLoadStaysEmptyAndTheRestIsPrepared)
{
    PreparedFolder fx;
    // Deleting the file after Open works only because loading is deferred: the file has not been
    // read yet.
    DeleteFileA((fx.files.dir.path + "Types.dat").c_str());
    fx.files.dir.Write("Constants.dat", "RecId;ID\r\n2;1\r\n1;2\r\n"); // record IDs must rise
    PlayedVersion xp(5, 1);
    ASSERT_EQ(S_OK, fx.db->PrepareForCheck());
    EXPECT_FALSE(fx.T(tiTypes).Loaded);
    EXPECT_FALSE(fx.T(tiConstants).Loaded);
    // Structures and the last ignore list come after the failed tables in table order, so they
    // show that a failure does not end the loop.
    EXPECT_TRUE(fx.T(tiStructures).Loaded);
    EXPECT_TRUE(fx.T(tiStructureParamsIgnoreList).Loaded);
    EXPECT_EQ("ParamID", fx.T(tiStructureParamValues).GetIndexFieldNames());
    EXPECT_EQ(5, fx.db->CurrentPlatformID);
    EXPECT_TRUE(fx.messages.shown.empty()); // silent, as the library opens it
}
