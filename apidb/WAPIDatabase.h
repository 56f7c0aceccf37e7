// The API signature database as one object: it owns the nineteen signature tables, links the tables
// that refer to each other and serves IGVWinAPIDatabase.
#pragma once

#include "apidb/WAPIBaseClasses.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TGVWinAPIStringValuesTable;
class TGVWinAPILibrariesTable;
class TGVWinAPIPlatformsTable;
class TGVWinAPITypesTable;
class TGVWinAPIConstantsTable;
class TGVWinAPIStructuresTable;
class TGVWinAPIDescriptionTable;
class TGVWinAPIFunctionsTable;
class TGVWinAPIStructureParamsTable;
class TGVWinAPIFunctionParamsTable;
class TGVWinAPIFunctionPlatformLinks;
class TGVWinAPIFunctionParamValuesTable;
class TGVWinAPIFunctionParamValuesCombinationTable;
class TGVWinAPIStructureParamValuesTable;
class TGVWinAPIStructureParamValuesCombinationTable;
class TGVWinAPIParamValuePlatformLinks;
class TGVWinAPIFunctionParamsIgnoreList;
class TGVWinAPIStructureParamsIgnoreList;
class TGVWinAPICustomParamsTable;
class TGVParam;
struct TGVDatabaseLink;
class TGVValueCache;

// Table indexes: the tables' creation order and their positions in Tables.
enum TGVWinAPITableIndex : int32_t {
    tiStringValues = 0,
    tiLibraries,
    tiPlatforms,
    tiTypes,
    tiConstants,
    tiStructures,
    tiDescriptions,
    tiFunctions,
    tiStructureParams,
    tiFunctionParams,
    tiFunctionPlatformLinks,
    tiFunctionParamValues,
    tiFunctionParamsCombination,
    tiStructureParamValues,
    tiStructureParamsCombination,
    tiFunctionPVPL,
    tiStructurePVPL,
    tiFunctionParamsIgnoreList,
    tiStructureParamsIgnoreList,
    tiTableCount
};

class TGVWinAPIDatabase final : public TGVInterfacedObject<IGVWinAPIDatabase, &IID_IGVWinAPIDatabase>,
                                public TGVTableOwner {
public:
    explicit TGVWinAPIDatabase(bool silent);
    ~TGVWinAPIDatabase() override;

    // IGVWinAPIDatabase
    HRESULT __stdcall Open() override;
    HRESULT __stdcall Get_Loaded(VARIANT_BOOL* Value) override;
    HRESULT __stdcall SetFunctionPlatformLink(
        BSTR FunctionName, BSTR PlatformName, BYTE Compliance, BSTR Notes, VARIANT_BOOL* Value) override;
    HRESULT __stdcall DeleteFunctionPlatformLink(
        BSTR FunctionName, BSTR PlatformName, VARIANT_BOOL* Value) override;
    HRESULT __stdcall GetFunctionPlatformsByName(BSTR FunctionName, IGVStrings** Value) override;
    HRESULT __stdcall GetFunctionCompliance(BSTR PlatformName, BSTR FunctionName, BYTE* Value) override;
    HRESULT __stdcall IsNameInLibrary(BSTR LibraryName, BSTR Name, VARIANT_BOOL* Value) override;
    HRESULT __stdcall QueryStub(int32_t Value, VARIANT_BOOL* Result) override;
    HRESULT __stdcall Get_Saved(VARIANT_BOOL* Value) override;
    HRESULT __stdcall Get_Silent(VARIANT_BOOL* Value) override;
    HRESULT __stdcall Get_PropertiesSaved(VARIANT_BOOL* Value) override;
    HRESULT __stdcall Save() override;
    HRESULT __stdcall SaveProperties() override;
    HRESULT __stdcall LoadFromFile(BSTR FileName, VARIANT_BOOL* Value) override;
    HRESULT __stdcall Close() override;
    HRESULT __stdcall PrepareForCheck() override;
    HRESULT __stdcall GetCallText(int32_t Reserved, uint32_t StackAddress, BSTR* Text) override;
    HRESULT __stdcall CheckCallByName(BSTR FunctionName, BSTR LibraryName, uint32_t StackAddress, BSTR* Text,
        IGVStrings** Messages) override;
    HRESULT __stdcall CheckCall(int32_t FunctionID, uint32_t StackAddress, IGVStrings** Messages) override;
    HRESULT __stdcall CheckCallEx(
        int32_t FunctionID, uint32_t StackAddress, BSTR* Text, IGVStrings** Messages) override;
    HRESULT __stdcall PrepareForNames() override;
    HRESULT __stdcall CheckResultByName(
        BSTR FunctionName, BSTR LibraryName, const VARIANT* Result, IGVStrings** Messages) override;
    HRESULT __stdcall CheckResult(int32_t FunctionID, const VARIANT* Result, IGVStrings** Messages) override;
    HRESULT __stdcall Get_Tables(int32_t Index, IGVWinAPITable** Value) override;
    HRESULT __stdcall Get_TableCount(int32_t* Value) override;
    HRESULT __stdcall Get_FunctionsTable(IGVWinAPIFunctionsTable** Value) override;
    HRESULT __stdcall Get_StructuresTable(IGVWinAPIStructuresTable** Value) override;
    HRESULT __stdcall Get_ConstantsTable(IGVWinAPIConstantsTable** Value) override;
    HRESULT __stdcall Get_DescriptionTable(IGVWinAPIDescriptionTable** Value) override;
    HRESULT __stdcall Get_TypesTable(IGVWinAPITypesTable** Value) override;
    HRESULT __stdcall Get_PlatformsTable(IGVWinAPIPlatformsTable** Value) override;
    HRESULT __stdcall Get_LibrariesTable(IGVWinAPILibrariesTable** Value) override;
    HRESULT __stdcall Get_FunctionParamsTable(IGVWinAPIFunctionParamsTable** Value) override;
    HRESULT __stdcall Get_StructureParamsTable(IGVWinAPIStructureParamsTable** Value) override;
    HRESULT __stdcall Get_FunctionPlatformLinks(IGVWinAPIFunctionPlatformLinks** Value) override;
    HRESULT __stdcall Get_FunctionParamValuesTable(IGVWinAPIParamValues** Value) override;
    HRESULT __stdcall Get_FunctionParamValuesCombinationTable(
        IGVWinAPIParamValuesCombination** Value) override;
    HRESULT __stdcall Get_StructureParamValuesTable(IGVWinAPIParamValues** Value) override;
    HRESULT __stdcall Get_StructureParamValuesCombinationTable(
        IGVWinAPIParamValuesCombination** Value) override;
    HRESULT __stdcall Get_StringValuesTable(IGVWinAPIStringValues** Value) override;
    HRESULT __stdcall Get_FunctionPVPL(IGVWinAPIParamValuePlatformLinks** Value) override;
    HRESULT __stdcall Get_StructurePVPL(IGVWinAPIParamValuePlatformLinks** Value) override;
    HRESULT __stdcall Get_FunctionParamsIgnoreList(IGVWinAPIFunctionParamsIgnoreList** Value) override;
    HRESULT __stdcall Get_StructureParamsIgnoreList(IGVWinAPIStructureParamsIgnoreList** Value) override;
    HRESULT __stdcall Get_CheckReferences(VARIANT_BOOL* Value) override;
    HRESULT __stdcall Set_CheckReferences(VARIANT_BOOL Value) override;
    HRESULT __stdcall Get_IDEType(BYTE* Value) override;
    HRESULT __stdcall Set_IDEType(BYTE Value) override;
    HRESULT __stdcall Get_DeferTableLoading(VARIANT_BOOL* Value) override;
    HRESULT __stdcall Set_DeferTableLoading(VARIANT_BOOL Value) override;
    HRESULT __stdcall Get_FileName(BSTR* Value) override;
    HRESULT __stdcall Set_FileName(BSTR Value) override;
    HRESULT __stdcall Get_AuxText(BSTR* Value) override;
    HRESULT __stdcall Set_AuxText(BSTR Value) override;

    // TGVTableOwner
    bool GetSilent() override { return Silent != 0; }
    bool GetDeferTableLoading() override { return DeferTableLoading != 0; }
    bool GetCheckReferences() override { return CheckReferences; }
    void SetCheckReferences(bool value) override { CheckReferences = value; }
    std::string GetFileName() override;
    IGVWinAPIDatabase* GetDatabaseInterface() override;
    TGVCustomWinAPITable* GetPlatformsTable() override;

    IGVWinAPIDatabase* Intf() { return this; }
    TGVCustomWinAPITable* Table(int32_t index) const;

    // Cross-table lookups (not in the interface). The parameter rows of an owner (a Functions or
    // Structures ID) in a parameters table: how many there are, and the parameter object of the one at
    // a position (nil when none). The SizeParam of a structure, -2 when there is no such structure.
    int32_t GetParamCount(int32_t IdentifireID, TGVWinAPICustomParamsTable* ParamsTable);
    ComRef<TGVParam> GetParam(
        int32_t IdentifireID, TGVWinAPICustomParamsTable* ParamsTable, int32_t ParamPos);
    int32_t GetStructureSizeParam(int32_t StructureID);
    // A value as the Constants and parameter-values tables store it (a float and its TypeKind) as the
    // typed automation value it stands for; the caller owns the result (VariantClear). The string kinds
    // hold the ValueStringID of their text. Raises for a number no integer kind can round.
    VARIANT ConstantToVariant(uint8_t TypeKind, double Value);
    // Sets CurrentPlatformName and CurrentPlatformID from the Windows version the process sees; the call
    // checker runs it when no platform is known yet.
    void DeterminePlatform();

    // The lock of the checks, and what parameter and value objects learn when the database goes.
    std::shared_ptr<TGVDatabaseLink> Link;
    // The value objects the parameter objects copy; used under Link's lock.
    std::unique_ptr<TGVValueCache> ValueCache;
    int32_t CurrentPlatformID = -1;
    std::string CurrentPlatformName;
    bool Loaded = false;
    bool CheckReferences = true;
    std::vector<TGVCustomWinAPITable*> Tables;
    std::wstring FileName;
    std::wstring AuxText;
    uint8_t IDEType = 2;
    uint8_t DeferTableLoading = 0;
    uint8_t PropertiesSaved = 1;
    uint8_t Silent = 0;

    TGVWinAPIConstantsTable* Constants = nullptr;
    TGVWinAPIFunctionParamsTable* FunctionParams = nullptr;
    TGVWinAPIFunctionPlatformLinks* FunctionPlatformLinks = nullptr;
    TGVWinAPIFunctionsTable* Functions = nullptr;
    TGVWinAPIFunctionParamValuesTable* FunctionParamValues = nullptr;
    TGVWinAPIFunctionParamValuesCombinationTable* FunctionParamsCombination = nullptr;
    TGVWinAPIParamValuePlatformLinks* FunctionPVPL = nullptr;
    TGVWinAPIFunctionParamsIgnoreList* FunctionParamsIgnoreList = nullptr;
    TGVWinAPIStructureParamValuesTable* StructureParamValues = nullptr;
    TGVWinAPIStructureParamValuesCombinationTable* StructureParamsCombination = nullptr;
    TGVWinAPIParamValuePlatformLinks* StructurePVPL = nullptr;
    TGVWinAPILibrariesTable* Libraries = nullptr;
    TGVWinAPIPlatformsTable* Platforms = nullptr;
    TGVWinAPIStructureParamsTable* StructureParams = nullptr;
    TGVWinAPIStructureParamsIgnoreList* StructureParamsIgnoreList = nullptr;
    TGVWinAPIStructuresTable* Structures = nullptr;
    TGVWinAPITypesTable* Types = nullptr;
    TGVWinAPIStringValuesTable* StringValues = nullptr;
    TGVWinAPIDescriptionTable* Descriptions = nullptr;

private:
    // The Functions, Structures or Constants table when it holds the name (functions: in that library).
    TGVCustomWinAPITable* FindTableByName(const std::string& Name, const std::string& LibraryName);
    // The database file: reads the table file names and the naming style; False (and the message) for
    // a file that is not a valid database file.
    bool LoadDatabaseFile(const std::wstring& fileName);
    // The database file and then every table file, in table order, up to the first that does not load.
    bool LoadAll(const std::wstring& fileName);
    // False, with the message, when there is no file name or the file is read-only.
    bool CanWriteDatabaseFile(const char* unnamed, const char* readOnly);
    void Notify(const std::string& text, UINT flags) const;
    std::string StringValueText(double valueStringID);
    // PopState, then EndUpdate also when PopState raises.
    static void RestoreAfterSearch(TGVCustomWinAPITable& table);
};

// The Platforms table's name of a Windows version; empty for a version it has no name for.
std::string PlatformNameOfVersion(uint32_t major, uint32_t minor, uint32_t platformId);
// Fills the version record in place of GetVersionExA, so that tests can play other versions; an empty
// function restores GetVersionExA. Answers the previous one.
using TWindowsVersionQuery = std::function<void(OSVERSIONINFOA& info)>;
TWindowsVersionQuery SetWindowsVersionQuery(TWindowsVersionQuery query);

// Wide text in the ANSI code page, as the tables keep their names.
std::string AnsiText(const std::wstring& text);

// The database object a table belongs to; nil when its owner is something else.
TGVWinAPIDatabase* DatabaseOf(TGVTableOwner* owner);
