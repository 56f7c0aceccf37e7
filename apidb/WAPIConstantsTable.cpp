/*
 * Keeps constants as rows of a name, a float value, a kind and a hex flag, and turns a row into a
 * variant or display text. StoreValue opens the edit, converts the given variant by its kind and
 * posts, so DoBeforePost has the last say on names, kinds and string IDs. A string constant's
 * float is an ID in the database's StringValues table. The old kind and the list of texts appended
 * during an edit are shared by the edit, post and cancel handlers, and are dropped when the edit
 * ends. The COM methods run the same members inside SafeCall.
 */
#include "apidb/WAPIConstantsTable.h"

#include "apidb/WAPIDatabase.h"
#include "apidb/WAPIParamValuesTables.h"
#include "apidb/WAPIParamsTables.h"
#include "apidb/WAPIStringValuesTable.h"
#include "apidb/WAPITypesTable.h"
#include "dataset/FloatText.h"

#include <cmath>
#include <cstdio>

const IID IID_IGVWinAPIConstantsTable
    = {0x0616CFA6, 0x744D, 0x11D4, {0xAD, 0xDC, 0x00, 0x50, 0x04, 0x11, 0xBA, 0x0D}};

namespace {

bool IsStringKind(uint8_t kind)
{
    return kind == uint8_t(TypeKind::String) || kind == uint8_t(TypeKind::UNIString);
}

// Kinds a constant may take: no reference to another constant, no float and nothing past Pointer64.
bool IsConstantKind(uint8_t kind)
{
    // The upper bound relies on the order of the enum: a kind inserted before Variant is accepted
    // here without further change.
    return kind != uint8_t(TypeKind::Constant) && kind != uint8_t(TypeKind::Float)
        && kind < uint8_t(TypeKind::Variant);
}

uint32_t RoundedLow32(double value)
{
    double r = std::nearbyint(value); // the default rounding: halves to even
    // NaN and the infinities give 0; they must stop here because fmod would return NaN, which has
    // no defined conversion to an integer.
    if (!std::isfinite(r))
        return 0;
    // fmod keeps the sign of its first argument: 4294967297 gives 1, while -1 stays -1 and becomes
    // 4294967295 by the addition below.
    double low = std::fmod(r, 4294967296.0);
    if (low < 0)
        low += 4294967296.0;
    return uint32_t(low);
}

// A variant as the type it is converted to; a value that cannot be converted raises.
VARIANT ConvertedVariant(const VARIANT& value, VARTYPE type)
{
    VARIANT out;
    VariantInit(&out);
    // VARIANT_ALPHABOOL makes a boolean convert to the words True or False instead of a number,
    // and the user's locale decides how numbers in text are read. A VT_BSTR result owns its
    // string, so the caller must clear it.
    HRESULT hr = VariantChangeTypeEx(
        &out, const_cast<VARIANT*>(&value), LOCALE_USER_DEFAULT, VARIANT_ALPHABOOL, type);
    if (FAILED(hr))
        throw Exception("Could not convert variant of type (" + std::to_string(value.vt) + ") into type ("
            + std::to_string(type) + ")");
    return out;
}

std::string VariantText(const VARIANT& value)
{
    // Null has to be caught before the conversion, which refuses it; both cases count as empty
    // text.
    if (value.vt == VT_EMPTY || value.vt == VT_NULL)
        return {};
    VARIANT text = ConvertedVariant(value, VT_BSTR);
    // The text is copied into the std::string before VariantClear frees the BSTR.
    std::string s = FromBSTR(text.bstrVal);
    VariantClear(&text);
    return s;
}

// The low 32 bits of the value rounded, as "$" and upper-case hexadecimal digits without leading zeros.
std::string ValueHexText(double value)
{
    // The longest result is "$FFFFFFFF", ten bytes with the terminator. 255 gives "$FF" and -1
    // gives "$FFFFFFFF".
    char buf[16];
    std::snprintf(buf, sizeof buf, "$%X", unsigned(RoundedLow32(value)));
    return buf;
}

// The low 32 bits of the value rounded, as an unsigned decimal number.
std::string ValueUnsignedText(double value)
{
    return std::to_string(RoundedLow32(value));
}

} // namespace

TGVWinAPIConstantsTable::TGVWinAPIConstantsTable(TGVTableOwner* database)
    : TGVWinAPITable(database)
    , valueField_(&Table().AddField("ConstantValue", ftFloat))
    , hexField_(&Table().AddField("ConstantHex", ftBoolean))
    , kindField_(&Table().AddField("ConstantKind", ftSmallint))
{
    // DoBeforeCancel is no override, so this hook is what makes it run; without it a cancelled
    // edit would leave its appended texts in StringValues.
    Table().BeforeCancel = [this](TMemData& ds) { DoBeforeCancel(ds); };
    CacheFieldSizes();
    TableName = "Constants";
    FileName = "Constants.dat";
}

void* TGVWinAPIConstantsTable::GetInterface(REFIID iid)
{
    // The cast selects the IGVWinAPIConstantsTable base, whose address within the object differs
    // from that of the table class.
    if (iid == IID_IGVWinAPIConstantsTable)
        return static_cast<IGVWinAPIConstantsTable*>(this);
    return TGVWinAPITable::GetInterface(iid);
}

TGVWinAPIStringValuesTable* TGVWinAPIConstantsTable::StringValues() const
{
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    // Null when the owner is no TGVWinAPIDatabase. DoBeforePost then skips its text check,
    // StoreValue raises for a string kind and ValueText answers empty text.
    return db ? db->StringValues : nullptr;
}

uint8_t TGVWinAPIConstantsTable::GetConstantKind() const
{
    return uint8_t(kindField_->AsInteger());
}

void TGVWinAPIConstantsTable::DoAfterEdit(TMemData& dataSet)
{
    TGVWinAPITable::DoAfterEdit(dataSet);
    OldConstantKind = kindField_->AsInteger();
}

void TGVWinAPIConstantsTable::DoBeforePost(TMemData& dataSet)
{
    TGVWinAPITable::DoBeforePost(dataSet);
    const std::string name = NameField().AsString();
    // An unchanged name skips the count, because the stored row already carries it and would be
    // found as its own duplicate.
    if (name != OldName && dataSet.CountValue(NameField(), TValue::OfStr(name)) > 0)
        throw Exception("Duplicated constant name - '" + name + "'");
    const int32_t kind = kindField_->AsInteger();
    // Only a changed kind is checked, so a row that already holds a kind outside the allowed set
    // can still have its other fields edited.
    if (kind != OldConstantKind && !IsConstantKind(uint8_t(kind)))
        throw Exception("Invalid constant value type.");
    // Whatever the reference checks say: a string constant without its text is never stored.
    TGVWinAPIStringValuesTable* texts = StringValues();
    if (IsStringKind(uint8_t(kind)) && texts && !texts->HasValueString(valueField_->AsFloat()))
        throw Exception("Invalid string id.");
}

void TGVWinAPIConstantsTable::ForgetEdit()
{
    // After a post the appended texts belong to the stored constant; if their IDs stayed listed,
    // cancelling a later edit would delete them.
    OldConstantKind = 0;
    appendedTexts_.clear();
}

void TGVWinAPIConstantsTable::DoAfterPost(TMemData& dataSet)
{
    TGVWinAPITable::DoAfterPost(dataSet);
    ForgetEdit();
}

// Only the texts this edit appended go with it: a string ID typed into the row by hand may be the text
// of another constant.
void TGVWinAPIConstantsTable::DoBeforeCancel(TMemData&)
{
    // This must happen before the cancel completes, since DoAfterCancel empties the list.
    TGVWinAPIStringValuesTable* texts = StringValues();
    if (!texts || appendedTexts_.empty())
        return;
    TGVTableAccess access(*texts, TGVTableAccess::State);
    for (int32_t id : appendedTexts_)
        texts->DeleteText(id);
}

void TGVWinAPIConstantsTable::DoAfterCancel(TMemData& dataSet)
{
    TGVWinAPITable::DoAfterCancel(dataSet);
    ForgetEdit();
}

// Only the structure members' array sizes keep a constant: a function parameter's array size that
// names one does not. They keep it also while reference checks are off, but not from the table emptying
// itself, which must be able to give back every row.
void TGVWinAPIConstantsTable::DoBeforeDelete(TMemData& dataSet)
{
    TGVWinAPITable::DoBeforeDelete(dataSet);
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    if (!db)
        return;
    const bool checks = db->GetCheckReferences();
    const TValue constant = TValue::OfInt(int32_t(TypeKind::Constant));
    const TValue askConstant = TValue::OfInt(int32_t(ArraySizeKind::askConstant));
    // A null table marks a check that is switched off. The kind must match as well as the number:
    // constant 12 is held by a structure member with ArraySizeKind askConstant and ArraySize 12,
    // but not by one whose plain array size is 12.
    const std::vector<TGVReference> references = {
        {checks ? db->FunctionParamValues : nullptr, "ParamValueType", constant, "ParamValue",
            "FunctionParamValues"},
        {checks ? db->StructureParamValues : nullptr, "ParamValueType", constant, "ParamValue",
            "StructureParamValues"},
        {Emptying ? nullptr : db->StructureParams, "ArraySizeKind", askConstant, "ArraySize",
            "StructureParams"},
    };
    if (const TGVReference* r = FindReference(references, IDField().AsInteger()))
        throw Exception(std::string("Cannot delete a constant since it has child records in the ")
            + r->TableName + " table.");
}

void TGVWinAPIConstantsTable::StoreValue(const VARIANT& value, uint8_t kind)
{
    // Edit comes first so that DoAfterEdit can record the old kind. If a conversion or the post
    // raises, nothing here cancels the edit; the caller has to, and the cancel then removes the
    // appended texts.
    Table().Edit();
    if (IsStringKind(kind)) {
        TGVWinAPIStringValuesTable* texts = StringValues();
        if (!texts)
            throw Exception("Invalid string id.");
        // Read before the kind field is overwritten below: it tells StoreText whether the current
        // number is a string ID or, for a former numeric constant, just a value.
        const bool own = IsStringKind(GetConstantKind());
        const double current = valueField_->AsFloat();
        const std::string text = VariantText(value);
        int32_t id;
        {
            TGVTableAccess access(*texts, TGVTableAccess::State);
            bool appended = false;
            id = texts->StoreText(own, current, text, &appended);
            // A text that was not appended by this call is left off the list, so a cancel does not
            // delete it.
            if (appended)
                appendedTexts_.push_back(id);
        }
        valueField_->SetValue(TValue::OfFloat(id));
    } else if (kind == uint8_t(TypeKind::Boolean)) {
        VARIANT b = ConvertedVariant(value, VT_BOOL);
        // A true VARIANT_BOOL is -1, but the row stores 1.
        valueField_->SetValue(TValue::OfFloat(b.boolVal ? 1 : 0));
    } else {
        // No rounding or range check by kind takes place here: 2.5 stored as Signed32 stays 2.5 in
        // the field, and ValueText cuts it to "2".
        VARIANT d = ConvertedVariant(value, VT_R8);
        valueField_->SetValue(TValue::OfFloat(d.dblVal));
    }
    kindField_->SetValue(TValue::OfInt(kind));
    Table().Post();
}

std::string TGVWinAPIConstantsTable::ValueText()
{
    const double value = valueField_->AsFloat();
    const uint8_t kind = GetConstantKind();
    switch (TypeKind(kind)) {
    case TypeKind::Signed32:
    case TypeKind::Signed16:
    case TypeKind::Signed64: {
        double t = std::trunc(value);
        // The negated test also catches NaN. The upper bound is exclusive because 2^63 is exact as
        // a double but one more than int64_t can hold.
        if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0))
            return FloatToText(value); // no 64-bit integer holds it
        return std::to_string(int64_t(t));
    }
    case TypeKind::Unsigned16:
    case TypeKind::Unsigned32:
    case TypeKind::Unsigned64:
        // A stored -1 shows as "4294967295", or as "$FFFFFFFF" when the row's hex flag is set.
        return hexField_->AsBoolean() ? ValueHexText(value) : ValueUnsignedText(value);
    case TypeKind::Byte:
        // The decimal form is the uncut float, and the hex form keeps 32 bits, not 8: 300 gives
        // "300" or "$12C".
        return hexField_->AsBoolean() ? ValueHexText(value) : FloatToText(value);
    case TypeKind::String:
    case TypeKind::UNIString: {
        TGVWinAPIStringValuesTable* texts = StringValues();
        TValue text;
        if (texts && texts->DoLookupValue("ValueStringID", "ValueString", TValue::OfFloat(value), text))
            return text.s;
        return {};
    }
    case TypeKind::Boolean:
        return value == 0 ? "False" : "True";
    case TypeKind::Unknown:
    case TypeKind::Float:
        return FloatToText(value);
    default:
        return {};
    }
}

bool TGVWinAPIConstantsTable::IsNameUniqueText(const std::string& name)
{
    // Unlike the check in DoBeforePost, this makes no exception for the current row: a constant's
    // own stored name counts as taken.
    return Table().CountValue(NameField(), TValue::OfStr(name)) == 0;
}

HRESULT TGVWinAPIConstantsTable::Get_Name(BSTR* Name)
{
    return SafeCall([&] { WAPIOut(Name) = ToBSTR(GetName()); });
}

HRESULT TGVWinAPIConstantsTable::Set_Name(BSTR Name)
{
    return SafeCall([&] { SetName(FromBSTR(Name)); });
}

HRESULT TGVWinAPIConstantsTable::Get_Value(VARIANT* Value)
{
    return SafeCall([&] {
        VARIANT& out = WAPIOut(Value);
        // Initialised first, so the caller gets VT_EMPTY when there is no database or when the
        // conversion raises.
        VariantInit(&out);
        if (TGVWinAPIDatabase* db = DatabaseOf(Database))
            out = db->ConstantToVariant(GetConstantKind(), valueField_->AsFloat());
    });
}

HRESULT TGVWinAPIConstantsTable::Get_ID(int32_t* ID)
{
    return SafeCall([&] { WAPIOut(ID) = GetID(); });
}

HRESULT TGVWinAPIConstantsTable::Set_ID(int32_t ID)
{
    return SafeCall([&] { SetID(ID); });
}

HRESULT TGVWinAPIConstantsTable::Get_ConstantKind(BYTE* Kind)
{
    return SafeCall([&] { WAPIOut(Kind) = GetConstantKind(); });
}

HRESULT TGVWinAPIConstantsTable::SetValue(VARIANT Value, BYTE Kind)
{
    return SafeCall([&] { StoreValue(Value, Kind); });
}

HRESULT TGVWinAPIConstantsTable::Get_ValueText(BSTR* Text)
{
    return SafeCall([&] { WAPIOut(Text) = ToBSTR(ValueText()); });
}

HRESULT TGVWinAPIConstantsTable::GetIDByName(BSTR Name, int32_t* ID)
{
    return SafeCall([&] {
        // Set before the search so that a lookup that raises leaves -1 in the caller's variable.
        WAPIOut(ID) = -1;
        *ID = TGVWinAPITable::GetIDByName(FromBSTR(Name));
    });
}

HRESULT TGVWinAPIConstantsTable::GetNameByID(int32_t ID, BSTR* Name)
{
    return SafeCall([&] {
        WAPIOut(Name) = nullptr;
        *Name = ToBSTR(TGVWinAPITable::GetNameByID(ID));
    });
}

HRESULT TGVWinAPIConstantsTable::IsNameUnique(BSTR Name, VARIANT_BOOL* Result)
{
    return SafeCall(
        [&] { WAPIOut(Result) = IsNameUniqueText(FromBSTR(Name)) ? VARIANT_TRUE : VARIANT_FALSE; });
}
