// The process-wide database: how start-up opens it, what the function-id lookup finds, and what the hook
// runtime reaches through its seam.
#include "DatabaseFiles.h"

#include "apidb/UWinAPIDatabase.h"
#include "apidb/WAPIDatabase.h"
#include "runtime/HookSeams.h"

#include <string>

namespace {

// The process's database for one test, released at its end.
struct ProcessDatabase {
    DatabaseFilesFolder files;
    ~ProcessDatabase() { FreeWinAPIDatabase(); }
    TGVWinAPIDatabase& Object() const { return *static_cast<TGVWinAPIDatabase*>(GlobalWinAPIDatabase.get()); }
};

// Functions and Libraries as the lookups see them: a function without a library stored before the
// library's own row of the same name, and two libraries whose names differ only in case.
const char kLibraries[] = "RecId;LibraryID;LibraryName\r\n"
                          "1;1;kernel32.dll\r\n"
                          "2;2;user32.dll\r\n"
                          "3;3;USER32.DLL\r\n";
const char kFunctions[] = "RecId;ID;Name;LibraryID\r\n"
                          "1;10;CreateFileA;1\r\n"
                          "2;20;GetMem;0\r\n"
                          "3;30;MessageBoxA;0\r\n"
                          "4;31;MessageBoxA;2\r\n"
                          "5;40;GetDC;3\r\n"
                          "6;41;GetDC;2\r\n";

} // namespace

TEST(ProcessDatabase, OpensDeferredAndLoadsOnlyFunctionsAndLibraries)
{
    ProcessDatabase fx;
    fx.files.dir.Write("Libraries.dat", kLibraries);
    fx.files.dir.Write("Functions.dat", kFunctions);
    ASSERT_TRUE(InitWinAPIDatabase(fx.files.dir.path, true));
    TGVWinAPIDatabase& db = fx.Object();
    EXPECT_TRUE(db.Loaded);
    EXPECT_TRUE(db.DeferTableLoading);
    EXPECT_TRUE(db.Silent);
    EXPECT_EQ(fx.files.File(), db.GetFileName());
    for (TGVCustomWinAPITable* table : db.Tables)
        EXPECT_EQ(table == db.Table(tiFunctions) || table == db.Table(tiLibraries), table->Loaded)
            << table->TableName;
    EXPECT_EQ(6, db.Table(tiFunctions)->Table().StoredCount());
    EXPECT_EQ(&db, WinAPIDatabaseSeam()->GetWinAPIDatabase());
    db.Release(); // the seam's reference

    FreeWinAPIDatabase();
    EXPECT_FALSE(GlobalWinAPIDatabase);
    EXPECT_EQ(nullptr, WinAPIDatabaseSeam());
    EXPECT_EQ(-1, GetWinAPIFunctionID(L"CreateFileA", L"kernel32.dll"));
}

TEST(ProcessDatabase, FunctionIDsByNameAndLibrary)
{
    ProcessDatabase fx;
    fx.files.dir.Write("Libraries.dat", kLibraries);
    fx.files.dir.Write("Functions.dat", kFunctions);
    ASSERT_TRUE(InitWinAPIDatabase(fx.files.dir.path, true));
    struct Case {
        const wchar_t *function, *library;
        int32_t id;
    } cases[] = {
        {L"CreateFileA", L"kernel32.dll", 10},
        {L"CreateFileA", L"KERNEL32.DLL", 10}, // library names without regard to case
        {L"createfilea", L"kernel32.dll", -1}, // function names exactly
        {L"CreateFileA", L"", -1},
        {L"CreateFileA", L"user32.dll", -1},
        {L"GetMem", L"", 20}, // no library: found under any name
        {L"GetMem", L"kernel32.dll", 20},
        {L"GetMem", L"unknown.dll", 20},
        {L"MessageBoxA", L"user32.dll", 30}, // the row without a library is stored first
        {L"MessageBoxA", L"", 30},
        {L"GetDC", L"user32.dll", 41}, // the first library in storage order spelt so is user32's
        {L"GetDC", L"USER32.DLL", 41},
        {L"GetDC", L"", -1},
        {L"Unknown", L"kernel32.dll", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.id, GetWinAPIFunctionID(c.function, c.library));
        std::string function = AnsiText(c.function), library = AnsiText(c.library);
        EXPECT_EQ(c.id, WinAPIDatabaseSeam()->GetWinAPIFunctionID(function, library))
            << function << " " << library;
    }
    std::string function, library;
    WinAPIDatabaseSeam()->GetFunctionNames(31, function, library);
    EXPECT_EQ("MessageBoxA", function);
    EXPECT_EQ("user32.dll", library);
}

TEST(ProcessDatabase, MissingFilesStillGiveADatabaseThatKnowsNoFunction)
{
    struct Case {
        const char* what;
        bool databaseFile, functionsFile, trailingDelimiter;
        bool opens;
    } cases[] = {
        {"no database file", false, true, true, false},
        {"the folder without its delimiter", true, true, false, false},
        {"no Functions file", true, false, true, true},
    };
    for (const Case& c : cases) {
        ProcessDatabase fx;
        if (!c.databaseFile)
            DeleteFileA(fx.files.File().c_str());
        fx.files.dir.Write("Libraries.dat", kLibraries);
        if (c.functionsFile)
            fx.files.dir.Write("Functions.dat", kFunctions);
        Messages messages;
        std::string dir = fx.files.dir.path;
        if (!c.trailingDelimiter)
            dir.pop_back();
        EXPECT_EQ(c.opens, InitWinAPIDatabase(dir, true)) << c.what;
        ASSERT_TRUE(GlobalWinAPIDatabase) << c.what;
        EXPECT_EQ(dir + "sigbase.wdb", fx.Object().GetFileName()) << c.what;
        EXPECT_EQ(-1, GetWinAPIFunctionID(L"CreateFileA", L"kernel32.dll")) << c.what;
        EXPECT_EQ(-1, GetWinAPIFunctionID(L"GetMem", L"")) << c.what;
        EXPECT_TRUE(messages.shown.empty()) << c.what; // silent
    }
}
