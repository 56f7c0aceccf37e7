/*
 * Keeps the rows of structures and unions consistent with their members and offers them over COM.
 * An edit first remembers the old name and size column; the post looks for duplicates and checks
 * the size member only when these differ, and both post and cancel clear the remembered size for
 * the next new row. SizeParam has two meanings: in a union it is the size itself, in a structure
 * the ParamID of the member that gives the size. Members are found through the database object's
 * StructureParams table, so most lookups end early when there is no database. The COM methods at
 * the end wrap the typed ones in SafeCall.
 */
#include "apidb/WAPIStructuresTable.h"

#include "apidb/WAPIDatabase.h"
#include "apidb/WAPIParam.h"
#include "apidb/WAPIParamsTables.h"
#include "apidb/WAPITypesTable.h"

const IID IID_IGVWinAPIStructuresTable
    = {0x0616CFAC, 0x744D, 0x11D4, {0xAD, 0xDC, 0x00, 0x50, 0x04, 0x11, 0xBA, 0x0D}};

namespace {

// Raised from two places in CheckSizeParam: when the member is not of a simple type at all, and
// when its simple type is not a whole number.
const char kNotNumeric[] = "Parameter, set in the SizeParam field, must have a numerical type.";

// Floats, strings and other kinds fall to the default and are refused, so a new integer kind must
// be added here before a size member can use it.
bool IsCountKind(int32_t kind)
{
    switch (TypeKind(uint8_t(kind))) {
    case TypeKind::Signed32:
    case TypeKind::Byte:
    case TypeKind::Signed16:
    case TypeKind::Signed64:
    case TypeKind::Unsigned16:
    case TypeKind::Unsigned32:
    case TypeKind::Unsigned64:
        return true;
    default:
        return false;
    }
}

} // namespace

// The field pointers are initialised in the order the class declares them, whatever the order of
// this list, and that is also the order in which the columns are added. CacheFieldSizes comes
// after the last AddField so that it finds all the columns.
TGVWinAPIStructuresTable::TGVWinAPIStructuresTable(TGVTableOwner* database)
    : TGVWinAPITable(database)
    , sizeParam_(&Table().AddField("SizeParam", ftInteger))
    , isUnion_(&Table().AddField("IsUnion", ftBoolean))
    , usedIn_(&Table().AddField("UsedIn", ftInteger))
{
    CacheFieldSizes();
    FileName = "Structures.dat";
    TableName = "Structures";
}

void* TGVWinAPIStructuresTable::GetInterface(REFIID iid)
{
    // The cast matters because the class has several bases: the caller gets an untyped pointer and
    // calls through it, so it must point at the subobject of the interface asked for and not at
    // the start of the object.
    if (iid == IID_IGVWinAPIStructuresTable)
        return static_cast<IGVWinAPIStructuresTable*>(this);
    return TGVWinAPITable::GetInterface(iid);
}

void TGVWinAPIStructuresTable::SetColumn(TField& field, const TValue& value)
{
    TGVWinAPICustomParamsTable::PostColumn(*this, field, value);
}

void TGVWinAPIStructuresTable::DoAfterEdit(TMemData& dataSet)
{
    TGVWinAPITable::DoAfterEdit(dataSet);
    // Taken before the user changes anything, so that DoBeforePost can tell a new size member from
    // one that was there already.
    OldSizeParam = SizeParamField().AsInteger();
}

void TGVWinAPIStructuresTable::DoBeforePost(TMemData& dataSet)
{
    TGVWinAPITable::DoBeforePost(dataSet);
    const std::string name = NameField().AsString();
    if (name.empty())
        throw Exception("Invalid name.");
    const bool isUnion = IsUnionField().AsBoolean();
    // The count is a quick first test; the rows are scanned only when the name is taken at all. A
    // structure and a union may share a name, so only a row with the same IsUnion value is a
    // duplicate. An edit that keeps its name skips the test, since it would otherwise find its own
    // stored row.
    if (name != OldName && dataSet.CountValue(NameField(), TValue::OfStr(name)) > 0) {
        for (int p = 0; p < dataSet.StoredCount(); ++p) {
            const TValue& stored = dataSet.StoredValue(p, NameField());
            if (stored.kind == TValue::Str && stored.s == name
                && (dataSet.StoredValue(p, IsUnionField()).i != 0) == isUnion)
                throw Exception("Duplicated name.");
        }
    }
    const int32_t sizeParam = SizeParamField().AsInteger();
    // Holds even with reference checks off. The size has to be in the row by the time it is posted
    // as a union, since the 0 of an empty column is refused.
    if (isUnion && sizeParam < 1)
        throw Exception("Invalid union size.");
    // The rules above apply to every post; those below look at IDs and can be switched off, for
    // example while rows arrive before the rows they refer to.
    if (!ReferenceChecksOn(Database))
        return;
    const int32_t usedIn = UsedInField().AsInteger();
    if (usedIn > 0 || isUnion) {
        for (int p = 0; p < dataSet.StoredCount(); ++p)
            if (StoredInt(dataSet, IDField(), p) == usedIn
                && (dataSet.StoredValue(p, IsUnionField()).i != 0) == isUnion)
                throw Exception("Invalid structure or union ID.");
    }
    // On a new row OldSizeParam is 0, so a SizeParam of 7 is looked up; an edit that only renames
    // a row with 7 finds 7 equal to 7 and skips the scan. 0 means that no member gives the size.
    // With checks on, the member must be stored before its structure can name it.
    if (!isUnion && sizeParam != OldSizeParam && sizeParam > 0)
        CheckSizeParam(sizeParam);
}

// The member that gives a structure's size must be of a whole-number type.
void TGVWinAPIStructuresTable::CheckSizeParam(int32_t paramID)
{
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    TGVWinAPICustomParamsTable* members = db ? db->StructureParams : nullptr;
    TGVCustomWinAPITable* types = db ? db->Types : nullptr;
    // Stays false when there is no database or members table as well, so the ID is then refused
    // rather than accepted unchecked.
    bool found = false;
    if (members) {
        const TMemData& t = members->Table();
        for (int p = 0; p < t.StoredCount(); ++p) {
            if (StoredInt(t, members->ParamIDField(), p) != paramID)
                continue;
            found = true;
            // ParamTypeID holds the kind of thing the member refers to, not a type's ID; that is
            // in ParamType. Only when the kind is Type may ParamType be looked up in the Types
            // table, because a structure can have the same number.
            if (int16_t(StoredInt(t, members->ParamTypeIDField(), p)) != int16_t(TypeRefKind::Type))
                throw Exception(kNotNumeric);
            TValue kind;
            int32_t k = 0;
            const int32_t type = StoredInt(t, members->ParamTypeField(), p);
            // A missing Types table and an unknown type ID end the same way: the kind cannot be
            // learned, so the post is refused.
            if (!types || !types->DoLookupValue("TypeID", "TypeKind", TValue::OfInt(type), kind))
                throw Exception("Invalid type id");
            if (!ValueToInt32(kind, k) || !IsCountKind(k))
                throw Exception(kNotNumeric);
        }
    }
    if (!found)
        throw Exception("Invalid param id.");
}

void TGVWinAPIStructuresTable::DoAfterPost(TMemData& dataSet)
{
    TGVWinAPITable::DoAfterPost(dataSet);
    // Without this, a row inserted next with the same SizeParam would look unchanged and its
    // member would go unchecked.
    OldSizeParam = 0;
}

void TGVWinAPIStructuresTable::DoAfterCancel(TMemData& dataSet)
{
    TGVWinAPITable::DoAfterCancel(dataSet);
    OldSizeParam = 0;
}

// A structure that still has members, or is the type of a function parameter, stays while
// CheckReferences is on.
void TGVWinAPIStructuresTable::DoBeforeDelete(TMemData& dataSet)
{
    TGVWinAPITable::DoBeforeDelete(dataSet);
    if (!ReferenceChecksOn(Database))
        return;
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    if (!db)
        return;
    const int32_t id = IDField().AsInteger();
    // Members point to their structure through IdentifireID, so counting this ID in that column is
    // enough and moves no cursor.
    if (db->StructureParams
        && db->StructureParams->Table().CountValue(
               db->StructureParams->IdentifireIDField(), TValue::OfInt(id))
            > 0)
        throw Exception("Cannot delete a record since it has child records in the StructureParams table.");
    // The search below moves the cursor of FunctionParams, so it needs that table open; when it is
    // closed this check is left out.
    if (!db->FunctionParams || !db->FunctionParams->Table().Active())
        return;
    TGVWinAPICustomParamsTable& params = *db->FunctionParams;
    TMemData& t = params.Table();
    const uint32_t bookmark = t.GetBookmark();
    // Puts the FunctionParams cursor back where its user left it. No bookmark means there is
    // nothing to go back to; a bookmark no longer valid is not followed, but it is still freed.
    auto restore = [&] {
        if (!bookmark)
            return;
        if (t.BookmarkValid(bookmark))
            t.GotoBookmark(bookmark);
        t.FreeBookmark(bookmark);
    };
    // The search result is kept and the error raised only after the cursor is back. Kind and ID
    // must match in one row: a parameter with ParamType 5 blocks structure 5 only if its
    // ParamTypeID says Structure, as 5 may also be a simple type.
    bool typed = false;
    RunThenCleanUp(
        [&] {
            typed = params.DoLocateRecord("ParamTypeID;ParamType",
                {TValue::OfInt(TypeRefKindToInt(TypeRefKind::Structure)), TValue::OfInt(id)}, true);
        },
        restore);
    if (typed)
        throw Exception("Cannot delete a record since it has child records in the FunctionParams table.");
}

int32_t TGVWinAPIStructuresTable::ParamCount()
{
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    return db ? db->GetParamCount(GetID(), db->StructureParams) : 0;
}

bool TGVWinAPIStructuresTable::NameIsUnique(const std::string& name)
{
    // Stricter than the post, which lets a structure and a union share a name: here either one
    // makes the answer false.
    return Table().CountValue(NameField(), TValue::OfStr(name)) == 0;
}

void TGVWinAPIStructuresTable::DeleteParam(int32_t paramID)
{
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    if (!db || !db->StructureParams || !db->StructureParams->Table().Active())
        return;
    if (db->StructureParams->DoLocateRecord("ParamID", {TValue::OfInt(paramID)}, false))
        db->StructureParams->Table().Delete();
}

// --- IGVWinAPIStructuresTable ------------------------------------------------------------------------
HRESULT TGVWinAPIStructuresTable::Get_Name(BSTR* Value)
{
    return SafeCall([&] { WAPIOut(Value) = ToBSTR(GetName()); });
}

HRESULT TGVWinAPIStructuresTable::Set_Name(BSTR Value)
{
    return SafeCall([&] { SetName(FromBSTR(Value)); });
}

HRESULT TGVWinAPIStructuresTable::Get_ID(int32_t* Value)
{
    return SafeCall([&] { WAPIOut(Value) = GetID(); });
}

HRESULT TGVWinAPIStructuresTable::Set_ID(int32_t Value)
{
    return SafeCall([&] { SetID(Value); });
}

HRESULT TGVWinAPIStructuresTable::Get_SizeParam(int32_t* Value)
{
    return SafeCall([&] { WAPIOut(Value) = SizeParamField().AsInteger(); });
}

HRESULT TGVWinAPIStructuresTable::Set_SizeParam(int32_t Value)
{
    return SafeCall([&] { SetColumn(SizeParamField(), TValue::OfInt(Value)); });
}

HRESULT TGVWinAPIStructuresTable::Get_ParamCount(int32_t* Value)
{
    return SafeCall([&] { WAPIOut(Value) = ParamCount(); });
}

HRESULT TGVWinAPIStructuresTable::Get_Params(int32_t Index, IGVParam** Value)
{
    return SafeCall([&] {
        IGVParam*& out = WAPIOut(Value);
        // Cleared first, so that a caller gets nil and not an old pointer when there is no
        // database or the lookup fails.
        out = nullptr;
        TGVWinAPIDatabase* db = DatabaseOf(Database);
        if (db)
            out = db->GetParam(GetID(), db->StructureParams, Index).detach();
    });
}

HRESULT TGVWinAPIStructuresTable::GetParamByName(BSTR Name, IGVParam** Value)
{
    return SafeCall([&] {
        IGVParam*& out = WAPIOut(Value);
        out = nullptr;
        TGVWinAPIDatabase* db = DatabaseOf(Database);
        TGVWinAPICustomParamsTable* members = db ? db->StructureParams : nullptr;
        const int32_t id = GetID();
        // The return leaves only the lambda, so a missing table or a structure without members is
        // answered with nil and not with an error.
        if (!members || !members->Table().Active() || ParamCount() <= 0)
            return;
        const std::string name = FromBSTR(Name);
        int32_t pos = -1;
        // The position is read inside the access block, while the cursor is still on the row
        // found. It stays -1 when no member of this structure has the name; the ID in the key
        // keeps out members of other structures with the same name.
        TGVWinAPICustomParamsTable::WithTableAccess(*members, [&] {
            if (members->DoLocateRecord(
                    "IdentifireID;ParamName", {TValue::OfInt(id), TValue::OfStr(name)}, true))
                pos = members->Table().CurrentStoredPos();
        });
        if (pos < 0)
            return;
        auto* param = new TGVParam(members, pos);
        // This is the caller's reference: the object is handed out as a raw pointer, so the caller
        // has to release it.
        param->AddRef();
        out = param;
    });
}

HRESULT TGVWinAPIStructuresTable::Get_IsUnion(VARIANT_BOOL* Value)
{
    return SafeCall([&] { WAPIOut(Value) = Bool16(IsUnionField().AsBoolean()); });
}

HRESULT TGVWinAPIStructuresTable::Set_IsUnion(VARIANT_BOOL Value)
{
    // Any non-zero value counts as true, not only VARIANT_TRUE, which is -1.
    return SafeCall([&] { SetColumn(IsUnionField(), TValue::OfBool(Value != 0)); });
}

// A structure has no union size: 0.
HRESULT TGVWinAPIStructuresTable::Get_UnionSize(int32_t* Value)
{
    return SafeCall([&] { WAPIOut(Value) = IsUnionField().AsBoolean() ? SizeParamField().AsInteger() : 0; });
}

HRESULT TGVWinAPIStructuresTable::Set_UnionSize(int32_t Value)
{
    // Writes the same column as Set_SizeParam and does not look at IsUnion. On a row that is a
    // structure, the post takes the number as the ParamID of a member.
    return SafeCall([&] { SetColumn(SizeParamField(), TValue::OfInt(Value)); });
}

HRESULT TGVWinAPIStructuresTable::Get_UsedIn(int32_t* Value)
{
    return SafeCall([&] { WAPIOut(Value) = UsedInField().AsInteger(); });
}

HRESULT TGVWinAPIStructuresTable::Set_UsedIn(int32_t Value)
{
    return SafeCall([&] { SetColumn(UsedInField(), TValue::OfInt(Value)); });
}

HRESULT TGVWinAPIStructuresTable::GetNameByID(int32_t ID, BSTR* Name)
{
    // Calls the base's one-argument overload, which the using declaration in the header keeps
    // visible beside this method.
    return SafeCall([&] { WAPIOut(Name) = ToBSTR(GetNameByID(ID)); });
}

HRESULT TGVWinAPIStructuresTable::GetIDByName(BSTR Name, int32_t* ID)
{
    return SafeCall([&] { WAPIOut(ID) = GetIDByName(FromBSTR(Name)); });
}

HRESULT TGVWinAPIStructuresTable::IsNameUnique(BSTR Name, VARIANT_BOOL* Value)
{
    return SafeCall([&] { WAPIOut(Value) = Bool16(NameIsUnique(FromBSTR(Name))); });
}
