// Preparing the database for call checks and for names: the tables they read are loaded, the lookup
// indexes they search are built, and for checks the platform the process runs on is found.
#include "apidb/WAPIDatabase.h"

#include "apidb/WAPICheckSupport.h"
#include "apidb/WAPIFunctionsTable.h"
#include "apidb/WAPIPlatformsTable.h"

namespace {

struct TLookupIndex {
    TGVWinAPITableIndex Table;
    const char* FieldNames;
};

// The indexes that checks search, in the order they are built; the first two are also those of names.
const TLookupIndex kCheckIndexes[] = {
    {tiFunctions, "ID"},
    {tiDescriptions, "IdentifireID"},
    {tiStructures, "ID"},
    {tiConstants, "ID"},
    {tiFunctionParams, "IdentifireID;ParamPos"},
    {tiStructureParams, "IdentifireID;ParamPos"},
    {tiFunctionParamValues, "ParamID"},
    {tiStructureParamValues, "ParamID"},
    {tiFunctionPVPL, "ParamValueID"},
    {tiStructurePVPL, "ParamValueID"},
    {tiStringValues, "ValueStringID"},
};
const TLookupIndex* const kNameIndexes = kCheckIndexes;
constexpr size_t kNameIndexCount = 2;

void Require(HRESULT hr, const char* what)
{
    if (FAILED(hr))
        throw Exception(std::string("Cannot ") + what);
}

// An index already in place is kept: preparing twice builds nothing again.
void EnsureIndex(TGVCustomWinAPITable& table, const char* fieldNames)
{
    if (table.GetIndexFieldNames() != fieldNames)
        table.DoBuildIndex(fieldNames);
}

void LoadUnlessLoaded(TGVCustomWinAPITable& table)
{
    if (!table.Loaded)
        table.DoLoadFromFile(table.FileName);
}

TWindowsVersionQuery& VersionQuery()
{
    static TWindowsVersionQuery query;
    return query;
}

} // namespace

std::string PlatformNameOfVersion(uint32_t major, uint32_t minor, uint32_t platformId)
{
    if (major == 3)
        return "Windows NT";
    if (major == 4 && minor == 0)
        return platformId == VER_PLATFORM_WIN32_NT ? "Windows NT" : "Windows 95";
    if (major == 4 && (minor == 10 || minor == 90))
        return "Windows 98";
    if (major == 5 && minor == 0)
        return "Windows 2000";
    if (major == 5 && minor == 1)
        return "Windows XP";
    return {};
}

TWindowsVersionQuery SetWindowsVersionQuery(TWindowsVersionQuery query)
{
    TWindowsVersionQuery previous = std::move(VersionQuery());
    VersionQuery() = std::move(query);
    return previous;
}

void TGVWinAPIDatabase::DeterminePlatform()
{
    static_assert(sizeof(OSVERSIONINFOA) == 148);
    OSVERSIONINFOA info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    if (VersionQuery())
        VersionQuery()(info);
    else
        GetVersionExA(&info);
    CurrentPlatformName = PlatformNameOfVersion(info.dwMajorVersion, info.dwMinorVersion, info.dwPlatformId);
    // Every name begins with the empty text: a version without a name must not take the first platform.
    CurrentPlatformID = -1;
    if (CurrentPlatformName.empty())
        return;
    ComRef<IGVWinAPIPlatformsTable> platforms;
    Require(Get_PlatformsTable(platforms.put()), "reach the Platforms table");
    BSTR name = ToBSTR(CurrentPlatformName);
    const HRESULT hr = platforms->GetPlatformIDByName(name, &CurrentPlatformID);
    SysFreeString(name);
    Require(hr, "find the platform in the Platforms table");
}

HRESULT TGVWinAPIDatabase::PrepareForCheck()
{
    // Checks on other threads must not meet tables half loaded.
    return WithDatabase(Link, [&] {
        for (TGVCustomWinAPITable* table : Tables) {
            // Checks read neither descriptions nor function-platform links: with deferred loading they
            // give their rows back.
            if (table == Table(tiDescriptions) || table == Table(tiFunctionPlatformLinks))
                table->DoEmptyTable();
            else
                LoadUnlessLoaded(*table);
        }
        for (const TLookupIndex& index : kCheckIndexes)
            EnsureIndex(*Table(index.Table), index.FieldNames);
        DeterminePlatform();
        Require(
            static_cast<IGVWinAPIFunctionsTable*>(Functions)->UpdateMaxID(), "find the highest function ID");
    });
}

HRESULT TGVWinAPIDatabase::PrepareForNames()
{
    return WithDatabase(Link, [&] {
        LoadUnlessLoaded(*Table(tiLibraries));
        LoadUnlessLoaded(*Table(tiFunctions));
        for (size_t i = 0; i < kNameIndexCount; ++i)
            EnsureIndex(*Table(kNameIndexes[i].Table), kNameIndexes[i].FieldNames);
    });
}
