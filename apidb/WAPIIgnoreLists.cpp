#include "apidb/WAPIIgnoreLists.h"

#include "apidb/WAPICheckSupport.h"
#include "apidb/WAPIDatabase.h"
#include "apidb/WAPIFunctionsTable.h"
#include "apidb/WAPIParamValuesTables.h"
#include "apidb/WAPIParamsTables.h"

// GetInterface compares against these values, and the text form beside the declarations in the
// header has to match them. The three differ only in the last digit of the first group.
const IID IID_IGVWinAPIParamsIgnoreList
    = {0x0616CFB0, 0x744D, 0x11D4, {0xAD, 0xDC, 0x00, 0x50, 0x04, 0x11, 0xBA, 0x0D}};
const IID IID_IGVWinAPIFunctionParamsIgnoreList
    = {0x0616CFB1, 0x744D, 0x11D4, {0xAD, 0xDC, 0x00, 0x50, 0x04, 0x11, 0xBA, 0x0D}};
const IID IID_IGVWinAPIStructureParamsIgnoreList
    = {0x0616CFB7, 0x744D, 0x11D4, {0xAD, 0xDC, 0x00, 0x50, 0x04, 0x11, 0xBA, 0x0D}};

namespace {

std::string Upper(std::string s)
{
    // CharUpperBuffA works in place on a counted buffer, so it is the by-value copy that changes
    // and the caller's string stays as it was.
    if (!s.empty())
        CharUpperBuffA(s.data(), DWORD(s.size()));
    return s;
}

// The text of a lookup, or empty when it found nothing.
std::string LookupText(TGVCustomWinAPITable* table, const char* key, const char* result, const TValue& value)
{
    TValue v;
    // DoLookupValue takes the field to match, then the field to return. A hit whose value is not a
    // string counts as no hit.
    if (!table || !table->DoLookupValue(key, result, value, v) || v.kind != TValue::Str)
        return {};
    return v.s;
}

// The ID a lookup finds, or -1.
int32_t LookupID(TGVCustomWinAPITable* table, const char* key, const char* result, const TValue& value)
{
    TValue v;
    int32_t id = -1;
    // A hit that does not convert to an integer also gives -1, and a caller cannot tell these
    // cases from a stored -1.
    if (!table || !table->DoLookupValue(key, result, value, v) || !ValueToInt32(v, id))
        return -1;
    return id;
}

} // namespace

// The base class is built first, so Table() is ready when the columns are added; CacheFieldSizes
// has to wait until they exist.
TGVWinAPICustomParamsIgnoreList::TGVWinAPICustomParamsIgnoreList(TGVTableOwner* database)
    : TGVCustomWinAPITable(database)
    , paramID_(&Table().AddField("ParamID", ftInteger))
    , paramValueID_(&Table().AddField("ParamValueID", ftInteger))
    , platformID_(&Table().AddField("PlatformID", ftInteger))
    , ignore_(&Table().AddField("Ignore", ftBoolean))
    , notify_(&Table().AddField("Notify", ftBoolean))
{
    CacheFieldSizes();
}

void* TGVWinAPICustomParamsIgnoreList::GetInterface(REFIID iid)
{
    // The two derived lists answer this IID themselves before they call here.
    if (iid == IID_IGVWinAPIParamsIgnoreList)
        return static_cast<IGVWinAPIParamsIgnoreList*>(this);
    return TGVCustomWinAPITable::GetInterface(iid);
}

void TGVWinAPICustomParamsIgnoreList::SetColumn(TField& field, const TValue& value)
{
    TGVWinAPICustomParamsTable::PostColumn(*this, field, value);
}

int TGVWinAPICustomParamsIgnoreList::RulesOf(int32_t paramID)
{
    return Table().CountValue(ParamIDField(), TValue::OfInt(paramID));
}

// The parameter row is edited and posted inside the access bracket, so its own rules run; a refused
// post is cancelled there, so the parameters table is never left in edit mode.
void TGVWinAPICustomParamsIgnoreList::MarkParam(int32_t paramID, int16_t value)
{
    // Without an open parameters table there is no mark to keep, and the rule can still be posted,
    // so this returns quietly instead of throwing.
    if (!ParamsTable || !ParamsTable->Table().Active())
        return;
    TGVWinAPICustomParamsTable& params = *ParamsTable;
    TGVWinAPICustomParamsTable::WithTableAccess(params, [&] {
        // A missing parameter is no error: with reference checks off a rule may name an ID that no
        // row has, and outside an edit the old ID passed in is 0.
        if (!params.DoLocateRecord("ParamID", {TValue::OfInt(paramID)}, false))
            return;
        try {
            TGVWinAPICustomParamsTable::PostColumn(
                params, params.HasIgnoreConditionsField(), TValue::OfInt(value));
        } catch (...) {
            // The failure may come when the table is already back in Browse, and then there is
            // nothing to cancel.
            if (params.Table().State() != TDataSetState::Browse)
                params.Table().Cancel();
            // Passed on so that the calling hook fails too, and the rule is not stored or deleted
            // while its parameter's mark could not be written.
            throw;
        }
    });
}

void TGVWinAPICustomParamsIgnoreList::DoAfterEdit(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoAfterEdit(dataSet);
    // Taken right after the edit starts, while the field still holds the stored ID.
    OldParamID = ParamIDField().AsInteger();
}

void TGVWinAPICustomParamsIgnoreList::DoBeforePost(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoBeforePost(dataSet);
    const int32_t paramID = ParamIDField().AsInteger();
    // Only a changed ID is tested, so a rule whose parameter is gone can still have its other
    // columns edited. With checks on, a list without a parameters table refuses a changed ID.
    if (ReferenceChecksOn(Database) && paramID != OldParamID
        && !(ParamsTable
            && ParamsTable->Table().CountValue(ParamsTable->ParamIDField(), TValue::OfInt(paramID)) > 0))
        throw Exception("Invalid param id.");
    MarkParam(paramID, 1);
    // The row being posted still counts under its old ID, so a count of 1 means it was the last
    // rule there. With two rules on parameter 5, moving one to 7 counts 2 and 5 keeps its mark;
    // moving the other counts 1 and 5 gets -1. Without the first test, saving a lone rule with its
    // ID unchanged would wipe the mark set one line earlier.
    if (paramID != OldParamID && RulesOf(OldParamID) <= 1)
        MarkParam(OldParamID, -1);
}

void TGVWinAPICustomParamsIgnoreList::DoAfterPost(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoAfterPost(dataSet);
    // Left at 5, it would make a new rule for 7 run RulesOf(5), and with a single rule on 5 that
    // mark would be cleared although the rule is still there.
    OldParamID = 0;
}

void TGVWinAPICustomParamsIgnoreList::DoAfterCancel(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoAfterCancel(dataSet);
    // An abandoned edit ends here and not in DoAfterPost, so both need the reset.
    OldParamID = 0;
}

void TGVWinAPICustomParamsIgnoreList::DoBeforeDelete(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoBeforeDelete(dataSet);
    if (Emptying)
        return; // the rule leaves memory only: its parameter keeps its mark, as in its file
    const int32_t paramID = ParamIDField().AsInteger();
    if (RulesOf(paramID) <= 1)
        MarkParam(paramID, -1);
}

// --- IGVWinAPIParamsIgnoreList -----------------------------------------------------------------------
HRESULT TGVWinAPICustomParamsIgnoreList::Get_ParamID(int32_t* Value)
{
    return SafeCall([&] { WAPIOut(Value) = ParamIDField().AsInteger(); });
}

HRESULT TGVWinAPICustomParamsIgnoreList::Set_ParamID(int32_t Value)
{
    return SafeCall([&] { SetColumn(ParamIDField(), TValue::OfInt(Value)); });
}

HRESULT TGVWinAPICustomParamsIgnoreList::Get_ParamName(BSTR* Value)
{
    return SafeCall([&] {
        WAPIOut(Value) = ToBSTR(
            LookupText(ParamsTable, "ParamID", "ParamName", TValue::OfInt(ParamIDField().AsInteger())));
    });
}

HRESULT TGVWinAPICustomParamsIgnoreList::Set_ParamName(BSTR Value)
{
    return SafeCall([&] {
        const int32_t id = LookupID(ParamsTable, "ParamName", "ParamID", TValue::OfStr(FromBSTR(Value)));
        SetColumn(ParamIDField(), TValue::OfInt(id));
    });
}

HRESULT TGVWinAPICustomParamsIgnoreList::Get_ParamValueID(int32_t* Value)
{
    return SafeCall([&] { WAPIOut(Value) = ParamValueIDField().AsInteger(); });
}

HRESULT TGVWinAPICustomParamsIgnoreList::Set_ParamValueID(int32_t Value)
{
    return SafeCall([&] { SetColumn(ParamValueIDField(), TValue::OfInt(Value)); });
}

HRESULT TGVWinAPICustomParamsIgnoreList::Get_Ignore(VARIANT_BOOL* Value)
{
    return SafeCall([&] { WAPIOut(Value) = Bool16(IgnoreField().AsBoolean()); });
}

HRESULT TGVWinAPICustomParamsIgnoreList::Set_Ignore(VARIANT_BOOL Value)
{
    // VARIANT_TRUE is -1, but a caller may pass 1, so anything except zero is taken as true.
    return SafeCall([&] { SetColumn(IgnoreField(), TValue::OfBool(Value != 0)); });
}

HRESULT TGVWinAPICustomParamsIgnoreList::Get_ParamValueText(BSTR* Value)
{
    return SafeCall([&] {
        BSTR& out = WAPIOut(Value);
        // Cleared first, since the lookup below can throw and the caller should not be left with
        // an undefined string pointer.
        out = nullptr;
        std::string text;
        if (ParamValuesTable && ParamValuesTable->Table().Active()) {
            TGVWinAPIParamValuesTable& values = *ParamValuesTable;
            const int32_t id = ParamValueIDField().AsInteger();
            TGVWinAPICustomParamsTable::WithTableAccess(values, [&] {
                if (values.DoLocateRecord("ParamValueID", {TValue::OfInt(id)}, false)) {
                    VARIANT v;
                    VariantInit(&v);
                    // The two value calls work by stored position and not by the cursor, so the
                    // located row is first turned into its position.
                    const int32_t pos = values.Table().CurrentStoredPos();
                    try {
                        values.GetRecordValue(pos, v);
                        text = values.GetRecordValueText(pos, v);
                    } catch (...) {
                        // The VARIANT may own a string, so it is released on both ways out.
                        // VariantInit above makes this valid even when GetRecordValue throws
                        // before filling it.
                        VariantClear(&v);
                        throw;
                    }
                    VariantClear(&v);
                }
            });
        }
        // Empty text stands alike for a missing or closed values table and for an ID without a
        // row.
        out = ToBSTR(text);
    });
}

HRESULT TGVWinAPICustomParamsIgnoreList::Get_PlatformID(int32_t* Value)
{
    return SafeCall([&] { WAPIOut(Value) = PlatformIDField().AsInteger(); });
}

HRESULT TGVWinAPICustomParamsIgnoreList::Set_PlatformID(int32_t Value)
{
    return SafeCall([&] { SetColumn(PlatformIDField(), TValue::OfInt(Value)); });
}

HRESULT TGVWinAPICustomParamsIgnoreList::Get_PlatformName(BSTR* Value)
{
    return SafeCall([&] {
        TGVCustomWinAPITable* platforms = Database ? Database->GetPlatformsTable() : nullptr;
        WAPIOut(Value) = ToBSTR(LookupText(
            platforms, "PlatformID", "PlatformName", TValue::OfInt(PlatformIDField().AsInteger())));
    });
}

// A name no platform has makes the rule one for all platforms.
HRESULT TGVWinAPICustomParamsIgnoreList::Set_PlatformName(BSTR Value)
{
    return SafeCall([&] {
        TGVCustomWinAPITable* platforms = Database ? Database->GetPlatformsTable() : nullptr;
        // A missing database or platforms table gives -1 as well, just like an unknown name.
        const int32_t id = LookupID(platforms, "PlatformName", "PlatformID", TValue::OfStr(FromBSTR(Value)));
        SetColumn(PlatformIDField(), TValue::OfInt(id));
    });
}

HRESULT TGVWinAPICustomParamsIgnoreList::Get_Notify(VARIANT_BOOL* Value)
{
    return SafeCall([&] { WAPIOut(Value) = Bool16(NotifyField().AsBoolean()); });
}

HRESULT TGVWinAPICustomParamsIgnoreList::Set_Notify(VARIANT_BOOL Value)
{
    return SafeCall([&] { SetColumn(NotifyField(), TValue::OfBool(Value != 0)); });
}

HRESULT TGVWinAPICustomParamsIgnoreList::Get_ParamsTable(IGVWinAPIParametersTable** Value)
{
    return SafeCall([&] { HandOutRef<IGVWinAPIParametersTable>(ParamsTable, Value); });
}

HRESULT TGVWinAPICustomParamsIgnoreList::Get_ParamValuesTable(IGVWinAPIParamValues** Value)
{
    return SafeCall([&] { HandOutRef<IGVWinAPIParamValues>(ParamValuesTable, Value); });
}

// --- TGVWinAPIFunctionParamsIgnoreList ---------------------------------------------------------------
TGVWinAPIFunctionParamsIgnoreList::TGVWinAPIFunctionParamsIgnoreList(TGVTableOwner* database)
    : TGVWinAPICustomParamsIgnoreList(database)
{
    // The shared constructor sets no names, so each concrete list sets its own.
    TableName = "FunctionParamsIgnoreList";
    FileName = "FunctionParamsIgnoreList.dat";
}

void* TGVWinAPIFunctionParamsIgnoreList::GetInterface(REFIID iid)
{
    // Both IIDs get the same pointer, which works because the derived interface begins with the
    // slots of its parent.
    if (iid == IID_IGVWinAPIFunctionParamsIgnoreList || iid == IID_IGVWinAPIParamsIgnoreList)
        return static_cast<IGVWinAPIFunctionParamsIgnoreList*>(this);
    return TGVWinAPICustomParamsIgnoreList::GetInterface(iid);
}

// --- TGVWinAPIStructureParamsIgnoreList --------------------------------------------------------------
TGVWinAPIStructureParamsIgnoreList::TGVWinAPIStructureParamsIgnoreList(TGVTableOwner* database)
    : TGVWinAPICustomParamsIgnoreList(database)
    , functionID_(&Table().AddField("FunctionID", ftInteger))
{
    // Called again because the call in the base constructor ran before FunctionID was added.
    CacheFieldSizes();
    TableName = "StructureParamsIgnoreList";
    FileName = "StructureParamsIgnoreList.dat";
}

void* TGVWinAPIStructureParamsIgnoreList::GetInterface(REFIID iid)
{
    if (iid == IID_IGVWinAPIStructureParamsIgnoreList || iid == IID_IGVWinAPIParamsIgnoreList)
        return static_cast<IGVWinAPIStructureParamsIgnoreList*>(this);
    return TGVWinAPICustomParamsIgnoreList::GetInterface(iid);
}

std::string TGVWinAPIStructureParamsIgnoreList::GetFunctionName()
{
    const int32_t id = FunctionIDField().AsInteger();
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    if (id < 1 || !db || !db->Functions)
        return {};
    TGVWinAPITable& functions = *db->Functions;
    const TMemData& t = functions.Table();
    for (int p = 0; p < t.StoredCount(); ++p)
        if (StoredInt(t, functions.IDField(), p) == id) {
            const TValue& name = t.StoredValue(p, functions.NameField());
            // The first row with this ID decides: if its name is not a string the result is empty,
            // and no later row is tried.
            return name.kind == TValue::Str ? TrimBlanks(name.s) : std::string();
        }
    return {};
}

void TGVWinAPIStructureParamsIgnoreList::SetFunctionName(const std::string& name)
{
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    if (!db || !db->Functions)
        return;
    // Converted once, ahead of the loop. Unlike the stored names it is not trimmed, so a name
    // passed with outer blanks finds nothing.
    const std::string wanted = Upper(name);
    TGVWinAPITable& functions = *db->Functions;
    const TMemData& t = functions.Table();
    for (int p = 0; p < t.StoredCount(); ++p) {
        const TValue& stored = t.StoredValue(p, functions.NameField());
        if (stored.kind == TValue::Str && Upper(TrimBlanks(stored.s)) == wanted) {
            // Goes through SetColumn, so a match posts the row and runs the hooks even when the
            // rule already had this function.
            SetColumn(FunctionIDField(), TValue::OfInt(StoredInt(t, functions.IDField(), p)));
            return;
        }
    }
}

HRESULT TGVWinAPIStructureParamsIgnoreList::Get_FunctionID(int32_t* Value)
{
    return SafeCall([&] { WAPIOut(Value) = FunctionIDField().AsInteger(); });
}

HRESULT TGVWinAPIStructureParamsIgnoreList::Set_FunctionID(int32_t Value)
{
    return SafeCall([&] { SetColumn(FunctionIDField(), TValue::OfInt(Value)); });
}

HRESULT TGVWinAPIStructureParamsIgnoreList::Get_FunctionName(BSTR* Value)
{
    return SafeCall([&] { WAPIOut(Value) = ToBSTR(GetFunctionName()); });
}

HRESULT TGVWinAPIStructureParamsIgnoreList::Set_FunctionName(BSTR Value)
{
    return SafeCall([&] { SetFunctionName(FromBSTR(Value)); });
}
