#include "apidb/WAPIParam.h"

#include "apidb/WAPICheckSupport.h"
#include "apidb/WAPIDatabase.h"
#include "apidb/WAPIFunctionsTable.h"
#include "apidb/WAPIParamValuesTables.h"
#include "apidb/WAPIParamsTables.h"
#include "apidb/WAPIStructuresTable.h"
#include "apidb/WAPITypesTable.h"
#include "runtime/MemoryProbe.h"

const IID IID_IGVParam = {0x0616CFA3, 0x744D, 0x11D4, {0xAD, 0xDC, 0x00, 0x50, 0x04, 0x11, 0xBA, 0x0D}};

namespace {

// Columns of the parameter tables by field number; the last two only in StructureParams.
enum : int {
    // The numbers run on from 1, so fpParamName is 7 and fpValueIsNotSet 17. A name put in the
    // middle would shift every later column that Load reads.
    fpParamID = 1,
    fpIdentifireID,
    fpParamType,
    fpParamTypeID,
    fpByReference,
    fpArrayRef,
    fpParamName,
    fpParamPos,
    fpValueUsage,
    fpHasValues,
    fpHasIgnoreConditions,
    fpCheckConditions,
    fpArraySize,
    fpArraySizeKind,
    fpOtherTypesPossible,
    fpValueID,
    fpValueIsNotSet,
};

// Texts of the traced process are read up to this many characters when no terminator comes first.
constexpr size_t MaxTextChars = 0x10000;

TGVWinAPIDatabase* DatabaseOfTable(TGVCustomWinAPITable* table)
{
    return table ? DatabaseOf(table->Database) : nullptr;
}

// The NUL-terminated text at the address, cut where the readable memory ends.
std::string ReadAnsiText(uint32_t address)
{
    constexpr size_t chunk = 4096;
    std::string text;
    // Each round grows the buffer by a chunk and then cuts it to what was read; a short read ends
    // the text. Sixteen full chunks reach the limit of 65536 characters.
    while (text.size() < MaxTextChars) {
        size_t at = text.size();
        text.resize(at + chunk);
        size_t n = GuardedReadText(
            reinterpret_cast<const char*>(static_cast<uintptr_t>(address) + at), text.data() + at, chunk);
        text.resize(at + n);
        if (n < chunk)
            break;
    }
    return text;
}

BSTR ReadWideText(uint32_t address)
{
    std::wstring text;
    uintptr_t readableEnd = 0; // memory below it, from the text's start, is known readable
    for (uintptr_t at = address; text.size() < MaxTextChars; at += 2) {
        // Memory is probed once per 4096-byte page, not per character. From 0x1FFE the first probe
        // sets the end to 0x2000; the character at 0x2000 would end at 0x2002, so a new probe
        // follows and the end moves to 0x3000.
        if (at + 2 > readableEnd) {
            if (IsBadReadRange(at, 2))
                break;
            readableEnd = ((at + 2 + 4095) & ~uintptr_t(4095));
        }
        wchar_t c = *reinterpret_cast<const wchar_t*>(at);
        if (!c)
            break;
        text.push_back(c);
    }
    // The caller owns the returned BSTR. An address that cannot be read gives a text of length 0.
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// An interface pointer whose object and first three slots can be reached: the copy calls AddRef.
bool IsReachableInterface(uintptr_t object)
{
    uintptr_t vtable = 0;
    if (!ReadGuarded(object, &vtable, sizeof vtable))
        return false;
    uintptr_t slots[3] = {};
    if (!ReadGuarded(vtable, slots, sizeof slots))
        return false;
    // Readable data is no code: calling into it faults where pages are not executable.
    for (uintptr_t slot : slots)
        if (IsBadExecuteAddress(slot))
            return false;
    return true;
}

// Whether copying the variant touches only memory that can be read. The copy follows the pointers of
// texts and interfaces; no fault raised there can be caught here, so a variant whose pointers lead
// nowhere, or whose kind holds pointers this test does not follow, counts as broken.
bool IsSafeToCopy(const VARIANT& v)
{
    // A reference is copied as the reference; its users read the number it leads to.
    if (v.vt & VT_BYREF) {
        size_t size = 0;
        // Masking off the flag leaves the kind of the number pointed to, whose width is the amount
        // of memory to test. Kinds not listed, references to texts and arrays among them, are
        // refused.
        switch (v.vt & ~VT_BYREF) {
        case VT_I1:
        case VT_UI1:
            size = 1;
            break;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
            size = 2;
            break;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_R4:
        case VT_ERROR:
            size = 4;
            break;
        case VT_I8:
        case VT_UI8:
        case VT_R8:
        case VT_CY:
        case VT_DATE:
            size = 8;
            break;
        default:
            return false;
        }
        return v.byref && !IsBadReadRange(reinterpret_cast<uintptr_t>(v.byref), size);
    }
    switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BOOL:
    case VT_ERROR:
    case VT_DECIMAL:
        return true;
    case VT_BSTR: {
        // A BSTR has its byte length in the four bytes before the text and a two-byte terminator
        // after it: for "ab" the length is 4, and 6 bytes from the start of the text must be
        // readable. A null BSTR is a valid empty text.
        auto text = reinterpret_cast<uintptr_t>(v.bstrVal);
        uint32_t bytes = 0;
        return !text || (ReadGuarded(text - 4, &bytes, 4) && !IsBadReadRange(text, size_t(bytes) + 2));
    }
    case VT_UNKNOWN:
    case VT_DISPATCH:
        return !v.punkVal || IsReachableInterface(reinterpret_cast<uintptr_t>(v.punkVal));
    default:
        return false;
    }
}

struct TVariantCopy {
    VARIANT* Target;
    const VARIANT* Source;
    HRESULT Result;
};

void CopyVariant(void* argument)
{
    auto& copy = *static_cast<TVariantCopy*>(argument);
    copy.Result = VariantCopy(copy.Target, const_cast<VARIANT*>(copy.Source));
}

// Copies the automation variant at the address; the host, which debugs the process, is told to let the
// faults of a broken variant pass.
void ReadVariant(uint32_t address, TGVVariant& value, TGVReadStatus& status)
{
    OutputDebugStringA("TARROW_INTERNAL_DISABLE_EXCEPTION");
    VARIANT raw;
    value.Clear();
    if (!ReadGuarded(address, &raw, sizeof raw) || !IsSafeToCopy(raw)) {
        status = TGVReadStatus::BadVariant;
    } else {
        // The tests above cannot see everything the copy runs (an object's AddRef, a text freed in
        // between): a fault in the copy leaves the argument broken instead of the process.
        TVariantCopy copy{&value.Get(), &raw, E_FAIL};
        if (!GuardedCall(&CopyVariant, &copy) || FAILED(copy.Result)) {
            // Whatever the copy left half written is dropped unreleased: it owns nothing.
            VariantInit(&value.Get());
            status = TGVReadStatus::BadVariant;
        } else if (value.IsEmpty()) {
            status = TGVReadStatus::EmptyVariant;
        }
    }
    OutputDebugStringA("TARROW_INTERNAL_ENABLE_EXCEPTION");
}

} // namespace

TGVParam::TGVParam(TGVWinAPICustomParamsTable* paramsTable, int32_t recordIndex)
    : RecordIndex(recordIndex)
    , ParamsTable(paramsTable)
    , ValuesTable(paramsTable ? paramsTable->ParamValuesTable : nullptr)
    , Link(DatabaseLinkOf(paramsTable))
{
    Load();
}

TGVParam::TGVParam(TCopyOf copy)
{
    const TGVParam& f = copy.From;
    RecordIndex = f.RecordIndex;
    ParamsTable = f.ParamsTable;
    ValuesTable = f.ValuesTable;
    ParamID = f.ParamID;
    IdentifireID = f.IdentifireID;
    ParamTypeID = f.ParamTypeID;
    ParamType = f.ParamType;
    TypeKind = f.TypeKind;
    Size = f.Size;
    ByReference = f.ByReference;
    ArrayRef = f.ArrayRef;
    ParamName = f.ParamName;
    ParamPos = f.ParamPos;
    ArraySize = f.ArraySize;
    ArraySizeKind = f.ArraySizeKind;
    ValueUsage = f.ValueUsage;
    HasValues = f.HasValues;
    HasIgnoreConditions = f.HasIgnoreConditions;
    CheckConditions = f.CheckConditions;
    OtherTypesPossible = f.OtherTypesPossible;
    ValueID = f.ValueID;
    OwnerIsUnion = f.OwnerIsUnion;
    ValueIsNotSet = f.ValueIsNotSet;
    Valid = f.Valid;
    Link = f.Link;
    Values.reserve(f.Values.size());
    for (auto& value : f.Values) {
        ComRef<TGVParamValue> own = value->Copy();
        own->Param = this;
        Values.push_back(own);
    }
}

ComRef<TGVParam> TGVParam::Copy() const
{
    auto* copy = new TGVParam(TCopyOf{*this});
    copy->AddRef();
    return ComRef<TGVParam>(copy);
}

TGVParam::~TGVParam()
{
    ReleaseValues();
}

// The table a parameter came from tells a structure member from a function parameter. Both
// pointers are brought to the common base class, so that the same object compares equal.
bool TGVParam::IsStructureMember() const
{
    auto* db = DatabaseOfTable(ParamsTable);
    return db
        && static_cast<TGVCustomWinAPITable*>(ParamsTable)
        == static_cast<TGVCustomWinAPITable*>(db->StructureParams);
}

// Renews what comes from the stored row; Value, Address, Ignored, NameIndex and DataSize are kept.
// RecordIndex must already name the right row. The order matters: GetSize uses TypeKind and the
// type cells, and if it throws, the earlier value objects are still in place.
void TGVParam::Load()
{
    auto& t = *ParamsTable;
    auto cell = [&](int field) -> const TValue& { return StoredCell(t, RecordIndex, field); };
    ParamID = CellInt(cell(fpParamID));
    IdentifireID = CellInt(cell(fpIdentifireID));
    ParamType = CellInt(cell(fpParamType));
    ParamTypeID = static_cast<uint8_t>(CellInt(cell(fpParamTypeID)));
    ByReference = Bool16(CellBool(cell(fpByReference)));
    ArrayRef = static_cast<uint8_t>(CellInt(cell(fpArrayRef)));
    ParamName = cell(fpParamName).kind == TValue::Str ? cell(fpParamName).s : std::string();
    ParamPos = static_cast<int16_t>(CellInt(cell(fpParamPos)));
    ValueUsage = CellBool(cell(fpValueUsage));
    HasValues = CellInt(cell(fpHasValues)) == 1;
    HasIgnoreConditions = CellInt(cell(fpHasIgnoreConditions)) == 1;
    CheckConditions = static_cast<uint8_t>(CellInt(cell(fpCheckConditions)));
    ArraySize = CellInt(cell(fpArraySize));
    ArraySizeKind = static_cast<uint8_t>(CellInt(cell(fpArraySizeKind)));
    OtherTypesPossible = CellBool(cell(fpOtherTypesPossible));

    TypeKind = t.GetRecordTypeKind(RecordIndex);
    Size = GetSize();
    if (IsStructureMember()) {
        OwnerIsUnion = DatabaseOfTable(ParamsTable)->StructureParams->OwnerIsUnion(IdentifireID);
        ValueID = CellInt(cell(fpValueID));
        ValueIsNotSet = CellBool(cell(fpValueIsNotSet));
    } else {
        OwnerIsUnion = false;
        ValueID = -1;
    }
    LoadValues();
}

bool TGVParam::LookupTypeSize(int32_t& size) const
{
    auto* db = DatabaseOfTable(ParamsTable);
    TGVCustomWinAPITable* types = db ? db->Types : nullptr;
    if (!types)
        return false;
    // The first stored row of that TypeID, as a lookup finds it, through the column's own index: every
    // parameter of every check asks.
    TMemData& t = types->Table();
    TField* id = t.FindField("TypeID");
    TField* typeSize = t.FindField("TypeSize");
    if (!id || !typeSize)
        return false;
    std::vector<int> rows = t.StoredPositionsOf(*id, TValue::OfInt(ParamType));
    if (rows.empty())
        return false;
    size = CellInt(t.StoredValue(rows.front(), *typeSize));
    return true;
}

int32_t TGVParam::GetSize()
{
    if (ArrayRef == uint8_t(ArrayRef::InPlace))
        return -1;
    // A pointer to an array is a pointer, whatever its elements are; so is a callback.
    if (ArrayRef == uint8_t(ArrayRef::Pointer) || ParamTypeID == uint8_t(TypeRefKind::Function))
        return 4;
    if (ParamTypeID == uint8_t(TypeRefKind::Structure) && !IsByReference())
        return -1;
    if (IsByReference() || IsTextKind(TypeKind))
        return 4;
    if (ParamTypeID == uint8_t(TypeRefKind::Union)) {
        auto* db = DatabaseOfTable(ParamsTable);
        int32_t size = db ? db->GetStructureSizeParam(ParamType) : -2;
        if (size < 1)
            throw std::runtime_error("Invalid union size.");
        return size;
    }
    // A row whose type is not chosen yet (a parameter just added) has no size; it is no broken reference.
    if (ParamTypeID == uint8_t(TypeRefKind::None) && ParamType == 0)
        return 0;
    int32_t size = 0;
    if (!LookupTypeSize(size))
        throw std::runtime_error("Invalid type id.");
    return size;
}

void TGVParam::ReleaseValues()
{
    // The parameter table's value cache may keep these objects after this one is gone: they must not
    // point back at it then.
    while (!Values.empty()) {
        // Another parameter may have loaded the same cached object since and become its Param;
        // that link must stay.
        if (Values.back()->Param == this)
            Values.back()->Param = nullptr;
        Values.pop_back();
    }
}

void TGVParam::LoadValues()
{
    TGVWinAPIDatabase* db = DatabaseOfTable(ParamsTable);
    if (db && db->ValueCache && ParamsTable->ParamValuesTable) {
        // Copies of the database's value objects: each parameter object has its own, as when they
        // were made from the rows.
        TGVDatabaseLock lock(*db->Link);
        const auto& prototypes = db->ValueCache->ValuesOf(*db, *ParamsTable, RecordIndex, ParamID);
        ReleaseValues();
        for (auto& prototype : prototypes) {
            ComRef<TGVParamValue> value = prototype->Copy();
            value->Param = this;
            Values.push_back(value);
        }
        return;
    }
    ParamsTable->LoadValues(RecordIndex);
    ReleaseValues();
    for (auto& value : ParamsTable->CachedValues()) {
        value->Param = this;
        Values.push_back(value);
    }
}

TGVParamValue* TGVParam::GetValueObject(int32_t index) const
{
    // Indexes count from 0: with three values, 0 to 2 are valid and anything else gives nullptr.
    // The pointer is borrowed from Values, which the next load empties.
    if (index < 0 || index >= GetValueObjectCount())
        return nullptr;
    return Values[static_cast<size_t>(index)].get();
}

void TGVParam::ReadValue(uint32_t address, int32_t platformID)
{
    Address = address;
    RawPointerValue = false;
    ReadStatus = TGVReadStatus::Read;
    SlotPointer = 0;
    uint32_t p = 0;

    const bool aggregate
        = ParamTypeID == uint8_t(TypeRefKind::Structure) || ParamTypeID == uint8_t(TypeRefKind::Union);
    if (ArrayRef == uint8_t(ArrayRef::Pointer) || (aggregate && IsByReference())) {
        if (!ReadUInt32(address, platformID, p))
            return;
        SlotPointer = p;
        Value = TGVVariant::Int(int32_t(p));
        if (IsReadableRange(p, 4, platformID))
            return;
        if (OtherTypesPossible) {
            RawPointerValue = true;
            return;
        }
        if (!IsNilPointer(p))
            Value.Clear();
        return;
    }
    if (ArrayRef == uint8_t(ArrayRef::InPlace) || aggregate) {
        if (IsReadableRange(address, 4, platformID) || IsNilPointer(address))
            Value = TGVVariant::Int(int32_t(address));
        return;
    }

    uint32_t a = address;
    const bool pointer32 = TypeKind == uint8_t(TypeKind::Pointer32);
    const bool pointerKind = IsTextKind(TypeKind) || pointer32;
    if (IsByReference() || pointerKind) {
        if (!ReadUInt32(address, platformID, p))
            return;
        SlotPointer = p;
        if (IsNilPointer(p) && pointerKind) {
            if (OtherTypesPossible) {
                Value = TGVVariant::Int(int32_t(p));
                RawPointerValue = true;
            } else {
                Value = TGVVariant::Null();
            }
            return;
        }
        // A handle is no address, and a pointer passed on need not lead anywhere yet: the value is the
        // 32 bits themselves, tested only by the conditions the parameter carries.
        if (pointer32 && !IsByReference()) {
            Value = TGVVariant::Int(int32_t(p));
            return;
        }
        if (!IsReadableRange(p, 4, platformID) && OtherTypesPossible) {
            Value = TGVVariant::Int(int32_t(p));
            RawPointerValue = true;
            return;
        }
        a = p;
    }
    int32_t size = 4; // a callback is a code pointer
    if (ParamTypeID != uint8_t(TypeRefKind::Function) && !LookupTypeSize(size))
        throw std::runtime_error("Invalid type reference");
    if (!IsReadableRange(a, static_cast<uint32_t>(size), platformID))
        return;

    union {
        uint8_t bytes[16];
        int16_t i16;
        uint16_t u16;
        int32_t i32;
        uint32_t u32;
        int64_t i64;
        double d;
    } raw{};
    auto read = [&](size_t n) { return ReadGuarded(a, raw.bytes, n); };
    switch (static_cast<::TypeKind>(TypeKind)) {
    case TypeKind::Unknown:
    case TypeKind::Signed32:
    case TypeKind::Unsigned32:
    case TypeKind::Pointer32: // through a reference: the handle or pointer it leads to
        if (read(4))
            Value = TGVVariant::Int(raw.i32);
        break;
    case TypeKind::Byte:
        if (read(1))
            Value = TGVVariant::Int(raw.bytes[0]);
        break;
    case TypeKind::Signed16:
        if (read(2))
            Value = TGVVariant::Int(raw.i16);
        break;
    case TypeKind::Unsigned16:
        if (read(2))
            Value = TGVVariant::Int(raw.u16);
        break;
    case TypeKind::Boolean: {
        // As wide as its type: a BOOL of 0x100 is true.
        const size_t width = size < 1 ? 1 : size > 8 ? 8 : static_cast<size_t>(size);
        if (read(width)) {
            bool set = false;
            for (size_t i = 0; i < width; ++i)
                set = set || raw.bytes[i] != 0;
            Value = TGVVariant::Bool(set);
        }
        break;
    }
    case TypeKind::Signed64:
        if (read(8))
            Value = TGVVariant::Double(double(raw.i64));
        break;
    case TypeKind::Unsigned64:
    case TypeKind::Pointer64:
        if (read(4))
            Value = TGVVariant::Double(double(raw.u32));
        break;
    case TypeKind::Float:
        if (read(8))
            Value = TGVVariant::Double(raw.d);
        break;
    case TypeKind::String: {
        std::string text = ReadAnsiText(a);
        Value = TGVVariant::Str(ToBSTR(text));
        break;
    }
    case TypeKind::UNIString:
        Value = TGVVariant::Str(ReadWideText(a));
        break;
    case TypeKind::Variant:
        ReadVariant(a, Value, ReadStatus);
        break;
    case TypeKind::Constant:
    default:
        break;
    }
}

HRESULT TGVParam::Get_ParamPos(int32_t* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = ParamPos; });
}

HRESULT TGVParam::Get_ByReference(VARIANT_BOOL* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = ByReference; });
}

HRESULT TGVParam::Get_ParamTypeID(BYTE* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = ParamTypeID; });
}

HRESULT TGVParam::Get_ParamType(int32_t* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = ParamType; });
}

HRESULT TGVParam::Get_ArrayRef(BYTE* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = ArrayRef; });
}

HRESULT TGVParam::Get_ArraySize(int32_t* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = ArraySize; });
}

HRESULT TGVParam::Get_ArraySizeKind(BYTE* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = ArraySizeKind; });
}

HRESULT TGVParam::Get_Value(VARIANT* Value)
{
    return WAPISafeCall([&] { this->Value.CopyTo(&WAPIOut(Value)); });
}

HRESULT TGVParam::Get_Address(uint32_t* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = Address; });
}

HRESULT TGVParam::ReadValueAt(uint32_t Address)
{
    return WithDatabase(Link, [&] {
        auto* db = DatabaseOfTable(ParamsTable);
        ReadValue(Address, db ? db->CurrentPlatformID : -1);
    });
}

HRESULT TGVParam::Get_DataSize(int32_t* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = DataSize; });
}

HRESULT TGVParam::Set_DataSize(int32_t Value)
{
    DataSize = Value;
    return S_OK;
}

HRESULT TGVParam::Get_OtherTypesPossible(VARIANT_BOOL* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = Bool16(OtherTypesPossible); });
}

HRESULT TGVParam::Get_Size(int32_t* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = Size; });
}

HRESULT TGVParam::Get_ParamName(BSTR* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = ToBSTR(ParamName); });
}

HRESULT TGVParam::Get_ParamID(int32_t* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = ParamID; });
}

HRESULT TGVParam::Get_ValueID(int32_t* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = ValueID; });
}

HRESULT TGVParam::Get_ValueIsNotSet(VARIANT_BOOL* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = Bool16(ValueIsNotSet); });
}

HRESULT TGVParam::Get_OwnerIsUnion(VARIANT_BOOL* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = Bool16(OwnerIsUnion); });
}

HRESULT TGVParam::Get_ParamValuesTable(IGVWinAPIParamValues** Value)
{
    return WithDatabase(Link, [&] { HandOutRef<IGVWinAPIParamValues>(ValuesTable, Value); });
}

HRESULT TGVParam::Get_TypeKind(BYTE* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = TypeKind; });
}

HRESULT TGVParam::Get_ValueCount(int32_t* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = GetValueObjectCount(); });
}

HRESULT TGVParam::Get_Values(int32_t Index, IGVParamValue** Value)
{
    return WAPISafeCall([&] { HandOutRef<IGVParamValue>(GetValueObject(Index), Value); });
}

HRESULT TGVParam::GetValueByName(BSTR Name, VARIANT* Value)
{
    return WAPISafeCall([&] {
        VARIANT& out = WAPIOut(Value);
        std::string name = FromBSTR(Name);
        // Names are compared exactly, case included, and the first match wins. An unknown name is
        // answered with Null, not with an error.
        for (auto& value : Values)
            if (value->ValueText == name) {
                value->Value.CopyTo(&out);
                return;
            }
        TGVVariant::Null().CopyTo(&out);
    });
}

HRESULT TGVParam::Get_ParamsTable(IGVWinAPIParametersTable** Value)
{
    return WithDatabase(Link, [&] { HandOutRef<IGVWinAPIParametersTable>(ParamsTable, Value); });
}

HRESULT TGVParam::Get_ValueUsage(BYTE* Value)
{
    // The result is a BYTE, so true is 1 here and not the -1 of a VARIANT_BOOL.
    return WAPISafeCall([&] { WAPIOut(Value) = ValueUsage ? 1 : 0; });
}

HRESULT TGVParam::Get_CheckConditions(BYTE* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = CheckConditions; });
}

HRESULT TGVParam::Get_Ignored(VARIANT_BOOL* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = Bool16(Ignored); });
}

HRESULT TGVParam::Set_Ignored(VARIANT_BOOL Value)
{
    // Any nonzero number counts as true, so 1 works as well as VARIANT_TRUE, which is -1.
    Ignored = Value != 0;
    return S_OK;
}

HRESULT TGVParam::Get_NameIndex(int32_t* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = NameIndex; });
}

HRESULT TGVParam::Set_NameIndex(int32_t Value)
{
    NameIndex = Value;
    return S_OK;
}

HRESULT TGVParam::Delete()
{
    return WithDatabase(Link, [&] {
        auto* db = DatabaseOfTable(ParamsTable);
        if (!db)
            throw std::runtime_error("The parameter has no database");
        if (IsStructureMember())
            db->Structures->DeleteParam(ParamID);
        else
            db->Functions->DoDeleteParam(ParamID);
        Valid = false;
    });
}

HRESULT TGVParam::Get_Valid(VARIANT_BOOL* Value)
{
    // Reports the last known state; the row is looked at again only by IsValid, Refresh and
    // ReloadValues.
    return WAPISafeCall([&] { WAPIOut(Value) = Bool16(Valid); });
}

HRESULT TGVParam::IsValid(VARIANT_BOOL* Value)
{
    if (Link && !Link->Alive) {
        Valid = false;
        if (Value)
            *Value = VARIANT_FALSE;
    }
    return WithDatabase(Link, [&] {
        Valid = RecordIndex >= 0 && RecordIndex < ParamsTable->Table().StoredCount()
            && CellInt(StoredCell(*ParamsTable, RecordIndex, fpParamID)) == ParamID;
        WAPIOut(Value) = Bool16(Valid);
    });
}

HRESULT TGVParam::Refresh()
{
    return WithDatabase(Link, [&] {
        TGVWinAPICustomParamsTable::WithTableAccess(*ParamsTable, [&] {
            Valid = ParamsTable->DoLocateRecord("ParamID", {TValue::OfInt(ParamID)}, false);
            if (Valid) {
                RecordIndex = ParamsTable->Table().CurrentStoredPos();
                Load();
            }
        });
    });
}

HRESULT TGVParam::Get_HasValues(VARIANT_BOOL* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = Bool16(HasValues); });
}

HRESULT TGVParam::Get_HasIgnoreConditions(VARIANT_BOOL* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = Bool16(HasIgnoreConditions); });
}

HRESULT TGVParam::Get_RawPointerValue(VARIANT_BOOL* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = Bool16(RawPointerValue); });
}

HRESULT TGVParam::ReloadValues()
{
    return WithDatabase(Link, [&] {
        TGVWinAPICustomParamsTable::WithTableAccess(*ParamsTable, [&] {
            Valid = ParamsTable->DoLocateRecord("ParamID", {TValue::OfInt(ParamID)}, false);
            if (Valid) {
                RecordIndex = ParamsTable->Table().CurrentStoredPos();
                LoadValues();
            }
        });
    });
}
