/*
 * Stores description rows, each tying a text and a URL to a function's ID, and gives COM callers
 * access to the current row's three fields. The getters read a field directly and the setters hand
 * the new value to PostValue. Around an edit the row hooks share OldIdentifireID: it is taken when
 * editing begins, compared before posting to decide whether the function must exist, and reset to
 * 0 after the post or the cancel.
 */
#include "apidb/WAPIDescriptionTable.h"

#include "apidb/WAPIDatabase.h"
#include "apidb/WAPIFunctionsTable.h"
#include "apidb/WAPIStringValuesTable.h"

const IID IID_IGVWinAPIDescriptionTable
    = {0x0616CFA8, 0x744D, 0x11D4, {0xAD, 0xDC, 0x00, 0x50, 0x04, 0x11, 0xBA, 0x0D}};

TGVWinAPIDescriptionTable::TGVWinAPIDescriptionTable(TGVTableOwner* database)
    : TGVCustomWinAPITable(database)
    , idField_(&Table().AddField("IdentifireID", ftInteger))
    , descriptionField_(&Table().AddField("Description", ftString, 512))
    , urlField_(&Table().AddField("IdentifireURL", ftString, 128))
{
    CacheFieldSizes();
    // The table's key in the database file; FileName below is the default that LoadDatabaseFile
    // replaces.
    TableName = "Descriptions";
    FileName = "Descriptions.dat";
}

void* TGVWinAPIDescriptionTable::GetInterface(REFIID iid)
{
    if (iid == IID_IGVWinAPIDescriptionTable)
        return static_cast<IGVWinAPIDescriptionTable*>(this);
    return TGVCustomWinAPITable::GetInterface(iid);
}

void TGVWinAPIDescriptionTable::DoAfterEdit(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoAfterEdit(dataSet);
    OldIdentifireID = idField_->AsInteger();
}

// The function is looked for only when the row changes hands: a description whose function went away
// can still be corrected.
void TGVWinAPIDescriptionTable::DoBeforePost(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoBeforePost(dataSet);
    int32_t id = idField_->AsInteger();
    // Editing only the text of ID 7 passes here; changing 7 to 9 goes on to look for function 9.
    // In a row being inserted the old ID is 0, so a nonzero ID is looked for as well. Without a
    // database, or with reference checks off, nothing is looked for.
    if (id == OldIdentifireID || !Database || !Database->GetCheckReferences())
        return;
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    if (!db || !db->Functions)
        return;
    TMemData& functions = db->Functions->Table();
    if (functions.CountValue(functions.FieldByName("ID"), TValue::OfInt(id)) == 0)
        throw Exception("Invalid function id.");
}

void TGVWinAPIDescriptionTable::DoAfterPost(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoAfterPost(dataSet);
    OldIdentifireID = 0;
}

// A row inserted after a cancelled edit must not be compared with the ID of that edit.
void TGVWinAPIDescriptionTable::DoAfterCancel(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoAfterCancel(dataSet);
    OldIdentifireID = 0;
}

HRESULT TGVWinAPIDescriptionTable::Get_IdentifireID(int32_t* Value)
{
    return SafeCall([&] { WAPIOut(Value) = idField_->AsInteger(); });
}

HRESULT TGVWinAPIDescriptionTable::Set_IdentifireID(int32_t Value)
{
    return SafeCall([&] { PostValue(*idField_, TValue::OfInt(Value)); });
}

HRESULT TGVWinAPIDescriptionTable::Get_Description(BSTR* Value)
{
    return SafeCall([&] { WAPIOut(Value) = ToBSTR(descriptionField_->AsString()); });
}

HRESULT TGVWinAPIDescriptionTable::Set_Description(BSTR Value)
{
    return SafeCall([&] { PostValue(*descriptionField_, TValue::OfStr(FromBSTR(Value))); });
}

HRESULT TGVWinAPIDescriptionTable::Get_IdentifireURL(BSTR* Value)
{
    return SafeCall([&] { WAPIOut(Value) = ToBSTR(urlField_->AsString()); });
}

HRESULT TGVWinAPIDescriptionTable::Set_IdentifireURL(BSTR Value)
{
    return SafeCall([&] { PostValue(*urlField_, TValue::OfStr(FromBSTR(Value))); });
}
