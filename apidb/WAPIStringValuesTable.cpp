/*
 * Keeps texts under integer IDs for callers that may hold those IDs as floating-point numbers.
 * Such a number first passes through FloatToID, and one that is no whole 32-bit integer is treated
 * as naming no row. StoreText and DeleteText build on GotoValueString, which moves the cursor, so
 * both act on the row it found. Text and ID setters post immediately, which runs the ID check
 * before each post.
 */
#include "apidb/WAPIStringValuesTable.h"

#include <cmath>

const IID IID_IGVWinAPIStringValues
    = {0x0616CFB6, 0x744D, 0x11D4, {0xAD, 0xDC, 0x00, 0x50, 0x04, 0x11, 0xBA, 0x0D}};

// Accepts 7.0 as 7 but rejects 7.5 and 3000000000.0, leaving "id" untouched on failure. The range
// test is written negated so that NaN, which fails every comparison, is rejected too, and it
// precedes the cast because converting an out-of-range double is undefined.
bool FloatToID(double value, int32_t& id)
{
    if (!(value >= INT32_MIN && value <= INT32_MAX) || std::trunc(value) != value)
        return false;
    id = int32_t(value);
    return true;
}

TGVWinAPIStringValuesTable::TGVWinAPIStringValuesTable(TGVTableOwner* database)
    : TGVCustomWinAPITable(database)
    , idField_(&Table().AddField("ValueStringID", ftAutoInc))
    , textField_(&Table().AddField("ValueString", ftString, 255))
{
    CacheFieldSizes();
    TableName = "StringValues";
    FileName = "StringValues.dat";
}

void* TGVWinAPIStringValuesTable::GetInterface(REFIID iid)
{
    if (iid == IID_IGVWinAPIStringValues)
        return static_cast<IGVWinAPIStringValues*>(this);
    return TGVCustomWinAPITable::GetInterface(iid);
}

void TGVWinAPIStringValuesTable::DoAfterEdit(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoAfterEdit(dataSet);
    OldValueStringID = idField_->AsInteger();
}

// Only a third holder of an ID is refused: two rows may share one, as the files have always allowed.
void TGVWinAPIStringValuesTable::DoBeforePost(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoBeforePost(dataSet);
    int32_t id = idField_->AsInteger();
    // An edited row that keeps its ID skips the count, so the text of either row of a sharing pair
    // can still be changed.
    if (id != OldValueStringID && dataSet.CountValue(*idField_, TValue::OfInt(id)) >= 2)
        throw Exception("Duplicated values in the ValueStringID field.");
}

void TGVWinAPIStringValuesTable::DoAfterPost(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoAfterPost(dataSet);
    OldValueStringID = 0;
}

// A row inserted after a cancelled edit must not be compared with the ID of that edit.
void TGVWinAPIStringValuesTable::DoAfterCancel(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoAfterCancel(dataSet);
    OldValueStringID = 0;
}

int32_t TGVWinAPIStringValuesTable::GetValueStringID() const
{
    return idField_->AsInteger();
}

void TGVWinAPIStringValuesTable::SetValueStringID(int32_t value)
{
    PostValue(*idField_, TValue::OfInt(value));
}

std::string TGVWinAPIStringValuesTable::GetValueString() const
{
    return textField_->AsString();
}

void TGVWinAPIStringValuesTable::SetValueString(const std::string& value)
{
    PostValue(*textField_, TValue::OfStr(value));
}

bool TGVWinAPIStringValuesTable::HasValueString(double id)
{
    int32_t key;
    // The order matters: "key" has a value only after FloatToID succeeds. The count ignores the
    // filter, so this can be true for a row that GotoValueString cannot reach.
    return FloatToID(id, key) && Table().CountValue(*idField_, TValue::OfInt(key)) > 0;
}

bool TGVWinAPIStringValuesTable::GotoValueString(double id)
{
    int32_t key;
    return Table().Active() && FloatToID(id, key) && Table().Locate("ValueStringID", {TValue::OfInt(key)});
}

int32_t TGVWinAPIStringValuesTable::StoreText(bool reuse, double id, const std::string& text, bool* appended)
{
    // With "reuse" set and ID 12 found, that row's text is replaced and 12 returned; when the
    // search fails, a new row is appended instead.
    const bool append = !(reuse && GotoValueString(id));
    if (appended)
        *appended = append;
    if (append)
        Table().Append();
    // Edit mode leaves an appending row as it is, so this one call fills and posts either the new
    // row or the found one. The ID is read only after that post.
    SetValueString(text);
    return GetValueStringID();
}

void TGVWinAPIStringValuesTable::DeleteText(double id)
{
    // An ID without a visible row deletes nothing, rather than the row the cursor happens to be
    // on.
    if (GotoValueString(id))
        Table().Delete();
}

HRESULT TGVWinAPIStringValuesTable::Get_ValueStringID(int32_t* Value)
{
    return SafeCall([&] { WAPIOut(Value) = GetValueStringID(); });
}

HRESULT TGVWinAPIStringValuesTable::Set_ValueStringID(int32_t Value)
{
    return SafeCall([&] { SetValueStringID(Value); });
}

HRESULT TGVWinAPIStringValuesTable::Get_ValueString(BSTR* Value)
{
    return SafeCall([&] { WAPIOut(Value) = ToBSTR(GetValueString()); });
}

HRESULT TGVWinAPIStringValuesTable::Set_ValueString(BSTR Value)
{
    return SafeCall([&] { SetValueString(FromBSTR(Value)); });
}
