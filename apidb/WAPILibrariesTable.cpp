/*
 * Stores libraries as pairs of ID and name, and guards both against duplicates and the name
 * against being blank. Setters post one column at a time, so DoBeforePost tests a change against
 * the stored rows; OldID and OldName, taken when an edit starts and cleared when it ends, let it
 * tell a changed value from a kept one. With reference checks on, a library that rows of the
 * functions table refer to cannot be deleted. Lookup by ID scans the store and leaves the cursor
 * alone, while lookup by name moves it.
 */
#include "apidb/WAPILibrariesTable.h"

#include "apidb/WAPIDatabase.h"
#include "apidb/WAPIRowEdits.h"

const IID IID_IGVWinAPILibrariesTable
    = {0x0616CFAF, 0x744D, 0x11D4, {0xAD, 0xDC, 0x00, 0x50, 0x04, 0x11, 0xBA, 0x0D}};

TGVWinAPILibrariesTable::TGVWinAPILibrariesTable(TGVTableOwner* database)
    : TGVCustomWinAPITable(database)
    , libraryID_(&Table().AddField("LibraryID", ftAutoInc))
    , libraryName_(&Table().AddField("LibraryName", ftString, 64))
{
    CacheFieldSizes();
    FileName = "Libraries.dat";
    TableName = "Libraries";
}

void* TGVWinAPILibrariesTable::GetInterface(REFIID iid)
{
    if (iid == IID_IGVWinAPILibrariesTable)
        return static_cast<IGVWinAPILibrariesTable*>(this);
    return TGVCustomWinAPITable::GetInterface(iid);
}

void TGVWinAPILibrariesTable::DoAfterEdit(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoAfterEdit(dataSet);
    OldID = LibraryIDField().AsInteger();
    OldName = LibraryNameField().AsString();
}

// The edited row still holds its old values in the store, so a value equal to the remembered one is
// not counted against itself.
void TGVWinAPILibrariesTable::DoBeforePost(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoBeforePost(dataSet);
    const int32_t id = LibraryIDField().AsInteger();
    // When library 3 is only renamed, id equals OldID and the count, which would find the row
    // itself, is skipped. Changing 3 to 4 while a 4 exists counts 1 and throws.
    if (id != OldID && dataSet.CountValue(LibraryIDField(), TValue::OfInt(id)) > 0)
        throw EDatabaseError("Duplicated library ID.");
    const std::string name = LibraryNameField().AsString();
    if (name != OldName && dataSet.CountValue(LibraryNameField(), TValue::OfStr(name)) > 0)
        throw EDatabaseError("Duplicated library name - '" + name + "'");
    // Also catches a new row with an empty name, which equals the cleared OldName and so skips the
    // duplicate test.
    if (TrimBlanks(name).empty())
        throw EDatabaseError("Invalid library name.");
}

void TGVWinAPILibrariesTable::DoAfterPost(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoAfterPost(dataSet);
    OldID = 0;
    OldName.clear();
}

// A cancelled edit must not leave its values behind: the next new row would be compared with them and
// could slip a duplicate past the rules.
void TGVWinAPILibrariesTable::DoAfterCancel(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoAfterCancel(dataSet);
    OldID = 0;
    OldName.clear();
}

void TGVWinAPILibrariesTable::DoBeforeDelete(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoBeforeDelete(dataSet);
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    if (!db || !db->GetCheckReferences())
        return;
    for (TGVCustomWinAPITable* table : db->Tables) {
        if (table->TableName != "Functions")
            continue;
        TField* library = table->Table().FindField("LibraryID");
        // Without a LibraryID column there is nothing to count, and the deletion goes ahead.
        if (library && table->Table().CountValue(*library, TValue::OfInt(LibraryIDField().AsInteger())) > 0)
            throw EDatabaseError(
                "Cannot delete a library.\n\rIt is referred to by records in the Functions table.");
        return;
    }
}

bool TGVWinAPILibrariesTable::LibraryIDExists(int32_t libraryID)
{
    return Table().CountValue(LibraryIDField(), TValue::OfInt(libraryID)) > 0;
}

std::string TGVWinAPILibrariesTable::DoGetLibraryNameByID(int32_t libraryID)
{
    if (libraryID < 1)
        return {};
    const TMemData& t = Table();
    for (int pos = 0; pos < t.StoredCount(); ++pos) {
        int32_t id = 0;
        // A stored value that does not convert to an integer is passed over and the search goes
        // on.
        if (ValueToInt32(t.StoredValue(pos, LibraryIDField()), id) && id == libraryID) {
            const TValue& name = t.StoredValue(pos, LibraryNameField());
            return name.kind == TValue::Str ? name.s : std::string();
        }
    }
    return {};
}

int32_t TGVWinAPILibrariesTable::DoGetLibraryIDByName(const std::string& libraryName)
{
    // The match ignores case and accepts the beginning of a name, so "kernel" can find
    // "KERNEL32.DLL", and a hit need not be the full name. Locate puts the cursor on the hit,
    // which is why the ID can be read from the current row.
    if (!Table().Active()
        || !Table().Locate("LibraryName", {TValue::OfStr(libraryName)}, loCaseInsensitive | loPartialKey))
        return -1;
    return LibraryIDField().AsInteger();
}

HRESULT TGVWinAPILibrariesTable::Get_LibraryID(int32_t* Value)
{
    return SafeCall([&] { WAPIOut(Value) = LibraryIDField().AsInteger(); });
}

HRESULT TGVWinAPILibrariesTable::Set_LibraryID(int32_t Value)
{
    // The post runs DoBeforePost, so a duplicate ID throws inside SafeCall.
    return SafeCall([&] { PostValue(Table(), LibraryIDField(), TValue::OfInt(Value)); });
}

HRESULT TGVWinAPILibrariesTable::Get_LibraryName(BSTR* Value)
{
    return SafeCall([&] { WAPIOut(Value) = ToBSTR(LibraryNameField().AsString()); });
}

HRESULT TGVWinAPILibrariesTable::Set_LibraryName(BSTR Value)
{
    return SafeCall([&] { PostValue(Table(), LibraryNameField(), TValue::OfStr(FromBSTR(Value))); });
}

HRESULT TGVWinAPILibrariesTable::GetLibraryNameByID(int32_t LibraryID, BSTR* Value)
{
    return SafeCall([&] { WAPIOut(Value) = ToBSTR(DoGetLibraryNameByID(LibraryID)); });
}

HRESULT TGVWinAPILibrariesTable::GetLibraryIDByName(BSTR LibraryName, int32_t* Value)
{
    // A name that is not found is answered with -1 in Value, not with an exception.
    return SafeCall([&] { WAPIOut(Value) = DoGetLibraryIDByName(FromBSTR(LibraryName)); });
}
