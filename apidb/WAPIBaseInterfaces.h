// Value codes of the signature database and the list interfaces it hands out.
//
// The table files store every code as a number; the tables, the parameter objects and the call checker
// read them through the names below. The list interfaces are called by hook extensions and companion
// libraries, so their slot order and calling convention are fixed.
#pragma once

#include <windows.h>

// After windows.h, which they need.
#include <oleauto.h>

#include "resources/HostTypeLib.h"

#include <cstdint>

// Value kind of a simple type, a named constant or a parameter value; stored as a 16- or 32-bit
// integer, handled as a byte.
enum class TypeKind : uint8_t {
    Unknown = 0,
    Signed32 = 1,
    String = 2,
    Boolean = 3,
    Constant = 4,
    UNIString = 5,
    Byte = 6,
    Signed16 = 7,
    Signed64 = 8,
    Unsigned16 = 9,
    Unsigned32 = 10,
    Unsigned64 = 11,
    Float = 12,
    Pointer32 = 13,
    Pointer64 = 14,
    Variant = 15,
};
inline constexpr int TypeKindCount = 16;
extern const wchar_t* const TypeKindNames[TypeKindCount];
// The name of a kind, or an empty text for a byte beyond the table (a stored value is only truncated to
// a byte, so it can be anything).
const wchar_t* TypeKindName(TypeKind kind);

// What a result or parameter type ID refers to. Any other stored value reads as None.
enum class TypeRefKind : uint8_t {
    None = 0,
    Function = 1, // a row of the Functions table: a function prototype
    Structure = 2, // a row of the Structures table
    Type = 3, // a row of the Types table: a simple type
    Union = 4, // a Structures row that is a union; the member in use is chosen when a call is checked
};

// Parameter column "ArrayRef".
enum class ArrayRef : int16_t {
    None = 0, // not an array
    Pointer = 1, // the parameter holds a pointer to the array
    InPlace = 2, // the elements lie in place, taking room inside the structure
};

// Parameter column "ArraySizeKind": what the column "ArraySize" holds.
enum class ArraySizeKind : int16_t {
    askNone = 0, // nothing; ArraySize is 0
    askParam = 1, // the ParamID of the parameter of the same table that gives the element count
    askFixed = 2, // the element count itself, never 0
    askConstant = 3, // the ID of the Constants row that gives the element count
};

// Parameter-value column "ParamValueCondition": the relation between the traced value (left) and the
// stored value (right). Only the bits of ValueConditionMask select it.
enum class TGVValueCondition : uint8_t {
    Equal = 0,
    NotEqual = 1,
    LessOrEqual = 2,
    GreaterOrEqual = 3,
    Less = 4,
    Greater = 5,
};
inline constexpr int32_t ValueConditionMask = 127;

// Value-pair rules of the combination tables: column "Combination".
enum class Combination : int16_t {
    Compatible = 1, // the two values go together
    Incompatible = -1, // the two values exclude each other
};

// Column "ValuesRelation" of the combination tables.
enum class ValuesRelation : int16_t {
    BothWays = 0,
    FirstRequiresSecond = 1,
    SecondRequiresFirst = 2,
};

// Platform columns of the link, combination and ignore tables hold a Platforms row ID or this value.
inline constexpr int32_t AllPlatforms = -1;

// Parameter column "CheckConditions" (32-bit, only the low byte is used): checks on a traced value.
namespace CheckConditions {
inline constexpr uint32_t NotNil = 1;
inline constexpr uint32_t WindowHandle = 2;
inline constexpr uint32_t MenuHandle = 4;
inline constexpr uint32_t CodePointer = 8;
inline constexpr uint32_t ReadPointer = 16;
inline constexpr uint32_t WritePointer = 32;
inline constexpr uint32_t StringPointer = 64;
inline constexpr uint32_t LocaleID = 128;
// The order in which the checks run.
inline constexpr uint32_t Order[]
    = {NotNil, WindowHandle, MenuHandle, CodePointer, ReadPointer, WritePointer, StringPointer, LocaleID};
} // namespace CheckConditions

// Functions column "ResultConditions" (32-bit, only the low byte is used): checks on a traced result.
namespace ResultConditions {
inline constexpr uint32_t NotNil = 1;
inline constexpr uint32_t FalseIsError = 2;
inline constexpr uint32_t TrueIsError = 4;
inline constexpr uint32_t WindowHandle = 8;
inline constexpr uint32_t MenuHandle = 16;
// The order in which the checks run: not that of the bits.
inline constexpr uint32_t Order[] = {NotNil, WindowHandle, MenuHandle, FalseIsError, TrueIsError};
} // namespace ResultConditions

// Function-platform link column "Compliance" (16-bit, handled as a byte).
enum class Compliance : uint8_t {
    Supported = 0,
    Obsolete = 1,
    NonFunctional = 2,
    SpecialUsage = 3,
    SpecialRequirements = 4,
    Unknown = 5, // the function or the platform is not known; never stored
    NotSupported = 6, // no link row exists; never stored
};
inline constexpr int ComplianceCount = 7;
extern const wchar_t* const ComplianceNames[ComplianceCount];
// The name of a compliance, or an empty text for a byte beyond the table.
const wchar_t* ComplianceName(Compliance compliance);

// Naming style of type names: which Types column gives a type its name.
enum class IDEType : uint8_t {
    Pascal = 0,
    C = 1,
    Basic = 2, // the default of a new database
};

// The Types column that supplies type names: one setting for the whole process, shared by every
// database. It only ever names one of the three columns, so readers on other threads always see a whole
// name.
const char* TypeNameField();
// Sets TypeNameField for an IDEType value 0 to 2 and answers True; any other value leaves it unchanged
// and answers False.
bool SetTypeNameField(uint8_t ideType);

// Filter conditions of the signature tables (IGVFilterRecord): the field value is on the left, the
// filter value on the right. Any other operation code leaves the previous condition's result in force.
enum class FilterOperation : uint8_t {
    Equal = 1,
    NotEqual = 2,
    Greater = 3,
    Less = 4,
    GreaterOrEqual = 5,
    LessOrEqual = 6,
};
// Connector of every condition after the first: this value is AND, any other OR.
inline constexpr uint8_t FilterConnectorAnd = 0;

// Bits of a table's FilterOptions.
namespace FilterOptions {
inline constexpr uint32_t PartialCompare = 1; // string fields match on the filter value's length
inline constexpr uint32_t CaseInsensitive = 2; // string fields compare without regard to case
} // namespace FilterOptions

// A list of strings, each with a 32-bit integer. Strings cross as BSTRs; the list keeps them as 8-bit
// text of the ANSI code page. Every slot answers an HRESULT with its result in the last parameter; an
// index outside the list fails.
extern const IID IID_IGVStrings; // {0616CFA2-744D-11D4-ADDC-00500411BA0D}
struct IGVStrings : IUnknown {
    virtual HRESULT __stdcall Add(BSTR S, int32_t* Index) = 0;
    virtual HRESULT __stdcall AddObject(BSTR S, int32_t Value, int32_t* Index) = 0;
    virtual HRESULT __stdcall Clear() = 0;
    virtual HRESULT __stdcall Delete(int32_t Index) = 0;
    virtual HRESULT __stdcall IndexOf(BSTR S, int32_t* Index) = 0;
    virtual HRESULT __stdcall IndexOfObject(int32_t Value, int32_t* Index) = 0;
    virtual HRESULT __stdcall Remove(BSTR S) = 0;
    virtual HRESULT __stdcall RemoveObject(int32_t Value) = 0;
    virtual HRESULT __stdcall Get_Count(int32_t* Count) = 0;
    virtual HRESULT __stdcall Get_Strings(int32_t Index, BSTR* S) = 0;
    virtual HRESULT __stdcall Set_Strings(int32_t Index, BSTR S) = 0;
    virtual HRESULT __stdcall Get_Objects(int32_t Index, int32_t* Value) = 0;
    virtual HRESULT __stdcall Set_Objects(int32_t Index, int32_t Value) = 0;
};

// A list of 32-bit integers; same conventions as IGVStrings.
extern const IID IID_IGVIntegers; // {0616CFA1-744D-11D4-ADDC-00500411BA0D}
struct IGVIntegers : IUnknown {
    virtual HRESULT __stdcall Add(int32_t Value, int32_t* Index) = 0;
    virtual HRESULT __stdcall Clear() = 0;
    virtual HRESULT __stdcall Delete(int32_t Index) = 0;
    virtual HRESULT __stdcall IndexOf(int32_t Value, int32_t* Index) = 0;
    virtual HRESULT __stdcall Remove(int32_t Value) = 0;
    virtual HRESULT __stdcall Get_Count(int32_t* Count) = 0;
    virtual HRESULT __stdcall Get_Items(int32_t Index, int32_t* Value) = 0;
    virtual HRESULT __stdcall Set_Items(int32_t Index, int32_t Value) = 0;
};

// Entry tags of the call checker's message lists (IGVStrings objects).
inline constexpr int32_t MessageError = 0;
inline constexpr int32_t MessageWarning = 1;

// The interfaces of the nineteen signature tables; each is declared with its table's class.
struct IGVWinAPIStringValues;
struct IGVWinAPILibrariesTable;
struct IGVWinAPIPlatformsTable;
struct IGVWinAPITypesTable;
struct IGVWinAPIConstantsTable;
struct IGVWinAPIStructuresTable;
struct IGVWinAPIDescriptionTable;
struct IGVWinAPIFunctionsTable;
struct IGVWinAPIStructureParamsTable;
struct IGVWinAPIFunctionParamsTable;
struct IGVWinAPIFunctionPlatformLinks;
struct IGVWinAPIParamValues;
struct IGVWinAPIParamValuesCombination;
struct IGVWinAPIParamValuePlatformLinks;
struct IGVWinAPIFunctionParamsIgnoreList;
struct IGVWinAPIStructureParamsIgnoreList;
struct IGVWinAPITable;
struct IGVWinAPIDatabase;

// One filter condition of a signature table: the field, the value, the operation (FilterOperation) and
// the connector to the conditions before it (FilterConnectorAnd or OR).
extern const IID IID_IGVFilterRecord; // {D95AC1D1-C435-11D4-AE79-00500411BA0D}
struct IGVFilterRecord : IUnknown {
    virtual HRESULT __stdcall Get_FieldName(BSTR* Value) = 0;
    virtual HRESULT __stdcall Set_FieldName(BSTR Value) = 0;
    virtual HRESULT __stdcall Get_Value(VARIANT* Value) = 0;
    virtual HRESULT __stdcall Set_Value(VARIANT Value) = 0;
    virtual HRESULT __stdcall Get_Operation(BYTE* Value) = 0;
    virtual HRESULT __stdcall Set_Operation(BYTE Value) = 0;
    virtual HRESULT __stdcall Get_Connector(BYTE* Value) = 0;
    virtual HRESULT __stdcall Set_Connector(BYTE Value) = 0;
};

// A signature table: the host's data set (slots 7 to 44) and the table's own operations from slot 45
// on. Slots 45 and 46 repeat Cancel and Edit of the data set; in C++ a member of the same name and
// arguments would take over the base slot instead of adding one, so they carry other names here.
// Booleans are 16-bit except the result of LookupValue, which is 8-bit (0 or 1).
extern const IID IID_IGVWinAPITable; // {0616CFBB-744D-11D4-ADDC-00500411BA0D}
struct IGVWinAPITable : IGVDataSet {
    virtual HRESULT __stdcall CancelRecord() = 0;
    virtual HRESULT __stdcall EditRecord() = 0;
    virtual HRESULT __stdcall Delete() = 0;
    virtual HRESULT __stdcall BookmarkValid(IGVDataBookMark* BookMark, VARIANT_BOOL* Value) = 0;
    virtual HRESULT __stdcall FreeBookMark(IGVDataBookMark* BookMark) = 0;
    virtual HRESULT __stdcall Get_Loaded(VARIANT_BOOL* Value) = 0;
    virtual HRESULT __stdcall Get_Saved(VARIANT_BOOL* Value) = 0;
    virtual HRESULT __stdcall LoadFromFile(BSTR FileName) = 0;
    virtual HRESULT __stdcall LookupValue(
        BSTR KeyField, BSTR ResultField, VARIANT KeyValue, VARIANT* Value, BYTE* Found)
        = 0;
    virtual HRESULT __stdcall SaveToFile(BSTR FileName) = 0;
    virtual HRESULT __stdcall PushState() = 0;
    virtual HRESULT __stdcall PopState() = 0;
    virtual HRESULT __stdcall EmptyTable() = 0;
    virtual HRESULT __stdcall Refilter() = 0;
    virtual HRESULT __stdcall Get_DelimiterChar(CHAR* Value) = 0;
    virtual HRESULT __stdcall Set_DelimiterChar(CHAR Value) = 0;
    virtual HRESULT __stdcall Get_Database(IGVWinAPIDatabase** Value) = 0;
    virtual HRESULT __stdcall Get_TableName(BSTR* Value) = 0;
    virtual HRESULT __stdcall Get_FileName(BSTR* Value) = 0;
    virtual HRESULT __stdcall Set_FileName(BSTR Value) = 0;
    virtual HRESULT __stdcall ClearFilters() = 0;
    virtual HRESULT __stdcall AddFilter(BSTR FieldName, VARIANT Value, BYTE Operation, BYTE Connector) = 0;
    virtual HRESULT __stdcall ClearIndex() = 0;
    virtual HRESULT __stdcall BuildIndex(BSTR FieldNames) = 0;
    virtual HRESULT __stdcall Get_IndexFieldNames(BSTR* Value) = 0;
    virtual HRESULT __stdcall Get_Filtered(VARIANT_BOOL* Value) = 0;
    virtual HRESULT __stdcall Set_Filtered(VARIANT_BOOL Value) = 0;
    virtual HRESULT __stdcall Get_FilterOptions(LONG* Value) = 0;
    virtual HRESULT __stdcall Set_FilterOptions(LONG Value) = 0;
};

// The signature database. Every slot is safecall: an HRESULT, the result in the last out parameter.
// Booleans are 16-bit, texts wide strings. Slot numbers count IUnknown's three.
extern const IID IID_IGVWinAPIDatabase; // {0616CFA7-744D-11D4-ADDC-00500411BA0D}
struct IGVWinAPIDatabase : IUnknown {
    virtual HRESULT __stdcall Open() = 0; // 3
    virtual HRESULT __stdcall Get_Loaded(VARIANT_BOOL* Value) = 0;
    virtual HRESULT __stdcall SetFunctionPlatformLink(
        BSTR FunctionName, BSTR PlatformName, BYTE Compliance, BSTR Notes, VARIANT_BOOL* Value)
        = 0;
    virtual HRESULT __stdcall DeleteFunctionPlatformLink(
        BSTR FunctionName, BSTR PlatformName, VARIANT_BOOL* Value)
        = 0;
    virtual HRESULT __stdcall GetFunctionPlatformsByName(BSTR FunctionName, IGVStrings** Value) = 0;
    virtual HRESULT __stdcall GetFunctionCompliance(BSTR PlatformName, BSTR FunctionName, BYTE* Value) = 0;
    virtual HRESULT __stdcall IsNameInLibrary(BSTR LibraryName, BSTR Name, VARIANT_BOOL* Value) = 0;
    virtual HRESULT __stdcall QueryStub(int32_t Value, VARIANT_BOOL* Result) = 0; // 10
    virtual HRESULT __stdcall Get_Saved(VARIANT_BOOL* Value) = 0;
    virtual HRESULT __stdcall Get_Silent(VARIANT_BOOL* Value) = 0;
    virtual HRESULT __stdcall Get_PropertiesSaved(VARIANT_BOOL* Value) = 0;
    virtual HRESULT __stdcall Save() = 0;
    virtual HRESULT __stdcall SaveProperties() = 0;
    virtual HRESULT __stdcall LoadFromFile(BSTR FileName, VARIANT_BOOL* Value) = 0;
    virtual HRESULT __stdcall Close() = 0;
    virtual HRESULT __stdcall PrepareForCheck() = 0; // 18
    virtual HRESULT __stdcall GetCallText(int32_t Reserved, uint32_t StackAddress, BSTR* Text) = 0; // 19
    virtual HRESULT __stdcall CheckCallByName(
        BSTR FunctionName, BSTR LibraryName, uint32_t StackAddress, BSTR* Text, IGVStrings** Messages)
        = 0;
    virtual HRESULT __stdcall CheckCall(int32_t FunctionID, uint32_t StackAddress, IGVStrings** Messages) = 0;
    virtual HRESULT __stdcall CheckCallEx(
        int32_t FunctionID, uint32_t StackAddress, BSTR* Text, IGVStrings** Messages)
        = 0;
    virtual HRESULT __stdcall PrepareForNames() = 0; // 23
    virtual HRESULT __stdcall CheckResultByName(
        BSTR FunctionName, BSTR LibraryName, const VARIANT* Result, IGVStrings** Messages)
        = 0;
    virtual HRESULT __stdcall CheckResult(int32_t FunctionID, const VARIANT* Result, IGVStrings** Messages)
        = 0;
    virtual HRESULT __stdcall Get_Tables(int32_t Index, IGVWinAPITable** Value) = 0; // 26
    virtual HRESULT __stdcall Get_TableCount(int32_t* Value) = 0;
    virtual HRESULT __stdcall Get_FunctionsTable(IGVWinAPIFunctionsTable** Value) = 0;
    virtual HRESULT __stdcall Get_StructuresTable(IGVWinAPIStructuresTable** Value) = 0;
    virtual HRESULT __stdcall Get_ConstantsTable(IGVWinAPIConstantsTable** Value) = 0; // 30
    virtual HRESULT __stdcall Get_DescriptionTable(IGVWinAPIDescriptionTable** Value) = 0;
    virtual HRESULT __stdcall Get_TypesTable(IGVWinAPITypesTable** Value) = 0;
    virtual HRESULT __stdcall Get_PlatformsTable(IGVWinAPIPlatformsTable** Value) = 0;
    virtual HRESULT __stdcall Get_LibrariesTable(IGVWinAPILibrariesTable** Value) = 0;
    virtual HRESULT __stdcall Get_FunctionParamsTable(IGVWinAPIFunctionParamsTable** Value) = 0;
    virtual HRESULT __stdcall Get_StructureParamsTable(IGVWinAPIStructureParamsTable** Value) = 0;
    virtual HRESULT __stdcall Get_FunctionPlatformLinks(IGVWinAPIFunctionPlatformLinks** Value) = 0;
    virtual HRESULT __stdcall Get_FunctionParamValuesTable(IGVWinAPIParamValues** Value) = 0;
    virtual HRESULT __stdcall Get_FunctionParamValuesCombinationTable(IGVWinAPIParamValuesCombination** Value)
        = 0;
    virtual HRESULT __stdcall Get_StructureParamValuesTable(IGVWinAPIParamValues** Value) = 0; // 40
    virtual HRESULT __stdcall Get_StructureParamValuesCombinationTable(
        IGVWinAPIParamValuesCombination** Value)
        = 0;
    virtual HRESULT __stdcall Get_StringValuesTable(IGVWinAPIStringValues** Value) = 0;
    virtual HRESULT __stdcall Get_FunctionPVPL(IGVWinAPIParamValuePlatformLinks** Value) = 0;
    virtual HRESULT __stdcall Get_StructurePVPL(IGVWinAPIParamValuePlatformLinks** Value) = 0;
    virtual HRESULT __stdcall Get_FunctionParamsIgnoreList(IGVWinAPIFunctionParamsIgnoreList** Value) = 0;
    virtual HRESULT __stdcall Get_StructureParamsIgnoreList(IGVWinAPIStructureParamsIgnoreList** Value) = 0;
    virtual HRESULT __stdcall Get_CheckReferences(VARIANT_BOOL* Value) = 0;
    virtual HRESULT __stdcall Set_CheckReferences(VARIANT_BOOL Value) = 0;
    virtual HRESULT __stdcall Get_IDEType(BYTE* Value) = 0;
    virtual HRESULT __stdcall Set_IDEType(BYTE Value) = 0; // 50
    virtual HRESULT __stdcall Get_DeferTableLoading(VARIANT_BOOL* Value) = 0;
    virtual HRESULT __stdcall Set_DeferTableLoading(VARIANT_BOOL Value) = 0;
    virtual HRESULT __stdcall Get_FileName(BSTR* Value) = 0;
    virtual HRESULT __stdcall Set_FileName(BSTR Value) = 0;
    virtual HRESULT __stdcall Get_AuxText(BSTR* Value) = 0;
    virtual HRESULT __stdcall Set_AuxText(BSTR Value) = 0;
};
