#include "apidb/WAPITypesTable.h"

#include "apidb/WAPIDatabase.h"
#include "apidb/WAPIFunctionsTable.h"
#include "apidb/WAPIParamsTables.h"
#include "apidb/WAPIStringValuesTable.h"

const IID IID_IGVWinAPITypesTable
    = {0x0616CFBC, 0x744D, 0x11D4, {0xAD, 0xDC, 0x00, 0x50, 0x04, 0x11, 0xBA, 0x0D}};

namespace {

// Blanks and control characters count as blank on both ends.
bool IsBlank(const std::string& s)
{
    // Read as unsigned so that letters above 127 count as text: byte 0xE9 is 233 here, but would
    // be -23 as a signed char and pass for a blank. An empty string is blank too.
    for (unsigned char c : s)
        if (c > ' ')
            return false;
    return true;
}

// Numbers are compared by value whatever their stored kind, so a Float 3.0 matches an Int 3, and
// every 32-bit ID fits a double exactly. Text matches only text, so "3" does not match 3, and an
// empty value matches nothing.
bool SameStoredValue(const TValue& stored, const TValue& key)
{
    auto number = [](const TValue& v, double& d) {
        if (v.kind == TValue::Int || v.kind == TValue::Bool)
            d = v.i;
        else if (v.kind == TValue::Float)
            d = v.d;
        else
            return false;
        return true;
    };
    double a, b;
    if (number(stored, a) && number(key, b))
        return a == b;
    return stored.kind == TValue::Str && key.kind == TValue::Str && stored.s == key.s;
}

} // namespace

// The answer points into the caller's vector and is valid only as long as that lives. An entry
// without a table, or whose columns the table lacks, is skipped. Kind and ID must match in the
// same row.
const TGVReference* FindReference(const std::vector<TGVReference>& references, int32_t id)
{
    const TValue key = TValue::OfInt(id);
    for (const TGVReference& r : references) {
        if (!r.Table)
            continue;
        const TMemData& t = r.Table->Table();
        const TField* kind = t.FindField(r.KindColumn);
        const TField* referred = t.FindField(r.IDColumn);
        if (!kind || !referred)
            continue;
        for (int pos = 0; pos < t.StoredCount(); ++pos)
            if (SameStoredValue(t.StoredValue(pos, *kind), r.Kind)
                && SameStoredValue(t.StoredValue(pos, *referred), key))
                return &r;
    }
    return nullptr;
}

// Columns are added in the order in which the class declares the fields, since that is the order
// of initialisation. The name columns are 20 wide.
TGVWinAPITypesTable::TGVWinAPITypesTable(TGVTableOwner* database)
    : TGVCustomWinAPITable(database)
    , idField_(&Table().AddField("TypeID", ftAutoInc))
    , pascalField_(&Table().AddField("TypeNamePascal", ftString, 20))
    , cField_(&Table().AddField("TypeNameC", ftString, 20))
    , basicField_(&Table().AddField("TypeNameBasic", ftString, 20))
    , kindField_(&Table().AddField("TypeKind", ftInteger))
    , sizeField_(&Table().AddField("TypeSize", ftInteger))
{
    CacheFieldSizes();
    TableName = "Types";
    FileName = "Types.dat";
}

void* TGVWinAPITypesTable::GetInterface(REFIID iid)
{
    // The cast picks the subobject of the interface; an untyped pointer to the whole object would
    // lead callers to another base's methods.
    if (iid == IID_IGVWinAPITypesTable)
        return static_cast<IGVWinAPITypesTable*>(this);
    return TGVCustomWinAPITable::GetInterface(iid);
}

TField& TGVWinAPITypesTable::TypeNameColumn() const
{
    // Looked up on each call and not cached, so a change of TypeNameField takes effect at once.
    return Table().FieldByName(TypeNameField());
}

void TGVWinAPITypesTable::DoAfterEdit(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoAfterEdit(dataSet);
    OldTypeID = idField_->AsInteger();
}

void TGVWinAPITypesTable::DoBeforePost(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoBeforePost(dataSet);
    int32_t id = idField_->AsInteger();
    // Editing type 5 without changing its ID skips the count, which would find the row itself. A
    // new row compares with 0, so an ID of 5 that is already stored is refused.
    if (id != OldTypeID && dataSet.CountValue(*idField_, TValue::OfInt(id)) > 0)
        throw Exception("Duplicated type ID.");
    if (IsBlank(pascalField_->AsString()))
        throw Exception("Invalid type name (Pascal)");
    if (IsBlank(cField_->AsString()))
        throw Exception("Invalid type name (C++)");
    if (IsBlank(basicField_->AsString()))
        throw Exception("Invalid type name (Basic)");
    // Constant is a kind of reference to something else and not of a simple type's value, so no
    // row here may have it.
    if (kindField_->AsInteger() == int32_t(TypeKind::Constant))
        throw Exception("Invalid type kind.");
    if (sizeField_->AsInteger() < 1)
        throw Exception("Invalid type size.");
}

void TGVWinAPITypesTable::DoAfterPost(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoAfterPost(dataSet);
    // Otherwise a row inserted next with the ID just edited would pass as unchanged and slip past
    // the duplicate test.
    OldTypeID = 0;
}

// A row inserted after a cancelled edit must not be compared with the ID of that edit.
void TGVWinAPITypesTable::DoAfterCancel(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoAfterCancel(dataSet);
    OldTypeID = 0;
}

// Referring rows are sought among all stored rows: one that a filter hides still refers to the type.
void TGVWinAPITypesTable::DoBeforeDelete(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoBeforeDelete(dataSet);
    if (!Database || !Database->GetCheckReferences())
        return;
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    if (!db)
        return;
    const TValue type = TValue::OfInt(int32_t(TypeRefKind::Type));
    // Despite their names, ResultTypeID and ParamTypeID hold the kind of the reference, and
    // ResultType and ParamType the ID. For type 4, a function with kind Type and ID 4 blocks the
    // delete; one with kind Structure and ID 4 means structure 4 and does not.
    const std::vector<TGVReference> references = {
        {db->Functions, "ResultTypeID", type, "ResultType", "Functions"},
        {db->FunctionParams, "ParamTypeID", type, "ParamType", "FunctionParams"},
        {db->StructureParams, "ParamTypeID", type, "ParamType", "StructureParams"},
    };
    // The result points into the local vector above, so it is used before the method ends.
    if (const TGVReference* r = FindReference(references, idField_->AsInteger()))
        throw Exception(std::string("Cannot delete a record.\n\rIt is referred to by records in the ")
            + r->TableName + " table.");
}

std::string TGVWinAPITypesTable::TypeNameByID(int32_t id)
{
    if (!Table().Active() || !DoLocateRecord("TypeID", {TValue::OfInt(id)}, false))
        return {};
    return TypeNameColumn().AsString();
}

int32_t TGVWinAPITypesTable::TypeIDByName(const std::string& name)
{
    // The type of that very name first: a prefix match would let "WCHAR" find "wchar_t" stored before it.
    if (!Table().Active()
        || (!Table().Locate(TypeNameField(), {TValue::OfStr(name)}, loCaseInsensitive)
            && !Table().Locate(TypeNameField(), {TValue::OfStr(name)}, loCaseInsensitive | loPartialKey)))
        return -1;
    return idField_->AsInteger();
}

bool TGVWinAPITypesTable::IsTypeNameUniqueText(const std::string& name)
{
    // Compares whole names, while TypeIDByName accepts a beginning. With only "Integer" stored,
    // "int" is unique here and yet TypeIDByName finds a row for it.
    return Table().CountValue(TypeNameColumn(), TValue::OfStr(name)) == 0;
}

HRESULT TGVWinAPITypesTable::Get_TypeID(int32_t* Value)
{
    return SafeCall([&] { WAPIOut(Value) = idField_->AsInteger(); });
}

HRESULT TGVWinAPITypesTable::Set_TypeID(int32_t Value)
{
    return SafeCall([&] { PostValue(*idField_, TValue::OfInt(Value)); });
}

HRESULT TGVWinAPITypesTable::Get_TypeName(BSTR* Value)
{
    return SafeCall([&] { WAPIOut(Value) = ToBSTR(TypeNameColumn().AsString()); });
}

HRESULT TGVWinAPITypesTable::Set_TypeName(BSTR Value)
{
    return SafeCall([&] { PostValue(TypeNameColumn(), TValue::OfStr(FromBSTR(Value))); });
}

HRESULT TGVWinAPITypesTable::Get_TypeKind(BYTE* Value)
{
    return SafeCall([&] { WAPIOut(Value) = BYTE(kindField_->AsInteger()); });
}

HRESULT TGVWinAPITypesTable::Set_TypeKind(BYTE Value)
{
    return SafeCall([&] { PostValue(*kindField_, TValue::OfInt(Value)); });
}

HRESULT TGVWinAPITypesTable::Get_TypeSize(int32_t* Value)
{
    return SafeCall([&] { WAPIOut(Value) = sizeField_->AsInteger(); });
}

HRESULT TGVWinAPITypesTable::Set_TypeSize(int32_t Value)
{
    return SafeCall([&] { PostValue(*sizeField_, TValue::OfInt(Value)); });
}

HRESULT TGVWinAPITypesTable::GetTypeNameByID(int32_t ID, BSTR* Name)
{
    return SafeCall([&] {
        // Set before the lookup, so the caller has a defined value even if the lookup raises.
        WAPIOut(Name) = nullptr;
        *Name = ToBSTR(TypeNameByID(ID));
    });
}

HRESULT TGVWinAPITypesTable::GetTypeIDByName(BSTR Name, int32_t* ID)
{
    return SafeCall([&] {
        WAPIOut(ID) = -1;
        *ID = TypeIDByName(FromBSTR(Name));
    });
}

HRESULT TGVWinAPITypesTable::IsTypeNameUnique(BSTR Name, VARIANT_BOOL* Value)
{
    return SafeCall(
        [&] { WAPIOut(Value) = IsTypeNameUniqueText(FromBSTR(Name)) ? VARIANT_TRUE : VARIANT_FALSE; });
}
