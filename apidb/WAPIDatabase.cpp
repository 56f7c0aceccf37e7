#include "apidb/WAPIDatabase.h"

#include "apidb/WAPICheckSupport.h"
#include "apidb/WAPICombinationTables.h"
#include "apidb/WAPIConstantsTable.h"
#include "apidb/WAPIDescriptionTable.h"
#include "apidb/WAPIFunctionsTable.h"
#include "apidb/WAPIIgnoreLists.h"
#include "apidb/WAPILibrariesTable.h"
#include "apidb/WAPILinksTables.h"
#include "apidb/WAPIParamValuesTables.h"
#include "apidb/WAPIParamsTables.h"
#include "apidb/WAPIPlatformsTable.h"
#include "apidb/WAPIStringValuesTable.h"
#include "apidb/WAPIStructuresTable.h"
#include "apidb/WAPITypesTable.h"
#include "apidb/WAPIValuePlatformLinks.h"

#include <cmath>

namespace {

// The stored float rounded to the nearest integer, halves to the even one, cut to its low 32 bits as the
// integer kinds keep them. A value that is no 64-bit integer once rounded cannot be cut and raises.
int32_t RoundedLow32(double value)
{
    const double rounded = std::nearbyint(value); // the default rounding mode: to nearest, halves to even
    // Written as a negated comparison so that NaN raises too, along with the infinities and any
    // magnitude from 2^63 up.
    if (!(std::fabs(rounded) < 9223372036854775808.0))
        throw Exception("Invalid floating point operation");
    // The cut is made on unsigned types, where dropping the high bits is well defined: 4294967298
    // gives 2, and 4294967295 gives -1 once read as signed.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(rounded))));
}

VARIANT VariantOf(VARTYPE type)
{
    VARIANT v;
    // VariantInit sets only the type, not the value, so a caller must fill the member that belongs
    // to the type; VT_NULL needs none.
    VariantInit(&v);
    v.vt = type;
    return v;
}

} // namespace

TGVWinAPIDatabase::TGVWinAPIDatabase(bool silent)
    : Link(std::make_shared<TGVDatabaseLink>())
    , ValueCache(std::make_unique<TGVValueCache>())
{
    Silent = silent ? 1 : 0;
    SetTypeNameField(2);
    auto add = [&](auto* table) {
        Tables.push_back(table);
        return table;
    };
    StringValues = add(TCustomHLBAutoIntfObject::Create<TGVWinAPIStringValuesTable>(this));
    Libraries = add(TCustomHLBAutoIntfObject::Create<TGVWinAPILibrariesTable>(this));
    Platforms = add(TCustomHLBAutoIntfObject::Create<TGVWinAPIPlatformsTable>(this));
    Types = add(TCustomHLBAutoIntfObject::Create<TGVWinAPITypesTable>(this));
    Constants = add(TCustomHLBAutoIntfObject::Create<TGVWinAPIConstantsTable>(this));
    Structures = add(TCustomHLBAutoIntfObject::Create<TGVWinAPIStructuresTable>(this));
    Descriptions = add(TCustomHLBAutoIntfObject::Create<TGVWinAPIDescriptionTable>(this));
    Functions = add(TCustomHLBAutoIntfObject::Create<TGVWinAPIFunctionsTable>(this));
    StructureParams = add(TCustomHLBAutoIntfObject::Create<TGVWinAPIStructureParamsTable>(this));
    FunctionParams = add(TCustomHLBAutoIntfObject::Create<TGVWinAPIFunctionParamsTable>(this));
    FunctionPlatformLinks = add(TCustomHLBAutoIntfObject::Create<TGVWinAPIFunctionPlatformLinks>(this));
    FunctionParamValues = add(TCustomHLBAutoIntfObject::Create<TGVWinAPIFunctionParamValuesTable>(this));
    FunctionParamsCombination
        = add(TCustomHLBAutoIntfObject::Create<TGVWinAPIFunctionParamValuesCombinationTable>(this));
    StructureParamValues = add(TCustomHLBAutoIntfObject::Create<TGVWinAPIStructureParamValuesTable>(this));
    StructureParamsCombination
        = add(TCustomHLBAutoIntfObject::Create<TGVWinAPIStructureParamValuesCombinationTable>(this));

    FunctionPVPL = add(TCustomHLBAutoIntfObject::Create<TGVWinAPIParamValuePlatformLinks>(this));
    FunctionPVPL->TableName = "FunctionPVPL";
    FunctionPVPL->FileName = "FunctionPVPL.dat";
    FunctionPVPL->ParamValuesTable = FunctionParamValues;
    FunctionParamValues->PlatformLinksTable = FunctionPVPL;

    StructurePVPL = add(TCustomHLBAutoIntfObject::Create<TGVWinAPIParamValuePlatformLinks>(this));
    StructurePVPL->TableName = "StructurePVPL";
    StructurePVPL->FileName = "StructurePVPL.dat";
    StructurePVPL->ParamValuesTable = StructureParamValues;
    StructureParamValues->PlatformLinksTable = StructurePVPL;

    FunctionParamsIgnoreList = add(TCustomHLBAutoIntfObject::Create<TGVWinAPIFunctionParamsIgnoreList>(this));
    FunctionParamsIgnoreList->ParamsTable = FunctionParams;
    FunctionParamsIgnoreList->ParamValuesTable = FunctionParamValues;

    StructureParamsIgnoreList
        = add(TCustomHLBAutoIntfObject::Create<TGVWinAPIStructureParamsIgnoreList>(this));
    StructureParamsIgnoreList->ParamsTable = StructureParams;
    StructureParamsIgnoreList->ParamValuesTable = StructureParamValues;

    FunctionParamValues->CombinationTable = FunctionParamsCombination;
    FunctionParamValues->ParamsTable = FunctionParams;
    StructureParamValues->CombinationTable = StructureParamsCombination;
    StructureParamValues->ParamsTable = StructureParams;
    FunctionParamsCombination->ParamValuesTable = FunctionParamValues;
    StructureParamsCombination->ParamValuesTable = StructureParamValues;
    FunctionParams->ParamValuesTable = FunctionParamValues;
    StructureParams->ParamValuesTable = StructureParamValues;

    for (TGVCustomWinAPITable* table : Tables)
        table->Intf()->AddRef();
}

// A table that a caller still holds outlives the database and its neighbours: it forgets them first, so
// that it answers as a table of no database instead of reaching freed memory.
TGVWinAPIDatabase::~TGVWinAPIDatabase()
{
    {
        // Waits for a check or an object's slot that is still at work on the tables.
        TGVDatabaseLock lock(*Link);
        Link->Alive = false;
        FunctionPVPL->ParamValuesTable = nullptr;
        StructurePVPL->ParamValuesTable = nullptr;
        for (TGVWinAPIParamValuesTable* values :
            {static_cast<TGVWinAPIParamValuesTable*>(FunctionParamValues),
                static_cast<TGVWinAPIParamValuesTable*>(StructureParamValues)}) {
            values->PlatformLinksTable = nullptr;
            values->CombinationTable = nullptr;
            values->ParamsTable = nullptr;
        }
        for (TGVWinAPICustomParamsIgnoreList* list :
            {static_cast<TGVWinAPICustomParamsIgnoreList*>(FunctionParamsIgnoreList),
                static_cast<TGVWinAPICustomParamsIgnoreList*>(StructureParamsIgnoreList)}) {
            list->ParamsTable = nullptr;
            list->ParamValuesTable = nullptr;
        }
        FunctionParamsCombination->ParamValuesTable = nullptr;
        StructureParamsCombination->ParamValuesTable = nullptr;
        FunctionParams->ParamValuesTable = nullptr;
        StructureParams->ParamValuesTable = nullptr;
        for (TGVCustomWinAPITable* table : Tables)
            table->Database = nullptr;
    }
    for (TGVCustomWinAPITable* table : Tables)
        table->Intf()->Release();
    Tables.clear();
}

TGVCustomWinAPITable* TGVWinAPIDatabase::Table(int32_t index) const
{
    // The negative test comes first, since the cast would turn -1 into a huge index. Valid indexes
    // run from 0 to 18; others give null.
    if (index < 0 || static_cast<size_t>(index) >= Tables.size())
        return nullptr;
    return Tables[static_cast<size_t>(index)];
}

std::string AnsiText(const std::wstring& text)
{
    // WideCharToMultiByte treats a length of zero as an error, so empty text is answered without
    // calling it.
    if (text.empty())
        return {};
    // The first call only measures. The result is in bytes, which can outnumber the wide
    // characters in a multi-byte code page. With an explicit length no terminator is counted, and
    // embedded null characters are kept.
    const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string TGVWinAPIDatabase::GetFileName()
{
    return AnsiText(FileName);
}

IGVWinAPIDatabase* TGVWinAPIDatabase::GetDatabaseInterface()
{
    // The returned pointer carries a reference that the caller must release.
    AddRef();
    return this;
}

TGVCustomWinAPITable* TGVWinAPIDatabase::GetPlatformsTable()
{
    return Table(tiPlatforms);
}

TGVWinAPIDatabase* DatabaseOf(TGVTableOwner* owner)
{
    // Gives null for a null owner as well as for an owner of another class, so callers test the
    // result before using it.
    return dynamic_cast<TGVWinAPIDatabase*>(owner);
}

HRESULT TGVWinAPIDatabase::Get_Loaded(VARIANT_BOOL* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = Bool16(Loaded); });
}

HRESULT TGVWinAPIDatabase::QueryStub(int32_t, VARIANT_BOOL* Result)
{
    // The answer is false whatever number is passed.
    return WAPISafeCall([&] { WAPIOut(Result) = VARIANT_FALSE; });
}

HRESULT TGVWinAPIDatabase::Get_Silent(VARIANT_BOOL* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = Bool16(Silent != 0); });
}

HRESULT TGVWinAPIDatabase::Get_PropertiesSaved(VARIANT_BOOL* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = Bool16(PropertiesSaved != 0); });
}

HRESULT TGVWinAPIDatabase::Get_Tables(int32_t Index, IGVWinAPITable** Value)
{
    return WAPISafeCall([&] {
        TGVCustomWinAPITable* table = Table(Index);
        IGVWinAPITable* intf = table ? table->Intf() : nullptr;
        // The reference is taken for the caller, who releases it. An index out of range hands out
        // a null interface instead of raising.
        if (intf)
            intf->AddRef();
        WAPIOut(Value) = intf;
    });
}

HRESULT TGVWinAPIDatabase::Get_TableCount(int32_t* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = static_cast<int32_t>(Tables.size()); });
}

HRESULT TGVWinAPIDatabase::Get_FunctionsTable(IGVWinAPIFunctionsTable** Value)
{
    // This getter and the typed ones after it differ only in the member they pass. The constructor
    // sets all these members.
    return WAPISafeCall([&] { HandOutRef(Functions, Value); });
}
HRESULT TGVWinAPIDatabase::Get_StructuresTable(IGVWinAPIStructuresTable** Value)
{
    return WAPISafeCall([&] { HandOutRef(Structures, Value); });
}
HRESULT TGVWinAPIDatabase::Get_ConstantsTable(IGVWinAPIConstantsTable** Value)
{
    return WAPISafeCall([&] { HandOutRef(Constants, Value); });
}
HRESULT TGVWinAPIDatabase::Get_DescriptionTable(IGVWinAPIDescriptionTable** Value)
{
    return WAPISafeCall([&] { HandOutRef(Descriptions, Value); });
}
HRESULT TGVWinAPIDatabase::Get_TypesTable(IGVWinAPITypesTable** Value)
{
    return WAPISafeCall([&] { HandOutRef(Types, Value); });
}
HRESULT TGVWinAPIDatabase::Get_PlatformsTable(IGVWinAPIPlatformsTable** Value)
{
    return WAPISafeCall([&] { HandOutRef(Platforms, Value); });
}
HRESULT TGVWinAPIDatabase::Get_LibrariesTable(IGVWinAPILibrariesTable** Value)
{
    return WAPISafeCall([&] { HandOutRef(Libraries, Value); });
}
HRESULT TGVWinAPIDatabase::Get_FunctionParamsTable(IGVWinAPIFunctionParamsTable** Value)
{
    return WAPISafeCall([&] { HandOutRef(FunctionParams, Value); });
}
HRESULT TGVWinAPIDatabase::Get_StructureParamsTable(IGVWinAPIStructureParamsTable** Value)
{
    return WAPISafeCall([&] { HandOutRef(StructureParams, Value); });
}
HRESULT TGVWinAPIDatabase::Get_FunctionPlatformLinks(IGVWinAPIFunctionPlatformLinks** Value)
{
    return WAPISafeCall([&] { HandOutRef(FunctionPlatformLinks, Value); });
}
HRESULT TGVWinAPIDatabase::Get_FunctionParamValuesTable(IGVWinAPIParamValues** Value)
{
    return WAPISafeCall([&] { HandOutRef(FunctionParamValues, Value); });
}
HRESULT TGVWinAPIDatabase::Get_FunctionParamValuesCombinationTable(IGVWinAPIParamValuesCombination** Value)
{
    return WAPISafeCall([&] { HandOutRef(FunctionParamsCombination, Value); });
}
HRESULT TGVWinAPIDatabase::Get_StructureParamValuesTable(IGVWinAPIParamValues** Value)
{
    return WAPISafeCall([&] { HandOutRef(StructureParamValues, Value); });
}
HRESULT TGVWinAPIDatabase::Get_StructureParamValuesCombinationTable(IGVWinAPIParamValuesCombination** Value)
{
    return WAPISafeCall([&] { HandOutRef(StructureParamsCombination, Value); });
}
HRESULT TGVWinAPIDatabase::Get_StringValuesTable(IGVWinAPIStringValues** Value)
{
    return WAPISafeCall([&] { HandOutRef(StringValues, Value); });
}
HRESULT TGVWinAPIDatabase::Get_FunctionPVPL(IGVWinAPIParamValuePlatformLinks** Value)
{
    return WAPISafeCall([&] { HandOutRef(FunctionPVPL, Value); });
}
HRESULT TGVWinAPIDatabase::Get_StructurePVPL(IGVWinAPIParamValuePlatformLinks** Value)
{
    return WAPISafeCall([&] { HandOutRef(StructurePVPL, Value); });
}
HRESULT TGVWinAPIDatabase::Get_FunctionParamsIgnoreList(IGVWinAPIFunctionParamsIgnoreList** Value)
{
    return WAPISafeCall([&] { HandOutRef(FunctionParamsIgnoreList, Value); });
}
HRESULT TGVWinAPIDatabase::Get_StructureParamsIgnoreList(IGVWinAPIStructureParamsIgnoreList** Value)
{
    return WAPISafeCall([&] { HandOutRef(StructureParamsIgnoreList, Value); });
}

HRESULT TGVWinAPIDatabase::Get_CheckReferences(VARIANT_BOOL* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = Bool16(CheckReferences); });
}

HRESULT TGVWinAPIDatabase::Set_CheckReferences(VARIANT_BOOL Value)
{
    // Any non-zero value switches the checks on, not just VARIANT_TRUE, which is -1.
    return WAPISafeCall([&] { CheckReferences = Value != 0; });
}

HRESULT TGVWinAPIDatabase::Get_IDEType(BYTE* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = IDEType; });
}

HRESULT TGVWinAPIDatabase::Set_IDEType(BYTE Value)
{
    return WAPISafeCall([&] {
        // Setting the same type again must not mark the properties as unsaved.
        if (Value == IDEType)
            return;
        IDEType = Value;
        // The type name field has to follow the IDE type, so the two are changed together.
        SetTypeNameField(Value);
        PropertiesSaved = 0;
    });
}

HRESULT TGVWinAPIDatabase::Get_DeferTableLoading(VARIANT_BOOL* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = Bool16(DeferTableLoading != 0); });
}

HRESULT TGVWinAPIDatabase::Set_DeferTableLoading(VARIANT_BOOL Value)
{
    return WAPISafeCall([&] { DeferTableLoading = Value ? 1 : 0; });
}

HRESULT TGVWinAPIDatabase::Get_FileName(BSTR* Value)
{
    // The length is passed explicitly, so embedded null characters survive, and an empty name
    // becomes an allocated empty BSTR rather than null. The caller frees it.
    return WAPISafeCall([&] { WAPIOut(Value) = SysAllocStringLen(FileName.data(), UINT(FileName.size())); });
}

HRESULT TGVWinAPIDatabase::Set_FileName(BSTR Value)
{
    // A null BSTR is the usual COM form of an empty string, so it clears the name; assigning from
    // a null pointer directly would be undefined.
    return WAPISafeCall([&] { FileName.assign(Value ? Value : L"", Value ? SysStringLen(Value) : 0); });
}

HRESULT TGVWinAPIDatabase::Get_AuxText(BSTR* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = SysAllocStringLen(AuxText.data(), UINT(AuxText.size())); });
}

HRESULT TGVWinAPIDatabase::Set_AuxText(BSTR Value)
{
    // As with the file name, null clears the text and the BSTR's own length is used.
    return WAPISafeCall([&] { AuxText.assign(Value ? Value : L"", Value ? SysStringLen(Value) : 0); });
}

VARIANT TGVWinAPIDatabase::ConstantToVariant(uint8_t TypeKind, double Value)
{
    // The parameter has the same name as the enum and hides it, hence the leading :: in the cast.
    // The case labels need none, since a name before :: is looked up only among types and
    // namespaces.
    switch (static_cast<::TypeKind>(TypeKind)) {
    case TypeKind::Unknown:
    case TypeKind::Signed64:
    case TypeKind::Unsigned64:
    case TypeKind::Float:
    case TypeKind::Variant: {
        // The 64-bit kinds travel as the stored double, without rounding or cutting; a double
        // holds every integer exactly only up to 2^53.
        VARIANT v = VariantOf(VT_R8);
        v.dblVal = Value;
        return v;
    }
    case TypeKind::Signed32:
    case TypeKind::Signed16: {
        VARIANT v = VariantOf(VT_I4);
        // Signed16 is cut to 32 bits like Signed32, not to 16: 70000 stays 70000. 2.5 gives 2 and
        // 3.5 gives 4.
        v.lVal = RoundedLow32(Value);
        return v;
    }
    case TypeKind::Byte: {
        VARIANT v = VariantOf(VT_I4);
        // Only the low byte is kept: 300 gives 44 and -1 gives 255.
        v.lVal = RoundedLow32(Value) & 0xFF;
        return v;
    }
    case TypeKind::Unsigned16:
    case TypeKind::Unsigned32: {
        // Read back as a signed 32-bit number: 4294967295 gives -1.0, as the stored values expect.
        VARIANT v = VariantOf(VT_R8);
        // The constants table's ValueText shows the same stored 4294967295 as unsigned, so the
        // variant and the display text of one row can differ.
        v.dblVal = RoundedLow32(Value);
        return v;
    }
    case TypeKind::Boolean: {
        VARIANT v = VariantOf(VT_BOOL);
        v.boolVal = Bool16(Value != 0.0);
        return v;
    }
    case TypeKind::String:
    case TypeKind::UNIString: {
        VARIANT v = VariantOf(VT_BSTR);
        // The value is the ID of the text, not the text. The new BSTR passes to the caller with
        // the variant.
        v.bstrVal = ToBSTR(StringValueText(Value));
        return v;
    }
    default:
        // A kind without a case above gives Null. Constant is one of them: a reference to another
        // constant is not followed here.
        return VariantOf(VT_NULL);
    }
}

// Through the ValueStringID index when the table has it (no cursor moves), else by a locate whose
// cursor, filter and display state are put back afterwards, also when the search raises.
std::string TGVWinAPIDatabase::StringValueText(double valueStringID)
{
    TGVCustomWinAPITable& table = *StringValues;
    TField* text = &table.Table().FieldByName("ValueString");
    const std::vector<TValue> key{TValue::OfFloat(valueStringID)};
    // The index must be on exactly this one field; a table indexed otherwise takes the slower path
    // below.
    if (table.GetIndexFieldNames() == "ValueStringID") {
        const int32_t recNo = table.FindInIndex(key);
        // Record numbers from the index start at 1 and StoredValue counts from 0, so record 3 is
        // read at position 2. Zero or less means not found and gives empty text.
        return recNo > 0 ? table.Table().StoredValue(recNo - 1, *text).s : std::string();
    }
    // RestoreAfterSearch must undo this pair on each way out, or the table would keep the search's
    // cursor and stay in its update state.
    table.DoPushState();
    table.BeginUpdate();
    std::string found;
    try {
        if (table.DoLocateRecord("ValueStringID", key, false))
            found = text->AsString();
    } catch (...) {
        // The search's own exception is passed on after the restore, unless the restore raises one
        // itself, which then takes its place.
        RestoreAfterSearch(table);
        throw;
    }
    RestoreAfterSearch(table);
    return found;
}

void TGVWinAPIDatabase::RestoreAfterSearch(TGVCustomWinAPITable& table)
{
    try {
        // The state is popped while the update is still open. EndUpdate has to run even if this
        // raises, because each BeginUpdate needs its matching end.
        table.DoPopState();
    } catch (...) {
        table.EndUpdate();
        throw;
    }
    table.EndUpdate();
}
