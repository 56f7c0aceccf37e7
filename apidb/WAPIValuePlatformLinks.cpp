#include "apidb/WAPIValuePlatformLinks.h"

#include "apidb/WAPICheckSupport.h"
#include "apidb/WAPIParamValuesTables.h"
#include "apidb/WAPIRowEdits.h"
#include "apidb/WAPIStringValuesTable.h"

const IID IID_IGVWinAPIParamValuePlatformLinks
    = {0x0616CFB2, 0x744D, 0x11D4, {0xAD, 0xDC, 0x00, 0x50, 0x04, 0x11, 0xBA, 0x0D}};

TGVWinAPIParamValuePlatformLinks::TGVWinAPIParamValuePlatformLinks(TGVTableOwner* database)
    : TGVCustomWinAPITable(database)
    , paramValueID_(&Table().AddField("ParamValueID", ftInteger))
    , platformID_(&Table().AddField("PlatformID", ftSmallint))
{
    CacheFieldSizes();
}

void* TGVWinAPIParamValuePlatformLinks::GetInterface(REFIID iid)
{
    if (iid == IID_IGVWinAPIParamValuePlatformLinks)
        return static_cast<IGVWinAPIParamValuePlatformLinks*>(this);
    return TGVCustomWinAPITable::GetInterface(iid);
}

void TGVWinAPIParamValuePlatformLinks::DoAfterEdit(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoAfterEdit(dataSet);
    // Kept so that the post checks only the IDs that the edit changed; an old link can then be
    // edited even if its other ID no longer exists.
    OldParamValueID = ParamValueIDField().AsInteger();
    OldPlatformID = PlatformIDField().AsInteger();
}

void TGVWinAPIParamValuePlatformLinks::DoBeforePost(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoBeforePost(dataSet);
    if (!Database || !Database->GetCheckReferences())
        return;
    const int32_t valueID = ParamValueIDField().AsInteger();
    // Without a values table nothing can confirm the ID, so a changed one is refused.
    if (valueID != OldParamValueID && !(ParamValuesTable && ParamValuesTable->HasParamValue(valueID)))
        throw EDatabaseError("Invalid ParamValueID.");
    const int32_t platformID = PlatformIDField().AsInteger();
    // AllPlatforms is no platform of its own but stands for all of them, so it is let through
    // without a lookup.
    if (platformID != OldPlatformID && platformID != AllPlatforms && !PlatformExists(Database, platformID))
        throw EDatabaseError("Invalid PlatformID.");
}

void TGVWinAPIParamValuePlatformLinks::DoAfterPost(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoAfterPost(dataSet);
    OldParamValueID = 0;
    OldPlatformID = 0;
}

// A cancelled edit must not leave its values for the next new row to be compared with.
void TGVWinAPIParamValuePlatformLinks::DoAfterCancel(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoAfterCancel(dataSet);
    OldParamValueID = 0;
    OldPlatformID = 0;
}

// If value 12 is linked only to platform 3, the answer is true for 3 and false for 5; with a
// further link to AllPlatforms it is true for both. All stored rows are read, and no cursor moves.
bool TGVWinAPIParamValuePlatformLinks::IsValueOnPlatform(int32_t ParamValueID, int32_t PlatformID)
{
    TMemData& t = Table();
    if (t.CountValue(ParamValueIDField(), TValue::OfInt(ParamValueID)) == 0)
        return true; // the common case, answered by the column's hash index
    bool linked = false;
    for (int pos = 0; pos < t.StoredCount(); ++pos) {
        if (t.StoredValue(pos, ParamValueIDField()).i != ParamValueID)
            continue;
        linked = true;
        // The column is a 16-bit number, so it is read with its sign: a stored 65535 compares as
        // -1. Get_PlatformID does the same, so its result can be passed back in here.
        const int32_t platform = int16_t(t.StoredValue(pos, PlatformIDField()).i);
        if (platform == PlatformID || platform == AllPlatforms)
            return true;
    }
    return !linked;
}

void TGVWinAPIParamValuePlatformLinks::DoSetLink(int32_t ParamValueID, int32_t PlatformID, bool Linked)
{
    TGVTableAccess access(*this, TGVTableAccess::State);
    const bool found = DoLocateRecord(
        "ParamValueID;PlatformID", {TValue::OfInt(ParamValueID), TValue::OfInt(PlatformID)}, true);
    if (!found && Linked) {
        // A refused link must not stay pending: the next call would find the table in insert state.
        EditOrCancel(Table(), [&] {
            Table().Append();
            ParamValueIDField().SetValue(TValue::OfInt(ParamValueID));
            PlatformIDField().SetValue(TValue::OfInt(PlatformID));
            Table().Post();
        });
    } else if (found && !Linked) {
        Table().Delete();
    }
}

// --- IGVWinAPIParamValuePlatformLinks ----------------------------------------------------------------
HRESULT TGVWinAPIParamValuePlatformLinks::Get_ParamValueID(int32_t* Value)
{
    return SafeCall([&] { WAPIOut(Value) = ParamValueIDField().AsInteger(); });
}

HRESULT TGVWinAPIParamValuePlatformLinks::Set_ParamValueID(int32_t Value)
{
    return SafeCall([&] { PostValue(ParamValueIDField(), TValue::OfInt(Value)); });
}

HRESULT TGVWinAPIParamValuePlatformLinks::Get_PlatformID(int32_t* Value)
{
    return SafeCall([&] { WAPIOut(Value) = int16_t(PlatformIDField().AsInteger()); });
}

HRESULT TGVWinAPIParamValuePlatformLinks::Set_PlatformID(int32_t Value)
{
    return SafeCall([&] { PostValue(PlatformIDField(), TValue::OfInt(Value)); });
}

HRESULT TGVWinAPIParamValuePlatformLinks::Get_ParamValuesTable(IGVWinAPIParamValues** Value)
{
    // Hands out the values table that the posts check against.
    return SafeCall([&] { HandOutRef<IGVWinAPIParamValues>(ParamValuesTable, Value); });
}

HRESULT TGVWinAPIParamValuePlatformLinks::IsValueOnPlatform(
    int32_t ParamValueID, int32_t PlatformID, VARIANT_BOOL* Value)
{
    return SafeCall(
        [&] { WAPIOut(Value) = IsValueOnPlatform(ParamValueID, PlatformID) ? VARIANT_TRUE : VARIANT_FALSE; });
}

HRESULT TGVWinAPIParamValuePlatformLinks::SetLink(
    int32_t ParamValueID, int32_t PlatformID, VARIANT_BOOL Linked)
{
    // Any non-zero value links, since COM callers do not all pass exactly VARIANT_TRUE.
    return SafeCall([&] { DoSetLink(ParamValueID, PlatformID, Linked != VARIANT_FALSE); });
}
