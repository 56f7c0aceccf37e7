#include "apidb/WAPIParamsTables.h"

#include "apidb/WAPICheckSupport.h"
#include "apidb/WAPIConstantsTable.h"
#include "apidb/WAPIDatabase.h"
#include "apidb/WAPIFunctionsTable.h"
#include "apidb/WAPIParamValuesTables.h"
#include "apidb/WAPIStructuresTable.h"
#include "apidb/WAPITypesTable.h"

// COM clients ask for the interfaces by these exact numbers and the GetInterface methods compare
// against them, so changing one makes the queries of existing clients fail.
const IID IID_IGVWinAPIParametersTable
    = {0x0616CFA9, 0x744D, 0x11D4, {0xAD, 0xDC, 0x00, 0x50, 0x04, 0x11, 0xBA, 0x0D}};
const IID IID_IGVWinAPIFunctionParamsTable
    = {0x0616CFAA, 0x744D, 0x11D4, {0xAD, 0xDC, 0x00, 0x50, 0x04, 0x11, 0xBA, 0x0D}};
const IID IID_IGVWinAPIStructureParamsTable
    = {0x0616CFAB, 0x744D, 0x11D4, {0xAD, 0xDC, 0x00, 0x50, 0x04, 0x11, 0xBA, 0x0D}};

namespace {

// Reaches the protected sorted index of another table for the walk of equal keys after FindInIndex.
struct IndexEntries : TGVCustomWinAPITable {
    // Index is protected in the base class. Naming it through a derived struct makes the access
    // legal, and the member pointer still has the base class's type, so it can be applied to a
    // table that is not an IndexEntries. The result is a reference into the table, valid only as
    // long as its index is not rebuilt.
    static const std::vector<int32_t>& Of(const TGVCustomWinAPITable& table)
    {
        return table.*(&IndexEntries::Index);
    }
};

} // namespace

// --- TGVWinAPICustomParamsTable ----------------------------------------------------------------------
TGVWinAPICustomParamsTable::TGVWinAPICustomParamsTable(TGVTableOwner* database)
    : TGVCustomWinAPITable(database)
    , paramID_(&Table().AddField("ParamID", ftAutoInc))
    , identifireID_(&Table().AddField("IdentifireID", ftInteger))
    , paramType_(&Table().AddField("ParamType", ftInteger))
    , paramTypeID_(&Table().AddField("ParamTypeID", ftSmallint))
    , byReference_(&Table().AddField("ByReference", ftBoolean))
    , arrayRef_(&Table().AddField("ArrayRef", ftSmallint))
    , paramName_(&Table().AddField("ParamName", ftString, 50))
    , paramPos_(&Table().AddField("ParamPos", ftSmallint))
    , valueUsage_(&Table().AddField("ValueUsage", ftBoolean))
    , hasValues_(&Table().AddField("HasValues", ftSmallint))
    , hasIgnoreConditions_(&Table().AddField("HasIgnoreConditions", ftSmallint))
    , checkConditions_(&Table().AddField("CheckConditions", ftInteger))
    , arraySize_(&Table().AddField("ArraySize", ftInteger))
    , arraySizeKind_(&Table().AddField("ArraySizeKind", ftSmallint))
    , otherTypesPossible_(&Table().AddField("OtherTypesPossible", ftBoolean))
{
    CacheFieldSizes();
}

TGVWinAPICustomParamsTable::~TGVWinAPICustomParamsTable()
{
    ClearValues();
}

void* TGVWinAPICustomParamsTable::GetInterface(REFIID iid)
{
    if (iid == IID_IGVWinAPIParametersTable)
        return static_cast<IGVWinAPIParametersTable*>(this);
    return TGVCustomWinAPITable::GetInterface(iid);
}

void TGVWinAPICustomParamsTable::PostColumn(TGVCustomWinAPITable& table, TField& field, const TValue& value)
{
    PostValue(table.Table(), field, value);
}

// Reads one cell by its 0-based storage position, so rows hidden by a filter are seen as well and
// the cursor stays where it is. During a post it gives the values as last stored, not the pending
// ones, which the duplicate checks below depend on. A conversion that writes nothing yields 0.
int32_t StoredInt(const TMemData& table, const TField& field, int storagePos)
{
    int32_t v = 0;
    ValueToInt32(table.StoredValue(storagePos, field), v);
    return v;
}

void TGVWinAPICustomParamsTable::BeginTableAccess(TGVCustomWinAPITable& table)
{
    // The state is pushed before the filter is switched off; the other way round, the saved state
    // would say "not filtered" and the caller's filter would be lost.
    table.DoPushState();
    table.Table().DisableControls();
    table.DoSetFiltered(false);
}

void TGVWinAPICustomParamsTable::EndTableAccess(TGVCustomWinAPITable& table)
{
    // Filter and position come back before the controls are enabled, so that attached controls do
    // not redraw at a position used only for the search.
    table.DoPopState();
    table.Table().EnableControls();
}

// A closed table gives -1. LoadValues and GetRecordTypeKind take a negative index as "no row", so
// callers can pass the result on without testing it.
int32_t TGVWinAPICustomParamsTable::CurrentRecordIndex()
{
    return Table().Active() ? Table().CurrentStoredPos() : -1;
}

int32_t TGVWinAPICustomParamsTable::GetIdentifireID()
{
    return IdentifireIDField().AsInteger();
}

void TGVWinAPICustomParamsTable::SetIdentifireID(int32_t value)
{
    SetColumn(IdentifireIDField(), TValue::OfInt(value));
}

// --- handlers and rules ------------------------------------------------------------------------------
void TGVWinAPICustomParamsTable::DoAfterEdit(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoAfterEdit(dataSet);
    // What DoBeforePost regards as unchanged. A row opened with ParamID 12 and position 3 that
    // keeps both, and its owner, skips the duplicate searches.
    OldParamID = ParamIDField().AsInteger();
    OldParamPos = ParamPosField().AsInteger();
    OldIdentifireID = IdentifireIDField().AsInteger();
}

void TGVWinAPICustomParamsTable::DoBeforePost(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoBeforePost(dataSet);
    const int32_t paramID = ParamIDField().AsInteger();
    if (paramID != OldParamID && dataSet.CountValue(ParamIDField(), TValue::OfInt(paramID)) > 0)
        throw Exception("Duplicated values in the ParamID field.");

    const int32_t owner = IdentifireIDField().AsInteger();
    const int32_t pos = int16_t(ParamPosField().AsInteger());
    if (pos != OldParamPos || owner != OldIdentifireID) {
        // The owner's rows through the column's hash index (every loaded row asks); owner 0 also
        // stands for rows without one.
        auto taken = [&](int p) { return int16_t(StoredInt(dataSet, ParamPosField(), p)) == pos; };
        if (owner == 0) {
            for (int p = 0; p < dataSet.StoredCount(); ++p)
                if (StoredInt(dataSet, IdentifireIDField(), p) == owner && taken(p))
                    throw Exception("Duplicated param position.");
        } else {
            for (int p : dataSet.StoredPositionsOf(IdentifireIDField(), TValue::OfInt(owner)))
                if (taken(p))
                    throw Exception("Duplicated param position.");
        }
    }

    if (!ReferenceChecksOn(Database))
        return;
    const int32_t size = ArraySizeField().AsInteger();
    switch (ArraySizeKind(uint8_t(ArraySizeKindField().AsInteger()))) {
    case ArraySizeKind::askNone:
        ArraySizeKindField().SetValue(TValue::OfInt(0));
        ArraySizeField().SetValue(TValue::OfInt(0));
        break;
    case ArraySizeKind::askParam:
        if (dataSet.CountValue(ParamIDField(), TValue::OfInt(size)) == 0)
            throw Exception("Invalid array size.");
        break;
    case ArraySizeKind::askFixed:
        if (size == 0)
            throw Exception("Invalid array size.");
        break;
    case ArraySizeKind::askConstant: {
        TGVWinAPIDatabase* db = DatabaseOf(Database);
        if (!HoldsValue(db ? db->Constants : nullptr, "ID", TValue::OfInt(size)))
            throw Exception("Invalid array size.");
        break;
    }
    }
}

void TGVWinAPICustomParamsTable::DoAfterPost(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoAfterPost(dataSet);
    // An insert has no recorded edit to compare with, so it must find zeros here for its non-zero
    // keys to count as changed. With the old values still in place, a new row at the position just
    // posted would equal them and skip the duplicate search.
    OldParamID = OldIdentifireID = OldParamPos = 0;
}

// A cancelled edit must not leave its values behind for the next insert to be compared with.
void TGVWinAPICustomParamsTable::DoAfterCancel(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoAfterCancel(dataSet);
    OldParamID = OldIdentifireID = OldParamPos = 0;
}

// A parameter's values go with it, whatever CheckReferences says.
void TGVWinAPICustomParamsTable::DoBeforeDelete(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoBeforeDelete(dataSet);
    // Emptying only drops the rows from memory: the values keep theirs, as their file does.
    if (Emptying || !ParamValuesTable || !ParamValuesTable->Table().Active())
        return;
    TGVWinAPIParamValuesTable& values = *ParamValuesTable;
    TMemData& t = values.Table();
    TField* key = t.FindField("ParamID");
    if (!key)
        return;
    const int32_t paramID = ParamIDField().AsInteger();
    WithTableAccess(values, [&] {
        t.First();
        while (!t.Eof()) {
            if (key->AsInteger() == paramID)
                t.Delete();
            else
                t.Next();
        }
    });
}

// --- value cache -------------------------------------------------------------------------------------
void TGVWinAPICustomParamsTable::ClearValues()
{
    while (!Values.empty())
        Values.pop_back();
}

// Rebuilds Values for the parameter at a 0-based storage position. When the values table is
// indexed on ParamID, the matching rows are read straight from the index; otherwise a temporary
// filter finds them. The order of the list is that of the way taken.
void TGVWinAPICustomParamsTable::LoadValues(int32_t recordIndex)
{
    // Without a values table the present list is kept. Past this point it is emptied first, so an
    // index out of range, a closed values table or a parameter without values all leave an empty
    // list.
    if (!ParamValuesTable)
        return;
    ClearValues();
    if (recordIndex < 0 || recordIndex >= Table().StoredCount())
        return;
    TGVWinAPIParamValuesTable& values = *ParamValuesTable;
    TMemData& t = values.Table();
    TField* keyField = t.FindField("ParamID");
    if (!keyField || !t.Active())
        return;
    const int32_t key = StoredInt(Table(), ParamIDField(), recordIndex);
    // Each object is given the storage position of its row, which does not depend on the filter or
    // cursor used to find it.
    auto add = [&](int32_t pos) {
        auto* v = new TGVParamValue(&values, pos);
        v->AddRef();
        Values.emplace_back(v);
    };

    // Only an index on exactly this field is used, since the walk needs equal ParamIDs side by
    // side. Any other index, also one with further fields, goes to the filter below.
    if (values.GetIndexFieldNames() == "ParamID") {
        int32_t at = -1;
        if (values.FindInIndex({TValue::OfInt(key)}, &at) < 0)
            return;
        const std::vector<int32_t>& index = IndexEntries::Of(values);
        // The walk only goes forward, so it relies on the search giving the first of the equal
        // keys. With indexed ParamIDs 3, 7, 7, 9 and key 7 it starts at entry 1, adds entries 1
        // and 2 and stops at the 9. The entries of the index are storage positions.
        for (size_t i = size_t(at); i < index.size() && StoredInt(t, *keyField, index[i]) == key; ++i)
            add(index[i]);
        return;
    }

    WithTableAccess(values, [&] {
        // Conditions already on the table would be joined to the new one and could hide some of
        // the parameter's values, so they are removed first.
        values.DoClearFilters();
        values.DoAddFilter(
            "ParamID", TValue::OfInt(key), uint8_t(FilterOperation::Equal), FilterConnectorAnd);
        values.DoSetFiltered(true);
        for (t.First(); !t.Eof(); t.Next())
            add(t.CurrentStoredPos());
    });
}

// Finds the TypeKind of a parameter's type by walking the stored rows of Types, so neither table's
// cursor or filter matters. The result 0 covers every failure alike: an index out of range, a
// missing table or field, a type that is not found and a parameter that does not refer to a type.
uint8_t TGVWinAPICustomParamsTable::GetRecordTypeKind(int32_t recordIndex)
{
    if (recordIndex < 0 || recordIndex >= Table().StoredCount())
        return 0;
    // ParamType is an ID of the Types table only for this kind. For a function or a structure, the
    // same number would hit an unrelated type.
    if (int16_t(StoredInt(Table(), ParamTypeIDField(), recordIndex)) != int16_t(TypeRefKind::Type))
        return 0;
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    TGVCustomWinAPITable* types = db ? static_cast<TGVCustomWinAPITable*>(db->Types) : nullptr;
    if (!types)
        return 0;
    const TMemData& t = types->Table();
    TField* typeID = t.FindField("TypeID");
    TField* typeKind = t.FindField("TypeKind");
    if (!typeID || !typeKind)
        return 0;
    const int32_t type = StoredInt(Table(), ParamTypeField(), recordIndex);
    for (int p = 0; p < t.StoredCount(); ++p)
        if (StoredInt(t, *typeID, p) == type)
            return uint8_t(StoredInt(t, *typeKind, p));
    return 0;
}

// --- IGVWinAPIParametersTable ------------------------------------------------------------------------
HRESULT TGVWinAPICustomParamsTable::Get_ParamPos(int32_t* Value)
{
    return SafeCall([&] { WAPIOut(Value) = ParamPosField().AsInteger(); });
}

HRESULT TGVWinAPICustomParamsTable::Set_ParamPos(int32_t Value)
{
    return SafeCall([&] { SetColumn(ParamPosField(), TValue::OfInt(Value)); });
}

HRESULT TGVWinAPICustomParamsTable::Get_ByReference(VARIANT_BOOL* Value)
{
    return SafeCall([&] { WAPIOut(Value) = Bool16(ByReferenceField().AsBoolean()); });
}

HRESULT TGVWinAPICustomParamsTable::Set_ByReference(VARIANT_BOOL Value)
{
    return SafeCall([&] { SetColumn(ByReferenceField(), TValue::OfBool(Value != 0)); });
}

HRESULT TGVWinAPICustomParamsTable::Get_ParamTypeID(BYTE* Value)
{
    // Getter and setter pass the number through the same enum conversion, so the caller sees the
    // kind as this code understands it and not the raw column.
    return SafeCall(
        [&] { WAPIOut(Value) = BYTE(TypeRefKindToInt(IntToTypeRefKind(ParamTypeIDField().AsInteger()))); });
}

HRESULT TGVWinAPICustomParamsTable::Set_ParamTypeID(BYTE Value)
{
    return SafeCall(
        [&] { SetColumn(ParamTypeIDField(), TValue::OfInt(TypeRefKindToInt(IntToTypeRefKind(Value)))); });
}

HRESULT TGVWinAPICustomParamsTable::Get_ParamType(int32_t* Value)
{
    return SafeCall([&] { WAPIOut(Value) = ParamTypeField().AsInteger(); });
}

HRESULT TGVWinAPICustomParamsTable::Set_ParamType(int32_t Value)
{
    return SafeCall([&] { SetColumn(ParamTypeField(), TValue::OfInt(Value)); });
}

HRESULT TGVWinAPICustomParamsTable::Get_ParamName(BSTR* Value)
{
    return SafeCall([&] { WAPIOut(Value) = ToBSTR(ParamNameField().AsString()); });
}

HRESULT TGVWinAPICustomParamsTable::Set_ParamName(BSTR Value)
{
    return SafeCall([&] { SetColumn(ParamNameField(), TValue::OfStr(FromBSTR(Value))); });
}

HRESULT TGVWinAPICustomParamsTable::Get_ParamID(int32_t* Value)
{
    return SafeCall([&] { WAPIOut(Value) = ParamIDField().AsInteger(); });
}

HRESULT TGVWinAPICustomParamsTable::Get_OtherTypesPossible(VARIANT_BOOL* Value)
{
    return SafeCall([&] { WAPIOut(Value) = Bool16(OtherTypesPossibleField().AsBoolean()); });
}

HRESULT TGVWinAPICustomParamsTable::Set_OtherTypesPossible(VARIANT_BOOL Value)
{
    return SafeCall([&] { SetColumn(OtherTypesPossibleField(), TValue::OfBool(Value != 0)); });
}

HRESULT TGVWinAPICustomParamsTable::Get_ParamTypeName(BSTR* Value)
{
    return SafeCall([&] {
        BSTR& out = WAPIOut(Value);
        // Cleared before the lookups, so that the caller is not left with an unset string pointer
        // if one of them raises.
        out = nullptr;
        std::string name;
        TGVWinAPIDatabase* db = DatabaseOf(Database);
        const int32_t type = ParamTypeField().AsInteger();
        TGVCustomWinAPITable* table = nullptr;
        // The kind picks the table in which ParamType is looked up. A kind without a table, a
        // missing database, a closed table and an unknown ID all end in an empty name, and the
        // call still succeeds.
        switch (TypeRefKind(uint8_t(ParamTypeIDField().AsInteger()))) {
        case TypeRefKind::Function:
            table = db ? static_cast<TGVCustomWinAPITable*>(db->Functions) : nullptr;
            break;
        case TypeRefKind::Structure:
            table = db ? static_cast<TGVCustomWinAPITable*>(db->Structures) : nullptr;
            break;
        case TypeRefKind::Type:
            table = db ? static_cast<TGVCustomWinAPITable*>(db->Types) : nullptr;
            break;
        default:
            break;
        }
        if (table && table->Table().Active()) {
            // The database pointer can be used here because the table was only set through it.
            // Types has its key in TypeID, not in ID, hence its own lookup instead of the shared
            // one below.
            const bool isType = table == static_cast<TGVCustomWinAPITable*>(db->Types);
            WithTableAccess(*table, [&] {
                if (isType)
                    name = db->Types->TypeNameByID(type);
                else if (table->DoLocateRecord("ID", {TValue::OfInt(type)}, false))
                    name = table->Table().FieldByName("Name").AsString();
            });
        }
        out = ToBSTR(name);
    });
}

// Searches Types first and Structures only if that finds nothing, so a name that exists in both
// becomes a type. Functions are not searched. A name that is not found leaves the row as it is.
HRESULT TGVWinAPICustomParamsTable::Set_ParamTypeName(BSTR Value)
{
    return SafeCall([&] {
        const std::string name = FromBSTR(Value);
        TGVWinAPIDatabase* db = DatabaseOf(Database);
        if (!db)
            return;
        int32_t id = -1;
        TypeRefKind kind = TypeRefKind::Type;
        if (db->Types && db->Types->Table().Active())
            WithTableAccess(*db->Types, [&] { id = db->Types->TypeIDByName(name); });
        if (id == -1 && db->Structures && db->Structures->Table().Active()) {
            kind = TypeRefKind::Structure;
            WithTableAccess(*db->Structures, [&] { id = db->Structures->GetIDByName(name); });
        }
        if (id == -1)
            return;
        // Both columns have to be written, since an ID means nothing without its kind: type 20 and
        // structure 20 are different things.
        SetColumn(ParamTypeIDField(), TValue::OfInt(TypeRefKindToInt(kind)));
        SetColumn(ParamTypeField(), TValue::OfInt(id));
    });
}

HRESULT TGVWinAPICustomParamsTable::SetArraySize(int32_t Size, BYTE Kind)
{
    return SafeCall([&] {
        // Both columns change within one edit and one post, so that DoBeforePost sees the new size
        // with its new kind. Going from a fixed 5 to constant 812 in two posts would have it test
        // 812 as a fixed size, or 5 as a constant ID.
        Table().Edit();
        ArraySizeField().SetValue(TValue::OfInt(Size));
        ArraySizeKindField().SetValue(TValue::OfInt(Kind));
        Table().Post();
    });
}

HRESULT TGVWinAPICustomParamsTable::Get_ParamValuesTable(IGVWinAPIParamValues** Value)
{
    return SafeCall([&] { HandOutRef<IGVWinAPIParamValues>(ParamValuesTable, Value); });
}

HRESULT TGVWinAPICustomParamsTable::Get_TypeKind(BYTE* Value)
{
    return SafeCall([&] { WAPIOut(Value) = GetRecordTypeKind(CurrentRecordIndex()); });
}

HRESULT TGVWinAPICustomParamsTable::Get_ArrayRef(BYTE* Value)
{
    return SafeCall([&] { WAPIOut(Value) = BYTE(ArrayRefField().AsInteger()); });
}

HRESULT TGVWinAPICustomParamsTable::Set_ArrayRef(BYTE Value)
{
    return SafeCall([&] { SetColumn(ArrayRefField(), TValue::OfInt(Value)); });
}

HRESULT TGVWinAPICustomParamsTable::Get_ArraySize(int32_t* Value)
{
    return SafeCall([&] { WAPIOut(Value) = ArraySizeField().AsInteger(); });
}

HRESULT TGVWinAPICustomParamsTable::Get_ArraySizeKind(BYTE* Value)
{
    return SafeCall([&] { WAPIOut(Value) = BYTE(ArraySizeKindField().AsInteger()); });
}

HRESULT TGVWinAPICustomParamsTable::Get_ValueUsage(BYTE* Value)
{
    // A byte of 0 or 1, unlike the 16-bit Booleans of the other flags.
    return SafeCall([&] { WAPIOut(Value) = ValueUsageField().AsBoolean() ? 1 : 0; });
}

// Only 0 and 1 are values; any other leaves the column alone, and the row is posted all the same.
HRESULT TGVWinAPICustomParamsTable::Set_ValueUsage(BYTE Value)
{
    return SafeCall([&] {
        Table().Edit();
        if (Value <= 1)
            ValueUsageField().SetValue(TValue::OfBool(Value == 1));
        Table().Post();
    });
}

HRESULT TGVWinAPICustomParamsTable::Get_HasValues(VARIANT_BOOL* Value)
{
    // Only a positive mark counts as having values: 0 and -1 both read as False. The values table
    // sets the mark; there is no setter here.
    return SafeCall([&] { WAPIOut(Value) = Bool16(int16_t(HasValuesField().AsInteger()) > 0); });
}

HRESULT TGVWinAPICustomParamsTable::Get_HasIgnoreConditions(VARIANT_BOOL* Value)
{
    return SafeCall([&] { WAPIOut(Value) = Bool16(int16_t(HasIgnoreConditionsField().AsInteger()) > 0); });
}

HRESULT TGVWinAPICustomParamsTable::RefreshValues()
{
    // Loads the list for the current row. Moving the cursor afterwards does not change what the
    // three slots below return.
    return SafeCall([&] { LoadValues(CurrentRecordIndex()); });
}

HRESULT TGVWinAPICustomParamsTable::Get_ValueCount(int32_t* Value)
{
    // Counts the list as last loaded, so 0 can mean that nothing has been loaded yet as well as
    // that the parameter has no values.
    return SafeCall([&] { WAPIOut(Value) = int32_t(Values.size()); });
}

// Index is 0-based. One outside the list gives a null pointer and success, not an error. The
// caller gets a reference of its own and must release it.
HRESULT TGVWinAPICustomParamsTable::Get_Values(int32_t Index, IGVParamValue** Value)
{
    return SafeCall([&] {
        IGVParamValue*& out = WAPIOut(Value);
        out = nullptr;
        if (Index >= 0 && size_t(Index) < Values.size()) {
            out = Values[size_t(Index)].get();
            out->AddRef();
        }
    });
}

HRESULT TGVWinAPICustomParamsTable::GetValueByName(BSTR Name, VARIANT* Value)
{
    return SafeCall([&] {
        VARIANT& out = WAPIOut(Value);
        const std::string name = FromBSTR(Name);
        // The comparison is exact, including upper and lower case, and the first match wins when
        // two values have the same text. Without a match the caller gets a Null variant and the
        // call succeeds.
        for (auto& v : Values)
            if (v->ValueText == name) {
                v->Value.CopyTo(&out);
                return;
            }
        TGVVariant::Null().CopyTo(&out);
    });
}

HRESULT TGVWinAPICustomParamsTable::Get_CheckConditions(BYTE* Value)
{
    return SafeCall([&] { WAPIOut(Value) = BYTE(CheckConditionsField().AsInteger()); });
}

HRESULT TGVWinAPICustomParamsTable::Set_CheckConditions(BYTE Value)
{
    return SafeCall([&] { SetColumn(CheckConditionsField(), TValue::OfInt(Value)); });
}

// --- TGVWinAPIFunctionParamsTable --------------------------------------------------------------------
TGVWinAPIFunctionParamsTable::TGVWinAPIFunctionParamsTable(TGVTableOwner* database)
    : TGVWinAPICustomParamsTable(database)
{
    FileName = "FunctionParams.dat";
    TableName = "FunctionParams";
}

void* TGVWinAPIFunctionParamsTable::GetInterface(REFIID iid)
{
    // The common interface's ID is answered here as well, before the base class sees it, so that
    // both IDs lead to the same interface pointer.
    if (iid == IID_IGVWinAPIFunctionParamsTable || iid == IID_IGVWinAPIParametersTable)
        return static_cast<IGVWinAPIFunctionParamsTable*>(this);
    return TGVWinAPICustomParamsTable::GetInterface(iid);
}

void TGVWinAPIFunctionParamsTable::DoBeforePost(TMemData& dataSet)
{
    TGVWinAPICustomParamsTable::DoBeforePost(dataSet);
    if (!ReferenceChecksOn(Database))
        return;
    const int32_t owner = IdentifireIDField().AsInteger();
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    // Only a changed owner is looked up, so an edit of other columns is not refused because of an
    // owner that was stored earlier. A new row compares with 0, so its non-zero owner is looked
    // up.
    if (owner != OldIdentifireID && !HoldsValue(db ? db->Functions : nullptr, "ID", TValue::OfInt(owner)))
        throw Exception("Invalid function ID");
}

// Names the owner of the current row; without a database or a Functions table the name is empty
// and nothing is raised.
std::string TGVWinAPIFunctionParamsTable::GetFunctionName()
{
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    if (!db || !db->Functions)
        return {};
    return static_cast<TGVWinAPITable*>(db->Functions)->GetNameByID(GetIdentifireID());
}

// A name no function has leaves the owner as it is, as a structure member's does.
void TGVWinAPIFunctionParamsTable::SetFunctionName(const std::string& name)
{
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    if (!db || !db->Functions)
        return;
    TGVWinAPITable& functions = *db->Functions;
    int32_t id = -1;
    // The filter has to be off for the search, or a function it hides would be taken for an
    // unknown name.
    WithTableAccess(functions, [&] { id = functions.GetIDByName(name); });
    if (id != -1)
        SetIdentifireID(id);
}

HRESULT TGVWinAPIFunctionParamsTable::Get_FunctionName(BSTR* Value)
{
    return SafeCall([&] { WAPIOut(Value) = ToBSTR(GetFunctionName()); });
}

HRESULT TGVWinAPIFunctionParamsTable::Set_FunctionName(BSTR Value)
{
    return SafeCall([&] { SetFunctionName(FromBSTR(Value)); });
}

// The function ID is the inherited IdentifireID column; the structure table shows the same column
// as its structure ID.
HRESULT TGVWinAPIFunctionParamsTable::Get_FunctionID(int32_t* Value)
{
    return SafeCall([&] { WAPIOut(Value) = GetIdentifireID(); });
}

HRESULT TGVWinAPIFunctionParamsTable::Set_FunctionID(int32_t Value)
{
    return SafeCall([&] { SetIdentifireID(Value); });
}

// --- TGVWinAPIStructureParamsTable -------------------------------------------------------------------
TGVWinAPIStructureParamsTable::TGVWinAPIStructureParamsTable(TGVTableOwner* database)
    : TGVWinAPICustomParamsTable(database)
    , valueID_(&Table().AddField("ValueID", ftInteger))
    , valueIsNotSet_(&Table().AddField("ValueIsNotSet", ftBoolean))
{
    // The base constructor made this call before ValueID and ValueIsNotSet existed, so it is
    // repeated once they are in place.
    CacheFieldSizes();
    FileName = "StructureParams.dat";
    TableName = "StructureParams";
}

void* TGVWinAPIStructureParamsTable::GetInterface(REFIID iid)
{
    if (iid == IID_IGVWinAPIStructureParamsTable || iid == IID_IGVWinAPIParametersTable)
        return static_cast<IGVWinAPIStructureParamsTable*>(this);
    return TGVWinAPICustomParamsTable::GetInterface(iid);
}

void TGVWinAPIStructureParamsTable::DoAfterEdit(TMemData& dataSet)
{
    TGVWinAPICustomParamsTable::DoAfterEdit(dataSet);
    // Only this class's before-post checks use these two, so they are recorded here in addition to
    // the three keys of the base class.
    OldParamName = ParamNameField().AsString();
    OldValueID = ValueIDField().AsInteger();
}

void TGVWinAPIStructureParamsTable::DoBeforePost(TMemData& dataSet)
{
    TGVWinAPICustomParamsTable::DoBeforePost(dataSet);
    const int32_t owner = IdentifireIDField().AsInteger();
    const std::string name = ParamNameField().AsString();
    if (name != OldParamName) {
        // Members of that name only, through the column's hash index: common names repeat often.
        for (int p : dataSet.StoredPositionsOf(ParamNameField(), TValue::OfStr(name)))
            if (StoredInt(dataSet, IdentifireIDField(), p) == owner)
                throw Exception("Duplicated values in the ParamName field.");
    }
    if (!ReferenceChecksOn(Database))
        return;
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    if (owner != OldIdentifireID && !HoldsValue(db ? db->Structures : nullptr, "ID", TValue::OfInt(owner)))
        throw Exception("Invalid structure or union ID.");
    const int32_t valueID = ValueIDField().AsInteger();
    if (valueID != OldValueID && OwnerIsUnion(owner)
        && !HoldsValue(ParamValuesTable, "ParamValueID", TValue::OfInt(valueID)))
        throw Exception("Invalid value ID.");
}

void TGVWinAPIStructureParamsTable::DoAfterPost(TMemData& dataSet)
{
    TGVWinAPICustomParamsTable::DoAfterPost(dataSet);
    // The base class resets only its own three keys. If the name stayed, a new member with the
    // name just posted would count as unchanged and pass the duplicate test.
    OldParamName.clear();
    OldValueID = 0;
}

void TGVWinAPIStructureParamsTable::DoAfterCancel(TMemData& dataSet)
{
    TGVWinAPICustomParamsTable::DoAfterCancel(dataSet);
    OldParamName.clear();
    OldValueID = 0;
}

// Reads the structure's stored row and leaves the cursor of Structures alone, so it can be used in
// the middle of a post. An unknown structure counts as no union.
bool TGVWinAPIStructureParamsTable::OwnerIsUnion(int32_t structureID)
{
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    if (!db || !db->Structures)
        return false;
    TGVWinAPIStructuresTable& structures = *db->Structures;
    const TMemData& t = structures.Table();
    if (structures.GetIndexFieldNames() == "ID") {
        int32_t rec = structures.FindInIndex({TValue::OfInt(structureID)});
        // The index search returns a record number that starts at 1, while storage positions start
        // at 0: record 5 is read at position 4, and 0 or less means not found.
        return rec > 0 && t.StoredValue(rec - 1, structures.IsUnionField()).i != 0;
    }
    for (int p = 0; p < t.StoredCount(); ++p)
        if (StoredInt(t, structures.IDField(), p) == structureID)
            return t.StoredValue(p, structures.IsUnionField()).i != 0;
    return false;
}

std::string TGVWinAPIStructureParamsTable::GetStructureName()
{
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    if (!db || !db->Structures)
        return {};
    return db->Structures->GetNameByID(GetIdentifireID());
}

void TGVWinAPIStructureParamsTable::SetStructureName(const std::string& name)
{
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    if (!db || !db->Structures || !db->Structures->Table().Active())
        return;
    TGVWinAPIStructuresTable& structures = *db->Structures;
    int32_t id = -1;
    // The ID has to be read inside the block, while the cursor is still on the row that was found.
    // An unknown name leaves -1, and the member keeps its owner.
    WithTableAccess(structures, [&] {
        if (structures.DoLocateRecord("Name", {TValue::OfStr(name)}, false))
            id = structures.TGVWinAPITable::GetID();
    });
    if (id != -1)
        SetIdentifireID(id);
}

HRESULT TGVWinAPIStructureParamsTable::Get_StructureName(BSTR* Value)
{
    return SafeCall([&] { WAPIOut(Value) = ToBSTR(GetStructureName()); });
}

HRESULT TGVWinAPIStructureParamsTable::Set_StructureName(BSTR Value)
{
    return SafeCall([&] { SetStructureName(FromBSTR(Value)); });
}

HRESULT TGVWinAPIStructureParamsTable::Get_StructureID(int32_t* Value)
{
    return SafeCall([&] { WAPIOut(Value) = GetIdentifireID(); });
}

HRESULT TGVWinAPIStructureParamsTable::Set_StructureID(int32_t Value)
{
    return SafeCall([&] { SetIdentifireID(Value); });
}

HRESULT TGVWinAPIStructureParamsTable::Get_ValueID(int32_t* Value)
{
    return SafeCall([&] { WAPIOut(Value) = ValueIDField().AsInteger(); });
}

HRESULT TGVWinAPIStructureParamsTable::Set_ValueID(int32_t Value)
{
    return SafeCall([&] { SetColumn(ValueIDField(), TValue::OfInt(Value)); });
}

HRESULT TGVWinAPIStructureParamsTable::Get_ValueIsNotSet(VARIANT_BOOL* Value)
{
    return SafeCall([&] { WAPIOut(Value) = Bool16(ValueIsNotSetField().AsBoolean()); });
}

HRESULT TGVWinAPIStructureParamsTable::Set_ValueIsNotSet(VARIANT_BOOL Value)
{
    return SafeCall([&] { SetColumn(ValueIsNotSetField(), TValue::OfBool(Value != 0)); });
}

HRESULT TGVWinAPIStructureParamsTable::Get_OwnerIsUnion(VARIANT_BOOL* Value)
{
    // Answers for the owner named in the current row; False also covers an owner that cannot be
    // found.
    return SafeCall([&] { WAPIOut(Value) = Bool16(OwnerIsUnion(GetIdentifireID())); });
}
