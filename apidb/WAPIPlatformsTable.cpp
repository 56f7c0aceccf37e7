#include "apidb/WAPIPlatformsTable.h"

#include "apidb/WAPIDatabase.h"
#include "apidb/WAPIRowEdits.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

const IID IID_IGVWinAPIPlatformsTable
    = {0x0616CFB5, 0x744D, 0x11D4, {0xAD, 0xDC, 0x00, 0x50, 0x04, 0x11, 0xBA, 0x0D}};

namespace {

bool IsReferringTable(const std::string& name)
{
    return std::any_of(std::begin(TGVWinAPIPlatformsTable::ReferringTables),
        std::end(TGVWinAPIPlatformsTable::ReferringTables), [&](const char* n) { return name == n; });
}

} // namespace

TGVWinAPIPlatformsTable::TGVWinAPIPlatformsTable(TGVTableOwner* database)
    : TGVCustomWinAPITable(database)
    , platformID_(&Table().AddField("PlatformID", ftAutoInc))
    , platformName_(&Table().AddField("PlatformName", ftString, 40))
{
    CacheFieldSizes();
    FileName = "Platforms.dat";
    TableName = "Platforms";
}

void* TGVWinAPIPlatformsTable::GetInterface(REFIID iid)
{
    // The class has two bases, and the result travels as a void pointer, so the cast must pick the
    // interface's part of the object; a plain "this" would hand out the wrong address.
    if (iid == IID_IGVWinAPIPlatformsTable)
        return static_cast<IGVWinAPIPlatformsTable*>(this);
    return TGVCustomWinAPITable::GetInterface(iid);
}

void TGVWinAPIPlatformsTable::DoAfterEdit(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoAfterEdit(dataSet);
    OldID = PlatformIDField().AsInteger();
    OldName = PlatformNameField().AsString();
}

void TGVWinAPIPlatformsTable::DoBeforePost(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoBeforePost(dataSet);
    const std::string name = PlatformNameField().AsString();
    if (TrimBlanks(name).empty())
        throw EDatabaseError("Invalid platform name.");
    // An edited row that keeps its name skips the count. On a new row OldName is empty, and blank
    // names were refused above, so its name is counted.
    if (name != OldName && dataSet.CountValue(PlatformNameField(), TValue::OfStr(name)) > 0)
        throw EDatabaseError("Duplicated platform name - '" + name + "'");
    const int32_t id = PlatformIDField().AsInteger();
    // Besides ending the checks for an unchanged ID, this return keeps CascadeID from running with
    // equal old and new IDs, where its search would find the same row for ever.
    if (id == OldID)
        return;
    if (PlatformIDExists(id))
        throw EDatabaseError("The PlatformID field cannot contain duplicated values.");
    // Only an edited row has an old ID that others can refer to; a new row's remembered 0 names no
    // platform, and rows holding 0 must not be re-pointed to it.
    if (dataSet.State() == TDataSetState::Edit && ReferenceChecksOn(Database))
        CascadeID(id);
}

// No row is left half moved: every referring table must be able to hold the new ID before the first
// row moves, and should a move still be refused, the rows moved so far get the old ID back.
void TGVWinAPIPlatformsTable::CascadeID(int32_t newID)
{
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    if (!db)
        return;
    std::vector<TGVCustomWinAPITable*> targets;
    for (const char* name : ReferringTables) {
        auto found = std::find_if(db->Tables.begin(), db->Tables.end(),
            [&](TGVCustomWinAPITable* t) { return t->TableName == name; });
        if (found == db->Tables.end())
            continue;
        TGVCustomWinAPITable& table = **found;
        TField* platform = table.Table().FindField("PlatformID");
        if (!table.Table().Active() || !platform)
            continue;
        if (table.Table().CountValue(*platform, TValue::OfInt(OldID)) > 0) {
            platform->Convert(TValue::OfInt(newID)); // raises, as the move would, for an ID it cannot hold
            targets.push_back(&table);
        }
    }
    TReferenceChecksOff checksOff(Database);
    std::vector<std::pair<TGVCustomWinAPITable*, int>> moved; // storage positions
    try {
        for (TGVCustomWinAPITable* table : targets) {
            // With the filter off: a row that a filter hides must not keep pointing at the old ID.
            WithStateSaved(*table, [&] {
                table->Table().First();
                while (table->DoLocateRecord("PlatformID", {TValue::OfInt(OldID)}, false)) {
                    const int pos = table->Table().CurrentStoredPos();
                    EditOrCancel(
                        table->Table(), [&] { PostColumn(*table, "PlatformID", TValue::OfInt(newID)); });
                    moved.emplace_back(table, pos);
                }
            });
        }
    } catch (...) {
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
            try {
                WithStateSaved(*it->first, [&] {
                    if (it->first->Table().GotoStoredPos(it->second))
                        PostColumn(*it->first, "PlatformID", TValue::OfInt(OldID));
                });
            } catch (...) {
            }
        }
        throw;
    }
}

void TGVWinAPIPlatformsTable::DoAfterPost(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoAfterPost(dataSet);
    // Without this reset, a row appended next could carry the name of the row just edited and pass
    // the duplicate check uncounted.
    OldID = 0;
    OldName.clear();
}

void TGVWinAPIPlatformsTable::DoAfterCancel(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoAfterCancel(dataSet);
    OldID = 0;
    OldName.clear();
}

void TGVWinAPIPlatformsTable::DoBeforeDelete(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoBeforeDelete(dataSet);
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    // With no database, or with reference checks off, no referring rows are looked for.
    if (!db || !db->GetCheckReferences())
        return;
    const TValue id = TValue::OfInt(PlatformIDField().AsInteger());
    for (TGVCustomWinAPITable* table : db->Tables) {
        if (!IsReferringTable(table->TableName))
            continue;
        TField* platform = table->Table().FindField("PlatformID");
        if (platform && table->Table().CountValue(*platform, id) > 0)
            throw EDatabaseError("Cannot delete a platform.\n\rIt is referred to by records in the "
                + table->TableName + " table.");
    }
}

bool TGVWinAPIPlatformsTable::PlatformIDExists(int32_t platformID)
{
    return Table().CountValue(PlatformIDField(), TValue::OfInt(platformID)) > 0;
}

std::string TGVWinAPIPlatformsTable::DoGetPlatformNameByID(int32_t platformID)
{
    if (!Table().Active() || !Table().Locate("PlatformID", {TValue::OfInt(platformID)}))
        return {};
    return PlatformNameField().AsString();
}

int32_t TGVWinAPIPlatformsTable::DoGetPlatformIDByName(const std::string& platformName)
{
    // Given "Windows 95" and "Windows 98" in that order, "windows 9" yields the ID of the first.
    if (!Table().Active()
        || !Table().Locate("PlatformName", {TValue::OfStr(platformName)}, loCaseInsensitive | loPartialKey))
        return -1;
    return PlatformIDField().AsInteger();
}

HRESULT TGVWinAPIPlatformsTable::Get_PlatformName(BSTR* Value)
{
    return SafeCall([&] { WAPIOut(Value) = ToBSTR(PlatformNameField().AsString()); });
}

HRESULT TGVWinAPIPlatformsTable::Set_PlatformName(BSTR Value)
{
    return SafeCall([&] { PostValue(Table(), PlatformNameField(), TValue::OfStr(FromBSTR(Value))); });
}

HRESULT TGVWinAPIPlatformsTable::Get_PlatformID(int32_t* Value)
{
    return SafeCall([&] { WAPIOut(Value) = PlatformIDField().AsInteger(); });
}

HRESULT TGVWinAPIPlatformsTable::Set_PlatformID(int32_t Value)
{
    // This posts at once, so on a stored row a new ID can also rewrite the referring tables within
    // this call.
    return SafeCall([&] { PostValue(Table(), PlatformIDField(), TValue::OfInt(Value)); });
}

HRESULT TGVWinAPIPlatformsTable::GetPlatformNameByID(int32_t PlatformID, BSTR* Value)
{
    return SafeCall([&] { WAPIOut(Value) = ToBSTR(DoGetPlatformNameByID(PlatformID)); });
}

HRESULT TGVWinAPIPlatformsTable::GetPlatformIDByName(BSTR PlatformName, int32_t* Value)
{
    return SafeCall([&] { WAPIOut(Value) = DoGetPlatformIDByName(FromBSTR(PlatformName)); });
}
