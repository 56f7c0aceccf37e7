/*
 * Holds the one signature database of the process in a global reference and turns plain calls into
 * calls on its tables. InitWinAPIDatabase creates the database, publishes it to the hook runtime
 * through a seam object and then opens the file. FreeWinAPIDatabase withdraws the seam before it
 * drops the reference, which is why the seam's methods use the global without testing it. A
 * failing HRESULT becomes an exception in Check, whereas a missing database makes an id lookup
 * answer -1.
 */
#include "apidb/UWinAPIDatabase.h"

#include "apidb/WAPIDatabase.h"
#include "apidb/WAPIFunctionsTable.h"
#include "apidb/WAPILibrariesTable.h"
#include "runtime/HookSeams.h"

ComRef<IGVWinAPIDatabase> GlobalWinAPIDatabase;

namespace {

// The text in what completes the sentence "failed to ...", so callers pass a verb phrase such as
// "open".
void Check(HRESULT hr, const char* what)
{
    if (FAILED(hr))
        throw Exception(std::string("The API signature database failed to ") + what);
}

// A wide text as a BSTR for the length of one call.
class TCallText {
public:
    explicit TCallText(const std::wstring& text)
        : s_(SysAllocStringLen(text.data(), UINT(text.size())))
    {
        // SysAllocStringLen gives a non-null BSTR even for an empty text, so null here means that
        // memory ran out.
        if (!s_)
            throw Exception("Out of memory");
    }
    explicit TCallText(const std::string& ansi)
        : s_(ToBSTR(ansi))
    {
    }
    ~TCallText() { SysFreeString(s_); }
    // A copy would free the same BSTR a second time.
    TCallText(const TCallText&) = delete;
    TCallText& operator=(const TCallText&) = delete;
    operator BSTR() const { return s_; }

private:
    BSTR s_;
};

// An out BSTR of one call, freed afterwards.
class TResultText {
public:
    TResultText() = default;
    ~TResultText() { SysFreeString(s_); }
    TResultText(const TResultText&) = delete;
    TResultText& operator=(const TResultText&) = delete;
    // Exposes the slot without freeing what it holds, so one object serves one call.
    BSTR* put() { return &s_; }
    BSTR get() const { return s_; }
    std::string Ansi() const { return FromBSTR(s_); }

private:
    BSTR s_ = nullptr;
};

// Gives an empty reference, not an error, while there is no database; callers that may run then
// have to test it.
ComRef<IGVWinAPIFunctionsTable> FunctionsTable()
{
    ComRef<IGVWinAPIFunctionsTable> functions;
    if (GlobalWinAPIDatabase)
        Check(GlobalWinAPIDatabase->Get_FunctionsTable(functions.put()), "hand out its Functions table");
    return functions;
}

int32_t FindFunctionID(BSTR functionName, BSTR libraryName)
{
    ComRef<IGVWinAPIFunctionsTable> functions = FunctionsTable();
    if (!functions)
        return -1;
    int32_t id = -1;
    Check(functions->FindFunction(functionName, libraryName, VARIANT_FALSE, &id), "find a function");
    return id;
}

// How the catalogue and the resource manager reach the database; installed only while
// GlobalWinAPIDatabase is set.
class TProcessDatabaseSeam final : public TWinAPIDatabaseSeam {
public:
    int32_t GetWinAPIFunctionID(const std::string& funcName, const std::string& libName) override
    {
        return FindFunctionID(TCallText(funcName), TCallText(libName));
    }
    void GetFunctionNames(int32_t funcId, std::string& funcName, std::string& libName) override
    {
        ComRef<IGVWinAPIFunctionsTable> functions = FunctionsTable();
        TResultText name, library;
        Check(functions->GetNameByID(funcId, name.put()), "name a function");
        Check(functions->GetLibraryNameByID(funcId, library.put()), "name a function's library");
        // Assigned after both calls have succeeded, so a failure leaves the caller's two strings
        // as they were.
        funcName = name.Ansi();
        libName = library.Ansi();
    }
    IGVWinAPIDatabase* GetWinAPIDatabase() override
    {
        // The caller gets a reference of its own and has to release it.
        GlobalWinAPIDatabase->AddRef();
        return GlobalWinAPIDatabase.get();
    }
    void PrepareForCheckAndNames() override
    {
        Check(GlobalWinAPIDatabase->PrepareForCheck(), "prepare for checks");
        Check(GlobalWinAPIDatabase->PrepareForNames(), "prepare for names");
    }
};

TProcessDatabaseSeam ProcessDatabaseSeam;

bool TableLoaded(IGVWinAPITable* table)
{
    VARIANT_BOOL loaded = VARIANT_FALSE;
    Check(table->Get_Loaded(&loaded), "tell whether a table is loaded");
    return loaded != VARIANT_FALSE;
}

// Loads a table from its own file unless it is loaded; its failures are the table's to report.
void LoadUnlessLoaded(IGVWinAPITable* table)
{
    if (TableLoaded(table))
        return;
    TResultText fileName;
    Check(table->Get_FileName(fileName.put()), "name a table's file");
    Check(table->LoadFromFile(fileName.get()), "load a table");
}

// The unit's finalization: a database still held when the library goes is released with it.
struct TReleaseAtUnload {
    // ReleaseAtUnload is defined after GlobalWinAPIDatabase in this unit, so it is destroyed first
    // and still finds the global alive. After an explicit FreeWinAPIDatabase there is nothing left
    // to release. An exception leaving a destructor would end the process, hence the catch.
    ~TReleaseAtUnload()
    {
        try {
            FreeWinAPIDatabase();
        } catch (...) {
        }
    }
} ReleaseAtUnload;

} // namespace

bool InitWinAPIDatabase(const std::string& Dir, bool Silent)
{
    auto* created = new TGVWinAPIDatabase(Silent);
    created->AddRef();
    // Withdrawn while the global is replaced, so that a repeated call does not leave the hook
    // runtime pointed at a database that is going away.
    SetWinAPIDatabaseSeam(nullptr);
    GlobalWinAPIDatabase = ComRef<IGVWinAPIDatabase>(created->Intf());
    SetWinAPIDatabaseSeam(&ProcessDatabaseSeam);
    IGVWinAPIDatabase& db = *GlobalWinAPIDatabase;
    // Set before Open so that opening already runs under it; the two tables wanted here are loaded
    // explicitly below.
    Check(db.Set_DeferTableLoading(VARIANT_TRUE), "switch deferred loading on");
    Check(db.Set_FileName(TCallText(Dir + "sigbase.wdb")), "take its file name");
    Check(db.Open(), "open");
    VARIANT_BOOL loaded = VARIANT_FALSE;
    Check(db.Get_Loaded(&loaded), "tell whether it is open");
    if (loaded == VARIANT_FALSE)
        return false;
    ComRef<IGVWinAPIFunctionsTable> functions = FunctionsTable();
    LoadUnlessLoaded(functions.get());
    ComRef<IGVWinAPILibrariesTable> libraries;
    Check(db.Get_LibrariesTable(libraries.put()), "hand out its Libraries table");
    LoadUnlessLoaded(libraries.get());
    return true;
}

void FreeWinAPIDatabase()
{
    SetWinAPIDatabaseSeam(nullptr);
    GlobalWinAPIDatabase = ComRef<IGVWinAPIDatabase>();
}

int32_t GetWinAPIFunctionID(const std::wstring& FunctionName, const std::wstring& LibraryName)
{
    // Both temporaries live until the full expression ends, so the BSTRs outlast the search.
    return FindFunctionID(TCallText(FunctionName), TCallText(LibraryName));
}
