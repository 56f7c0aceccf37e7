/*
 * Exposes a table to COM callers through three kinds of automation object: the data set, its
 * fields and its bookmarks. Interface members run their work inside SafeCall, so a C++ exception
 * leaves as a failed HRESULT. Field and bookmark objects hold a weak life token, which lets them
 * outlive what they refer to. Extra settings of a field live in a heap record hung on its Tag, and
 * are saved to an options store behind the table's own stream. A bulk load calls BeginUpdate, then
 * Add and AddValue for the records, then EndUpdate, which rebuilds the record list.
 */
#include "dataset/DataPI.h"

#include <oleauto.h>

#include <algorithm>
#include <cstring>

// --- field info and type mapping -------------------------------------------------------------------
TGVFieldInfo* FieldInfoOf(const TField& field)
{
    // Tag holds the pointer that AttachFieldInfo stored, so a field that never got a record yields
    // null and callers must check for it.
    return reinterpret_cast<TGVFieldInfo*>(field.Tag);
}

TGVFieldInfo& AttachFieldInfo(TField& field, TFieldSummary summary)
{
    // A field owns at most one record, so an earlier one is released through its own deleter
    // before it is replaced.
    if (field.TagRelease && field.Tag)
        field.TagRelease(field.Tag);
    auto* info = new TGVFieldInfo{};
    info->FieldSummary = summary;
    info->DefaultVisible = 1;
    info->GroupID = 0;
    // Only integer and float fields are summed by default when cells merge. Other types, small
    // integers and words included, start with mkNone.
    info->MergeKind = (field.DataType() == ftInteger || field.DataType() == ftFloat) ? mkSumm : mkNone;
    // In this and the other field references, -1 means that no field is chosen, since 0 is a valid
    // field position.
    info->MergePercentField = -1;
    info->MergeTotalField = -1;
    info->CalcType = cfvNone;
    info->SourceFiledForCalc1 = info->SourceFiledForCalc2 = info->SourceFiledForCalc3 = -1;
    field.Tag = reinterpret_cast<intptr_t>(info);
    // The deleter travels with the field, so whoever destroys the field can free the record
    // without knowing its type.
    field.TagRelease = [](intptr_t tag) { delete reinterpret_cast<TGVFieldInfo*>(tag); };
    return *info;
}

namespace {

struct TypePair {
    TFieldType vcl;
    TGVFieldType host;
};
// The table is read in both directions, so each type may appear only once on either side for the
// two conversions to stay inverse.
const TypePair kTypes[] = {
    {ftString, gvftString},
    {ftSmallint, gvftSmallint},
    {ftInteger, gvftInteger},
    {ftWord, gvftWord},
    {ftBoolean, gvftBoolean},
    {ftFloat, gvftFloat},
    {ftDate, gvftDate},
    {ftTime, gvftTime},
    {ftDateTime, gvftDateTime},
    {ftAutoInc, gvftAutoInc},
    {ftMemo, gvftMemo},
    {ftWideString, gvftWideString},
};

VARIANT_BOOL Bool16(bool b)
{
    // Automation's true is -1 (all bits set), not 1, so a C++ bool must not be stored directly.
    return b ? VARIANT_TRUE : VARIANT_FALSE;
}

void CheckOut(const void* p)
{
    // Called inside SafeCall bodies, where the exception turns into a failed HRESULT for the
    // caller.
    if (!p)
        throw EOleSysError("Invalid pointer", E_POINTER);
}

} // namespace

TGVFieldType FieldTypeToGVFieldType(TFieldType type)
{
    for (auto& t : kTypes)
        if (t.vcl == type)
            return t.host;
    // An unmapped table type is reported as unknown, while the opposite conversion raises, because
    // a field cannot be created from a type that has no counterpart.
    return gvftUnknown;
}

TFieldType GVFieldTypeToFieldType(int type)
{
    for (auto& t : kTypes)
        if (t.host == type)
            return t.vcl;
    throw Exception("FieldType not supported");
}

// --- texts and variants ----------------------------------------------------------------------------
std::string FromBSTR(BSTR s)
{
    // A null BSTR is by convention an empty string.
    if (!s)
        return {};
    // The stored length is used rather than a terminator, so embedded null characters survive.
    // Characters that the ANSI code page lacks are replaced during conversion.
    int len = int(SysStringLen(s));
    int n = WideCharToMultiByte(CP_ACP, 0, s, len, nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_ACP, 0, s, len, out.data(), n, nullptr, nullptr);
    return out;
}

BSTR ToBSTR(const std::string& s)
{
    // An empty string gives n = 0 and still yields an allocated, empty BSTR rather than null. The
    // caller owns the result and frees it with SysFreeString.
    int n = MultiByteToWideChar(CP_ACP, 0, s.data(), int(s.size()), nullptr, 0);
    BSTR out = SysAllocStringLen(nullptr, n);
    if (!out)
        throw EOleSysError("Out of memory", E_OUTOFMEMORY);
    MultiByteToWideChar(CP_ACP, 0, s.data(), int(s.size()), out, n);
    return out;
}

TValue FromVariant(const VARIANT& in)
{
    VARIANT v;
    VariantInit(&v);
    // The copy may own a string or another resource, so the guard clears it on each return and on
    // each throw below.
    struct Clear {
        VARIANT* v;
        ~Clear() { VariantClear(v); }
    } clear{&v};
    // VariantCopyInd also follows by-reference variants, so the switch only has to deal with plain
    // value types.
    if (FAILED(VariantCopyInd(&v, const_cast<VARIANT*>(&in))))
        throw Exception("Invalid variant type");
    switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL:
        return TValue();
    case VT_I1:
        return TValue::OfInt(v.cVal);
    case VT_UI1:
        return TValue::OfInt(v.bVal);
    case VT_I2:
        return TValue::OfInt(v.iVal);
    case VT_UI2:
        return TValue::OfInt(v.uiVal);
    case VT_I4:
    case VT_INT:
        return TValue::OfInt(v.lVal);
    case VT_UI4:
    case VT_UINT:
        // Integers are held as signed 32-bit values. 2147483647 still fits and stays an integer,
        // while 3000000000 becomes a float instead of turning negative.
        return v.ulVal <= 0x7FFFFFFFu ? TValue::OfInt(LONG(v.ulVal)) : TValue::OfFloat(v.ulVal);
    case VT_BOOL:
        return TValue::OfBool(v.boolVal != VARIANT_FALSE);
    case VT_BSTR:
        return TValue::OfStr(FromBSTR(v.bstrVal));
    case VT_R8:
    case VT_DATE:
        return TValue::OfFloat(v.dblVal);
    default:
        // Types without a case of their own, such as currency, decimal or single, are converted to
        // a double. What cannot be converted raises.
        if (FAILED(VariantChangeType(&v, &v, 0, VT_R8)))
            throw Exception("Invalid variant type");
        return TValue::OfFloat(v.dblVal);
    }
}

void ToVariant(const TValue& value, TFieldType type, VARIANT* out)
{
    // The old content of out is overwritten and not freed, so it must not own anything at this
    // point.
    VariantInit(out);
    switch (value.kind) {
    case TValue::Null:
        out->vt = VT_NULL;
        return;
    case TValue::Str:
        out->vt = VT_BSTR;
        out->bstrVal = ToBSTR(value.s);
        return;
    case TValue::Bool:
        out->vt = VT_BOOL;
        out->boolVal = Bool16(value.i != 0);
        return;
    case TValue::Float:
        // Dates are kept as plain doubles, so only the field type can tell a date from a number
        // here.
        out->vt = (type == ftDate || type == ftTime || type == ftDateTime) ? VT_DATE : VT_R8;
        out->dblVal = value.d;
        return;
    case TValue::Int:
        // Small integers keep their 16-bit variant type. The other integer fields, words included,
        // go out as 32-bit values, which hold a word's full range up to 65535.
        if (type == ftSmallint) {
            out->vt = VT_I2;
            out->iVal = SHORT(value.i);
        } else {
            out->vt = VT_I4;
            out->lVal = value.i;
        }
        return;
    }
}

// --- TGVDataField ----------------------------------------------------------------------------------
TGVDataField::TGVDataField(TField& field)
    : THLBAutoIntfObject({__uuidof(IGVDataField)})
    , field_(field.LifeToken())
{
}

TGVDataField* TGVDataField::New(TField& field)
{
    // The object comes back with a count of 0, so the caller must AddRef it before handing it out.
    return Create<TGVDataField>(field);
}

void* TGVDataField::GetInterface(REFIID iid)
{
    // Each interface has its own subobject and vtable, so the cast has to name the exact interface
    // before the pointer becomes void*.
    if (iid == __uuidof(IGVDataField))
        return static_cast<IGVDataField*>(this);
    if (iid == __uuidof(IGVDataFieldEx))
        return static_cast<IGVDataFieldEx*>(this);
    if (iid == __uuidof(IGVDataFieldNative))
        return static_cast<IGVDataFieldNative*>(this);
    return THLBAutoIntfObject::GetInterface(iid);
}

TField& TGVDataField::Field() const
{
    // The token expires with the field, so a caller still holding this object gets an error
    // instead of a dangling reference. The returned reference is not kept alive, so use it at once
    // and do not store it.
    auto alive = field_.lock();
    if (!alive)
        throw EDatabaseError("The field has been removed from its data set");
    return **alive;
}

// Body of a getter whose out parameter is named v. The pointer is checked before the expression
// runs, and *v is left untouched when the expression raises.
#define WT_GET(expr)                                                                                         \
    SafeCall([&] {                                                                                           \
        CheckOut(v);                                                                                         \
        *v = expr;                                                                                           \
    })

HRESULT TGVDataField::get_FieldName(BSTR* v)
{
    return WT_GET(ToBSTR(Field().FieldName()));
}

HRESULT TGVDataField::put_FieldName(BSTR v)
{
    return SafeCall([&] { Field().SetFieldName(FromBSTR(v)); });
}

HRESULT TGVDataField::get_Description(BSTR* v)
{
    return WT_GET(ToBSTR(Field().DisplayLabel()));
}

HRESULT TGVDataField::put_Description(BSTR v)
{
    return SafeCall([&] { Field().SetDisplayLabel(FromBSTR(v)); });
}

HRESULT TGVDataField::get_Value(VARIANT* v)
{
    return SafeCall([&] {
        CheckOut(v);
        const TField& f = Field();
        // A null field reads as the integer 0 whatever its type, so callers cannot tell null from
        // zero through this property.
        if (f.IsNull()) {
            VariantInit(v);
            v->vt = VT_I4;
            v->lVal = 0;
            return;
        }
        ToVariant(f.Value(), f.DataType(), v);
    });
}

HRESULT TGVDataField::put_Value(VARIANT v)
{
    return SafeCall([&] { Field().SetValue(FromVariant(v)); });
}

HRESULT TGVDataField::get_FieldType(TGVFieldType* v)
{
    return WT_GET(FieldTypeToGVFieldType(Field().DataType()));
}

HRESULT TGVDataField::get_DataSize(LONG* v)
{
    // Reports one byte less than the table's own size and never goes below 0: 21 gives 20, and 0
    // stays 0.
    return WT_GET(std::max(Field().DataSize() - 1, 0));
}

HRESULT TGVDataField::get_FieldSummary(TFieldSummary* v)
{
    // Fields without an info record answer with neutral defaults here and in the other info
    // getters, rather than failing.
    return WT_GET(Info() ? TFieldSummary(Info()->FieldSummary) : fsNone);
}

HRESULT TGVDataField::get_DefaultFormat(BSTR* v)
{
    // The default format is stored in the field's EditMask. DisplayFormat is a separate property
    // with its own rules.
    return WT_GET(ToBSTR(Field().EditMask));
}

HRESULT TGVDataField::put_DefaultFormat(BSTR v)
{
    return SafeCall([&] { Field().EditMask = FromBSTR(v); });
}

HRESULT TGVDataField::get_DisplayWidth(LONG* v)
{
    return WT_GET(Field().DisplayWidth);
}

HRESULT TGVDataField::put_DisplayWidth(LONG v)
{
    return SafeCall([&] { Field().DisplayWidth = v; });
}

HRESULT TGVDataField::get_DefaultVisible(VARIANT_BOOL* v)
{
    // A field without a record counts as visible, which agrees with the value 1 that
    // AttachFieldInfo sets.
    return WT_GET(Bool16(!Info() || Info()->DefaultVisible > 0));
}

HRESULT TGVDataField::get_GroupID(USHORT* v)
{
    return WT_GET(Info() ? Info()->GroupID : USHORT(0));
}

HRESULT TGVDataField::get_MergeKind(TMergeKind* v)
{
    return WT_GET(Info() ? TMergeKind(Info()->MergeKind) : mkNone);
}

HRESULT TGVDataField::put_MergeKind(TMergeKind v)
{
    return SafeCall([&] {
        // Without an info record the setter does nothing and still returns S_OK. The other setters
        // that write to the record behave the same way.
        if (auto* i = Info())
            i->MergeKind = v;
    });
}

HRESULT TGVDataField::get_MergePercentField(LONG* v)
{
    return WT_GET(Info() ? Info()->MergePercentField : -1);
}

HRESULT TGVDataField::put_MergePercentField(LONG v)
{
    return SafeCall([&] {
        if (auto* i = Info())
            i->MergePercentField = v;
    });
}

HRESULT TGVDataField::get_MergeTotalField(LONG* v)
{
    return WT_GET(Info() ? Info()->MergeTotalField : -1);
}

HRESULT TGVDataField::put_MergeTotalField(LONG v)
{
    return SafeCall([&] {
        if (auto* i = Info())
            i->MergeTotalField = v;
    });
}

HRESULT TGVDataField::get_Index(LONG* v)
{
    // This is the field's current position in the table, so it can change when fields are moved or
    // removed.
    return WT_GET(Field().Index());
}

HRESULT TGVDataField::put_Index(LONG v)
{
    return SafeCall([&] { Field().SetIndex(v); });
}

HRESULT TGVDataField::get_ReadOnly(VARIANT_BOOL* v)
{
    return WT_GET(Bool16(Field().ReadOnly));
}

HRESULT TGVDataField::put_ReadOnly(VARIANT_BOOL v)
{
    // Any nonzero value counts as true, so callers that pass 1 instead of VARIANT_TRUE are
    // understood too.
    return SafeCall([&] { Field().ReadOnly = v != 0; });
}

HRESULT TGVDataField::get_Visible(VARIANT_BOOL* v)
{
    return WT_GET(Bool16(Field().Visible));
}

HRESULT TGVDataField::put_Visible(VARIANT_BOOL v)
{
    return SafeCall([&] { Field().Visible = v != 0; });
}

HRESULT TGVDataField::get_Text(BSTR* v)
{
    return WT_GET(ToBSTR(Field().AsString()));
}

HRESULT TGVDataField::put_Text(BSTR v)
{
    return SafeCall([&] { Field().SetAsString(FromBSTR(v)); });
}

HRESULT TGVDataField::get_Size(LONG* v)
{
    return WT_GET(Field().Size());
}

HRESULT TGVDataField::put_Size(LONG v)
{
    return SafeCall([&] { Field().SetSize(v); });
}

namespace {

bool IsDateTime(const TField& f)
{
    return f.DataType() == ftDate || f.DataType() == ftTime || f.DataType() == ftDateTime;
}

} // namespace

HRESULT TGVDataField::get_DisplayFormat(BSTR* v)
{
    // Only date and time fields expose a display format. Others answer with an empty string, even
    // if the field has one set.
    return WT_GET(ToBSTR(IsDateTime(Field()) ? Field().DisplayFormat : std::string()));
}

HRESULT TGVDataField::put_DisplayFormat(BSTR v)
{
    return SafeCall([&] {
        // For other field types the new format is dropped without an error.
        if (IsDateTime(Field()))
            Field().DisplayFormat = FromBSTR(v);
    });
}

HRESULT TGVDataField::get_CalcType(TCalcFieldValueType* v)
{
    return WT_GET(Info() ? TCalcFieldValueType(Info()->CalcType) : cfvNone);
}

HRESULT TGVDataField::put_CalcType(TCalcFieldValueType v)
{
    return SafeCall([&] {
        if (auto* i = Info())
            i->CalcType = v;
    });
}

// Defines the getter and setter of one numbered source field. The number is pasted into both the
// method names and the record member, so the three pairs cannot drift apart.
#define WT_SOURCE_FIELD(n)                                                                                   \
    HRESULT TGVDataField::get_SourceFiledForCalc##n(LONG* v)                                                 \
    {                                                                                                        \
        return WT_GET(Info() ? Info()->SourceFiledForCalc##n : -1);                                          \
    }                                                                                                        \
    HRESULT TGVDataField::put_SourceFiledForCalc##n(LONG v)                                                  \
    {                                                                                                        \
        return SafeCall([&] {                                                                                \
            if (auto* i = Info())                                                                            \
                i->SourceFiledForCalc##n = v;                                                                \
        });                                                                                                  \
    }
WT_SOURCE_FIELD(1)
WT_SOURCE_FIELD(2)
WT_SOURCE_FIELD(3)
#undef WT_SOURCE_FIELD

HRESULT TGVDataField::get_NativeText(BSTR* v)
{
    // Goes through the field's Text and SetText, where get_Text and put_Text use AsString and
    // SetAsString.
    return WT_GET(ToBSTR(Field().Text()));
}

HRESULT TGVDataField::put_NativeText(BSTR v)
{
    return SafeCall([&] { Field().SetText(FromBSTR(v)); });
}

// --- TGVDataBookMark -------------------------------------------------------------------------------
TGVDataBookMark::TGVDataBookMark(TMemData& dataSet, uint32_t bookmark)
    : THLBAutoIntfObject({__uuidof(IGVDataBookMark)})
    , bookmark_(bookmark)
    , dataSet_(dataSet.LifeToken())
{
}

TGVDataBookMark* TGVDataBookMark::New(TMemData& dataSet, uint32_t bookmark)
{
    return Create<TGVDataBookMark>(dataSet, bookmark);
}

// The bookmark goes back to its table once: a table that is gone, or that was given it back already,
// is left alone.
TGVDataBookMark::~TGVDataBookMark()
{
    if (auto alive = dataSet_.lock()) {
        // An exception that leaves a destructor ends the process, so a failure to free the
        // bookmark is swallowed.
        try {
            (*alive)->FreeBookmark(bookmark_);
        } catch (const std::exception&) {
        }
    }
}

void* TGVDataBookMark::GetInterface(REFIID iid)
{
    if (iid == __uuidof(IGVDataBookMark))
        return static_cast<IGVDataBookMark*>(this);
    return THLBAutoIntfObject::GetInterface(iid);
}

HRESULT TGVDataBookMark::get_BookMark(ULONG* v)
{
    // The number is stored in the object itself, so it can be read even after the table is gone.
    return WT_GET(bookmark_);
}

// --- TGVBaseDataSet --------------------------------------------------------------------------------
namespace {

std::string Trim(const std::string& s)
{
    // Only spaces are trimmed, not tabs or line breaks. For "  ab " the first kept position is 2
    // and the last is 3, so the length is 3 - 2 + 1 = 2.
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

} // namespace

std::vector<TValue> KeyValues(const VARIANT& in)
{
    // Turns the key argument of a search into a list: a single value gives one element, a
    // one-dimensional array of variants gives one per entry. Arrays of other element types or with
    // more dimensions are refused.
    const VARIANT* v = &in;
    // Script callers may pass a variable as a reference to another variant, so one such level is
    // unwrapped before the array test.
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal)
        v = v->pvarVal;
    if (!(v->vt & VT_ARRAY))
        return {FromVariant(*v)};
    SAFEARRAY* sa = (v->vt & VT_BYREF) ? *v->pparray : v->parray;
    if (!sa || SafeArrayGetDim(sa) != 1 || (v->vt & VT_TYPEMASK) != VT_VARIANT)
        throw Exception("Invalid variant type");
    // The starting values describe an empty range. An array without elements likewise has an upper
    // bound below its lower one, so the loop does not run.
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(sa, 1, &lo);
    SafeArrayGetUBound(sa, 1, &hi);
    std::vector<TValue> out;
    for (LONG i = lo; i <= hi; ++i) {
        VARIANT e;
        VariantInit(&e);
        // The element arrives as a copy that this code owns, so it has to be cleared both after
        // use and when the conversion raises.
        if (FAILED(SafeArrayGetElement(sa, &i, &e)))
            throw Exception("Invalid variant type");
        try {
            out.push_back(FromVariant(e));
        } catch (...) {
            VariantClear(&e);
            throw;
        }
        VariantClear(&e);
    }
    return out;
}

namespace {

void Check(HRESULT hr, const char* what)
{
    if (FAILED(hr))
        throw EOleSysError(std::string("The options store failed: ") + what, hr);
}

// Options stream: the table's own stream, then the info records of its fields by position.
const uint32_t kInfoMagic = 0x49465457; // "WTFI"

} // namespace

void* TGVBaseDataSet::GetInterface(REFIID iid)
{
    if (iid == __uuidof(IGVDataSet))
        return static_cast<IGVDataSet*>(this);
    return TznBaseObject::GetInterface(iid);
}

TMemData& TGVBaseDataSet::Table() const
{
    // Members reach the table through this check, so a data set without a table answers with an
    // error instead of dereferencing null.
    if (!DataSet)
        throw Exception("The data set has no table");
    return *DataSet;
}

void TGVBaseDataSet::CacheFieldSizes()
{
    // Rebuilds the sizes by field position, so it must run again after the set of fields changes.
    // It also sets NewRecId, the value AddImpl passes for direct appends, back to 1.
    FieldSizes.clear();
    for (int i = 0; i < Table().FieldCount(); ++i)
        FieldSizes.push_back(Table().Fields(i).DataSize());
    NewRecId = 1;
}

void TGVBaseDataSet::SetDataSet(TMemData* dataSet)
{
    // The pointer has to be set first, because CacheFieldSizes reads the fields through Table().
    DataSet = dataSet;
    CacheFieldSizes();
}

void TGVBaseDataSet::BeginUpdateImpl()
{
    // Pairs with the EnableControls call in EndUpdateImpl, so each BeginUpdate needs its
    // EndUpdate.
    Table().DisableControls();
    CacheFieldSizes();
}

void TGVBaseDataSet::EndUpdateImpl()
{
    // A table that is being destroyed must not be rebuilt or have its controls woken up.
    if (Table().Destroying())
        return;
    // The record list is rebuilt while controls are still disabled, so they do not see the list
    // half done.
    Table().RebuildRecordList();
    Table().EnableControls();
    changed_ = false;
}

void TGVBaseDataSet::AddImpl()
{
    // Cleared before the append, so that if it fails, a following AddValue cannot take an older
    // record for a new direct one.
    addedDirect_ = false;
    if (AutoRecNo) {
        Table().AppendDirect(NewRecId);
        addedDirect_ = true;
    } else {
        Table().Append();
    }
}

// Bulk write of one value of the record the last Add made: straight into the store after a direct
// append, through the field into the new record otherwise, so that the table's rules still run. The
// kind of the last Add decides, not the table's state: a record in insert state may be pending beside
// a direct one.
void TGVBaseDataSet::AddValueImpl(int fieldNo, const BYTE* buffer)
{
    TMemData& t = Table();
    // Field 0 cannot be written this way: with three fields only 1 and 2 are accepted. The
    // field-clearing methods leave field 0 in place as well.
    if (fieldNo < 1 || fieldNo >= t.FieldCount())
        throw EDatabaseError("Field number " + std::to_string(fieldNo) + " is out of range");
    if (!buffer)
        throw EOleSysError("Invalid pointer", E_POINTER);
    TField& f = t.Fields(fieldNo);
    TValue v;
    // The buffer carries no length, so the field type alone decides how much is read: text up to
    // its terminator, four bytes for booleans and integers, two for small integers and words,
    // eight for the rest. The caller's buffer must match.
    switch (f.DataType()) {
    case ftString:
    case ftWideString:
    case ftMemo: {
        std::string text(reinterpret_cast<const char*>(buffer));
        // Too long text is cut to the field size and to 255 characters at most, so 30 characters
        // for a field of size 20 keep the first 20. Memo text is kept whole.
        if (f.DataType() != ftMemo && int(text.size()) > f.Size())
            text.resize(std::min(f.Size(), 255));
        // Empty text is stored as a single space, so a field written here never holds an empty
        // string.
        v = TValue::OfStr(text.empty() ? " " : text);
        break;
    }
    case ftBoolean: {
        uint32_t raw;
        std::memcpy(&raw, buffer, 4);
        // A caller may have set only the first byte of the four. Bytes 01 CC CC CC read as a
        // number far above 1, so the first byte decides and the result is true.
        if (raw >= 2)
            raw = buffer[0];
        v = TValue::OfBool(raw != 0);
        break;
    }
    case ftSmallint: {
        int16_t n;
        // The values are copied out because the buffer need not be aligned for their type.
        std::memcpy(&n, buffer, 2);
        v = TValue::OfInt(n);
        break;
    }
    case ftWord: {
        uint16_t n;
        std::memcpy(&n, buffer, 2);
        v = TValue::OfInt(n);
        break;
    }
    case ftInteger:
    case ftAutoInc: {
        int32_t n;
        std::memcpy(&n, buffer, 4);
        v = TValue::OfInt(n);
        break;
    }
    default: {
        double d;
        // Floats, dates and times all arrive as an 8-byte double.
        std::memcpy(&d, buffer, 8);
        v = TValue::OfFloat(d);
        break;
    }
    }
    if (addedDirect_)
        t.SetDirectValue(f, v);
    else if (t.State() == TDataSetState::Insert)
        f.SetValue(v);
    else
        throw EDatabaseError("No record has been added to write the value into");
}

int TGVBaseDataSet::GetFieldCount()
{
    return Table().FieldCount();
}

void TGVBaseDataSet::PostImpl()
{
    TDataSetState s = Table().State();
    // Outside edit and insert state there is nothing to post, so the call succeeds without
    // touching the table.
    if (s == TDataSetState::Edit || s == TDataSetState::Insert)
        Table().Post();
}

void TGVBaseDataSet::ChangeAndPostImpl()
{
    PostImpl();
}

void TGVBaseDataSet::ClearImpl()
{
    // Closes and reopens the table like ClearRecords, but also sets changed_, which EndUpdateImpl
    // resets.
    Table().Close();
    Table().Open();
    changed_ = true;
}

void TGVBaseDataSet::EditImpl()
{
    Table().Edit();
}

bool TGVBaseDataSet::GetActive()
{
    return Table().Active();
}

void TGVBaseDataSet::SetActive(bool active)
{
    Table().SetActive(active);
}

int TGVBaseDataSet::GetRecordCount()
{
    return Table().RecordCount();
}

void TGVBaseDataSet::SetRecordNo(int recNo)
{
    Table().SetRecNo(recNo);
}

void TGVBaseDataSet::ClearFieldsImpl()
{
    // Removes whatever stands at position 1 until only field 0 is left. With four fields that
    // takes three passes, as the later fields move down each time.
    while (Table().FieldCount() >= 2)
        Table().RemoveField(Table().Fields(1));
}

int TGVBaseDataSet::AddFieldImpl(
    const std::string& name, const std::string& description, int type, int dataSize, int summary)
{
    // Adds a field, or returns the position of the one an earlier call made for the same name.
    // When a field is found, its label, summary and size stay as they are and the new arguments
    // are only checked against them.
    TMemData& t = Table();
    // The table owns the fields it makes here, so an earlier AddField of the name is found among them.
    std::string component = Trim(t.Name + name);
    for (int i = 0; i < t.FieldCount(); ++i) {
        TField& f = t.Fields(i);
        // Names are compared without regard to case. An empty component name matches nothing, so
        // unnamed fields are not taken for each other.
        if (component.empty() || lstrcmpiA(Trim(f.Name).c_str(), component.c_str()) != 0)
            continue;
        if (f.DataType() != GVFieldTypeToFieldType(type))
            throw Exception("The invalid field type");
        // A smaller request fits the existing field: with size 50, asking for 30 returns it, while
        // asking for 80 raises.
        if ((f.DataType() == ftString || f.DataType() == ftWideString) && f.Size() < dataSize)
            throw Exception("The invalid field size");
        return i;
    }
    // The conversion raises for an unsupported type, and does so before the table is changed.
    TFieldType vcl = GVFieldTypeToFieldType(type);
    bool text = vcl == ftString || vcl == ftWideString;
    // A size is passed only for text fields, and a negative one becomes 0.
    TField& f = t.AddField(name, vcl, text && dataSize > 0 ? dataSize : 0);
    if (text)
        f.Transliterate = false;
    AttachFieldInfo(f, TFieldSummary(summary));
    f.Name = component;
    f.SetDisplayLabel(description);
    return f.Index();
}

void TGVBaseDataSet::SaveToOptionsImpl(const std::string& name, IGVOptions* options)
{
    if (!options)
        throw EOleSysError("No options store", E_POINTER);
    // The layout is the table size (4 bytes), the table stream, the marker (4), the field count
    // (4), then one flag byte and one info record per field. With a table stream of 100 bytes, the
    // marker is at 104, the count at 108 and the first record at 112.
    std::string table = Table().SaveToStream();
    std::string bytes;
    auto u32 = [&bytes](uint32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); };
    u32(uint32_t(table.size()));
    bytes += table;
    u32(kInfoMagic);
    u32(uint32_t(Table().FieldCount()));
    for (int i = 0; i < Table().FieldCount(); ++i) {
        const TGVFieldInfo* info = FieldInfoOf(Table().Fields(i));
        bytes += char(info ? 1 : 0);
        // A field without info still writes a zeroed record, so the entries have equal length and
        // the loader can step over them. The bytes are the raw memory of TGVFieldInfo, so changing
        // that struct makes stored options unreadable.
        TGVFieldInfo copy = info ? *info : TGVFieldInfo{};
        bytes.append(reinterpret_cast<const char*>(&copy), sizeof copy);
    }
    BSTR option = ToBSTR(name);
    // The result is kept and checked only after the name is freed, because Check may raise.
    HRESULT hr = options->SetBinaryOption(option, reinterpret_cast<BYTE*>(bytes.data()), LONG(bytes.size()));
    SysFreeString(option);
    Check(hr, "SetBinaryOption");
}

void TGVBaseDataSet::LoadFromOptionsImpl(const std::string& name, IGVOptions* options)
{
    if (!options)
        throw EOleSysError("No options store", E_POINTER);
    BSTR option = ToBSTR(name);
    // Many of the steps below can raise, so a guard frees the option name.
    struct Free {
        BSTR s;
        ~Free() { SysFreeString(s); }
    } freeOption{option};
    LONG size = 0;
    Check(options->GetOptionDataSize(option, &size), "GetOptionDataSize");
    if (size < 0)
        throw Exception("The option holds no data set");
    std::string bytes(size_t(size), '\0');
    Check(options->GetBinaryOption(option, reinterpret_cast<BYTE*>(bytes.data()), size), "GetBinaryOption");

    // Each number is read through this bounds check, so a short or empty option raises instead of
    // reading past the end.
    auto u32 = [&bytes](size_t at) {
        if (bytes.size() < at + 4)
            throw Exception("The option holds no data set");
        uint32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    uint32_t tableSize = u32(0);
    // The subtraction cannot wrap, because reading the size at offset 0 has already shown that
    // there are at least 4 bytes.
    if (bytes.size() - 4 < tableSize)
        throw Exception("The option holds no data set");
    size_t at = 4 + size_t(tableSize);
    uint32_t magic = u32(at), count = u32(at + 4);
    // Dividing the remaining bytes by the entry size avoids the overflow that multiplying a huge
    // count could cause. All the checks are done before the table is touched, so a damaged option
    // leaves it as it was.
    if (magic != kInfoMagic || (bytes.size() - at - 8) / (1 + sizeof(TGVFieldInfo)) < count)
        throw Exception("The option holds no data set");

    Table().DisableControls();
    // Controls are enabled again on the way out even if the stream fails to load.
    struct Enable {
        TMemData& t;
        ~Enable() { t.EnableControls(); }
    } enable{Table()};
    Table().SetFiltered(false);
    Table().LoadFromStream(bytes.substr(4, tableSize));
    at += 8;
    // The saved count and the table's field count may differ, and the smaller one ends the loop.
    // The offset moves in the loop header, so entries skipped by continue are stepped over as
    // well.
    for (uint32_t i = 0; i < count && int(i) < Table().FieldCount(); ++i, at += 1 + sizeof(TGVFieldInfo)) {
        if (!bytes[at])
            continue;
        TField& f = Table().Fields(int(i));
        // AttachFieldInfo creates the record and frees any earlier one, then the saved bytes
        // overwrite all its defaults. This needs TGVFieldInfo to stay free of pointers and members
        // with constructors.
        std::memcpy(&AttachFieldInfo(f, fsNone), bytes.data() + at + 1, sizeof(TGVFieldInfo));
    }
    // The loaded table may have other fields, so the cached sizes must be taken again.
    CacheFieldSizes();
}

// --- IGVDataSet members ----------------------------------------------------------------------------
HRESULT TGVBaseDataSet::BeginUpdate()
{
    return SafeCall([&] { BeginUpdateImpl(); });
}

HRESULT TGVBaseDataSet::EndUpdate()
{
    return SafeCall([&] { EndUpdateImpl(); });
}

HRESULT TGVBaseDataSet::get_Active(VARIANT_BOOL* v)
{
    return WT_GET(Bool16(GetActive()));
}

HRESULT TGVBaseDataSet::put_Active(VARIANT_BOOL v)
{
    return SafeCall([&] { SetActive(v != 0); });
}

HRESULT TGVBaseDataSet::Add()
{
    return SafeCall([&] { AddImpl(); });
}

HRESULT TGVBaseDataSet::Post()
{
    return SafeCall([&] { PostImpl(); });
}

HRESULT TGVBaseDataSet::ChangeAndPost()
{
    return SafeCall([&] { ChangeAndPostImpl(); });
}

HRESULT TGVBaseDataSet::AddValue(LONG fieldNo, BYTE* buffer)
{
    return SafeCall([&] { AddValueImpl(fieldNo, buffer); });
}

HRESULT TGVBaseDataSet::Clear()
{
    return SafeCall([&] { ClearImpl(); });
}

HRESULT TGVBaseDataSet::get_RecordCount(LONG* v)
{
    return WT_GET(GetRecordCount());
}

HRESULT TGVBaseDataSet::get_RecordNo(LONG* v)
{
    return WT_GET(Table().RecNo());
}

HRESULT TGVBaseDataSet::put_RecordNo(LONG v)
{
    return SafeCall([&] { SetRecordNo(v); });
}

HRESULT TGVBaseDataSet::LocateRecord(BSTR fieldName, VARIANT value, VARIANT_BOOL* found)
{
    return SafeCall([&] {
        CheckOut(found);
        std::string names = FromBSTR(fieldName);
        std::vector<TValue> values = KeyValues(value);
        // For a single field the current record is tested first, and if it already matches, the
        // position stays where it is. Several names separated by semicolons go straight to Locate.
        if (names.find(';') == std::string::npos) {
            TField* f = Table().FindField(names);
            TValue key;
            // The key is converted to the field's own type before comparing, so a number passed as
            // text can still match. An unknown field or failed conversion falls through to Locate.
            if (f && values.size() == 1 && f->TryConvertKey(values[0], key) && key == f->Value()) {
                *found = VARIANT_TRUE;
                return;
            }
        }
        *found = Bool16(Table().Locate(names, values));
    });
}

HRESULT TGVBaseDataSet::IsBOF(VARIANT_BOOL* v)
{
    return WT_GET(Bool16(Table().Bof()));
}

HRESULT TGVBaseDataSet::IsEOF(VARIANT_BOOL* v)
{
    return WT_GET(Bool16(Table().Eof()));
}

HRESULT TGVBaseDataSet::First()
{
    return SafeCall([&] { Table().First(); });
}

HRESULT TGVBaseDataSet::Next()
{
    return SafeCall([&] { Table().Next(); });
}

HRESULT TGVBaseDataSet::Last()
{
    return SafeCall([&] { Table().Last(); });
}

HRESULT TGVBaseDataSet::Previous()
{
    return SafeCall([&] { Table().Prior(); });
}

HRESULT TGVBaseDataSet::GetBookMark(IGVDataBookMark** v)
{
    return SafeCall([&] {
        CheckOut(v);
        *v = nullptr;
        uint32_t bm = Table().GetBookmark();
        // A zero bookmark means there is no position to mark. The caller then gets null together
        // with S_OK and must test the pointer.
        if (!bm)
            return;
        IGVDataBookMark* obj = TGVDataBookMark::New(Table(), bm);
        // The new object has a count of 0, and this reference is the one the caller receives. Its
        // last Release destroys the object, which gives the bookmark back to the table.
        obj->AddRef();
        *v = obj;
    });
}

HRESULT TGVBaseDataSet::GoToBookMark(IGVDataBookMark* bookMark)
{
    return SafeCall([&] {
        // A null bookmark is accepted and leaves the position unchanged, which suits the null that
        // GetBookMark can return.
        if (!bookMark)
            return;
        ULONG bm = 0;
        HRESULT hr = bookMark->get_BookMark(&bm);
        if (FAILED(hr))
            throw EOleSysError("The bookmark cannot be read", hr);
        Table().GotoBookmark(bm);
    });
}

HRESULT TGVBaseDataSet::get_FieldCount(LONG* v)
{
    return WT_GET(GetFieldCount());
}

HRESULT TGVBaseDataSet::get_Fields(LONG index, IGVDataField** v)
{
    return SafeCall([&] {
        CheckOut(v);
        *v = nullptr;
        IGVDataField* obj = TGVDataField::New(Table().Fields(index));
        obj->AddRef();
        *v = obj;
    });
}

HRESULT TGVBaseDataSet::get_FieldByName(BSTR name, IGVDataField** v)
{
    return SafeCall([&] {
        CheckOut(v);
        *v = nullptr;
        // An unknown name gives a null field and S_OK, not an error.
        if (TField* f = Table().FindField(FromBSTR(name))) {
            IGVDataField* obj = TGVDataField::New(*f);
            obj->AddRef();
            *v = obj;
        }
    });
}

HRESULT TGVBaseDataSet::FieldExists(BSTR name, VARIANT_BOOL* v)
{
    return WT_GET(Bool16(Table().FindField(FromBSTR(name)) != nullptr));
}

HRESULT TGVBaseDataSet::get_AutoRecNo(VARIANT_BOOL* v)
{
    return WT_GET(Bool16(AutoRecNo));
}

HRESULT TGVBaseDataSet::put_AutoRecNo(VARIANT_BOOL v)
{
    return SafeCall([&] { AutoRecNo = v != 0; });
}

HRESULT TGVBaseDataSet::SaveToOptions(BSTR name, IGVOptions* options)
{
    return SafeCall([&] { SaveToOptionsImpl(FromBSTR(name), options); });
}

HRESULT TGVBaseDataSet::LoadFromOptions(BSTR name, IGVOptions* options)
{
    return SafeCall([&] { LoadFromOptionsImpl(FromBSTR(name), options); });
}

HRESULT TGVBaseDataSet::Edit()
{
    return SafeCall([&] { EditImpl(); });
}

HRESULT TGVBaseDataSet::AddField(
    BSTR name, BSTR description, TGVFieldType type, LONG dataSize, TFieldSummary summary, LONG* index)
{
    return SafeCall([&] {
        // The out pointer is checked before the field is added, so a bad call does not leave a new
        // field behind.
        CheckOut(index);
        *index = AddFieldImpl(FromBSTR(name), FromBSTR(description), type, dataSize, summary);
    });
}

HRESULT TGVBaseDataSet::ClearFields()
{
    return SafeCall([&] { ClearFieldsImpl(); });
}

HRESULT TGVBaseDataSet::DisableControls()
{
    return SafeCall([&] {
        Table().DisableControls();
        // Counted only after the table has accepted the call. This number covers calls made
        // through the interface, not those from BeginUpdate or loading.
        ++disableCount_;
    });
}

HRESULT TGVBaseDataSet::EnableControls()
{
    return SafeCall([&] {
        Table().EnableControls();
        // An extra EnableControls still reaches the table, but the count does not go below 0.
        if (disableCount_ > 0)
            --disableCount_;
    });
}

HRESULT TGVBaseDataSet::ClearFieldsEx(BSTR requiredFields)
{
    return SafeCall([&] {
        std::vector<std::string> keep;
        std::string list = FromBSTR(requiredFields);
        size_t i = 0;
        // Splits the list at either line-break character and ignores empty pieces. For "A\r\nB" it
        // takes "A", finds nothing between the two break characters, then takes "B" and stops with
        // i = 5.
        while (i <= list.size()) {
            size_t e = list.find_first_of("\r\n", i);
            if (e == std::string::npos)
                e = list.size();
            if (e > i)
                keep.push_back(list.substr(i, e - i));
            i = e + 1;
        }
        TMemData& t = Table();
        // Runs from the last field down, so removing one does not shift those still to be checked.
        // Field 0 is kept whether or not it is listed.
        for (int f = t.FieldCount() - 1; f >= 1; --f) {
            const std::string& n = t.Fields(f).FieldName();
            // Names are matched without regard to case. The reference n belongs to the field, so
            // it must not be used after the removal.
            bool wanted = std::any_of(keep.begin(), keep.end(),
                [&n](const std::string& k) { return lstrcmpiA(k.c_str(), n.c_str()) == 0; });
            if (!wanted)
                t.RemoveField(t.Fields(f));
        }
    });
}

HRESULT TGVBaseDataSet::ClearRecords()
{
    return SafeCall([&] {
        Table().Close();
        Table().Open();
    });
}

HRESULT TGVBaseDataSet::Lookup(BSTR keyFields, VARIANT keyValues, BSTR resultFields, VARIANT* value)
{
    return SafeCall([&] {
        CheckOut(value);
        VariantInit(value);
        // The result is set to null up front, so a search without a match returns S_OK with a null
        // value.
        value->vt = VT_NULL;
        std::string results = FromBSTR(resultFields);
        std::vector<TValue> found;
        if (!Table().Lookup(FromBSTR(keyFields), KeyValues(keyValues), results, found))
            return;
        std::vector<TField*> fields;
        // Walks the semicolon list in step with the values to find each one's field. For "A;B" the
        // first pass takes "A" and moves s to 2, and the second finds no separator and takes the
        // rest, "B".
        for (size_t i = 0, s = 0; i < found.size(); ++i) {
            size_t e = results.find(';', s);
            fields.push_back(&Table().FieldByName(results.substr(s, e == std::string::npos ? e : e - s)));
            s = e + 1;
        }
        if (found.size() == 1) {
            // One result field gives a plain value, while several give a zero-based array of
            // variants in the order of the names. The field type is needed so that dates are not
            // returned as plain numbers.
            ToVariant(found[0], fields[0]->DataType(), value);
            return;
        }
        SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, ULONG(found.size()));
        if (!sa)
            throw EOleSysError("Out of memory", E_OUTOFMEMORY);
        for (LONG i = 0; i < LONG(found.size()); ++i) {
            VARIANT e;
            ToVariant(found[i], fields[i]->DataType(), &e);
            SafeArrayPutElement(sa, &i, &e);
            // The array stores its own copy of the element, so the local one has to be freed.
            VariantClear(&e);
        }
        // The array is attached only once it is filled, and from then on the caller owns it
        // through the variant.
        value->vt = VT_ARRAY | VT_VARIANT;
        value->parray = sa;
    });
}

HRESULT TGVBaseDataSet::Cancel()
{
    return SafeCall([&] { Table().Cancel(); });
}
