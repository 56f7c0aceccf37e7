// Checks of traced calls and results, and the text of a call.
//
// A check walks the function's parameters slot by slot from the address of the first slot, follows
// every structure a parameter leads to, reads each value from the process through the guarded reads of
// the parameter objects, matches it against the parameter's known values and applies the rules that
// span several parameters. It runs in the traced process on the caller's thread. Checks take the
// database's lock, so checks from several threads take turns; edits of the tables through their own
// interfaces do not, and must not overlap a check.
#include "apidb/WAPIDatabase.h"

#include "apidb/WAPICheckSupport.h"
#include "apidb/WAPIConstantsTable.h"
#include "apidb/WAPIFunctionsTable.h"
#include "apidb/WAPIIgnoreLists.h"
#include "apidb/WAPILibrariesTable.h"
#include "apidb/WAPIParam.h"
#include "apidb/WAPIParamValuesTables.h"
#include "apidb/WAPIParamsTables.h"
#include "apidb/WAPIStructuresTable.h"
#include "apidb/WAPITypesTable.h"
#include "dataset/FloatText.h"
#include "runtime/MemoryProbe.h"

#include <algorithm>
#include <iterator>
#include <cstdio>

namespace {

// The mode steers two things: rule checks run unless it is TextOnly, and the call text is built
// unless it is CheckOnly. Errors from reading parameters are added in every mode, but GetCallText
// passes no place for messages, so there they go away with the checker.
enum class TCheckMode : uint8_t {
    CheckAndText = 0, // CheckCallEx, CheckCallByName
    CheckOnly = 1, // CheckCall
    TextOnly = 2, // GetCallText
};

// One walked parameter under its full display name. The entry holds the reference that keeps the
// parameter alive, so raw pointers to it, as in TParamList, are good only while the entry stays in
// its list.
struct TNameEntry {
    std::string Name;
    ComRef<TGVParam> Param;
};
using TNames = std::vector<TNameEntry>;
using TParamList = std::vector<TGVParam*>; // held by the name list they were walked into
using TUsedValues = std::vector<ComRef<TGVParamValue>>;

// Arrays of structures inside elements of arrays of structures are followed this deep; a structure
// list in the process that leads back to itself must not exhaust the traced thread's stack.
constexpr int MaxArrayDepth = 8;
// Structures inside structures are followed this deep, whatever the tables say: the walk recurses on
// the traced thread's stack, which the table data must never exhaust.
constexpr int MaxWalkDepth = 32;
// Parameters and members one check reads at most. Counts and pointers come from the traced call, and
// arrays of structures that lead to arrays again grow with every level: past this the check stops
// and hands out what it found.
constexpr int64_t MaxCheckWork = 20000;

// The count is raised by hand beside the ComRef built from the raw pointer. CheckValue and
// CheckRequiredValues pair the two in the same way; keep both halves together when copying this.
ComRef<TGVStrings> NewStrings()
{
    auto* list = new TGVStrings;
    list->AddRef();
    return ComRef<TGVStrings>(list);
}

// Upper-case hexadecimal digits, at least MinDigits of them; by hand, as every call text needs some
// and the runtime's formatting is slow.
std::string HexText(uint32_t value, int minDigits)
{
    char text[8];
    int n = 0;
    do {
        text[n++] = "0123456789ABCDEF"[value & 0xF];
        value >>= 4;
    } while (value || n < minDigits);
    return std::string(std::make_reverse_iterator(text + n), std::make_reverse_iterator(text));
}

std::string Hex8(uint32_t value)
{
    return HexText(value, 8);
}

std::string HexDigits(uint32_t value)
{
    return HexText(value, 1);
}

std::string Narrow(const std::wstring& text)
{
    // Each wide character is cut to a single char, so only plain ASCII text comes through
    // unchanged.
    return std::string(text.begin(), text.end());
}

// The integer of a value by the automation rules: Unassigned 0, True -1, texts parsed; raises for a
// value without an integer reading (Null, a text that is no number).
int32_t IntOf(const TGVVariant& value)
{
    VARIANT out;
    VariantInit(&out);
    // Unsigned and 64-bit integers keep their low 32 bits, as the traced values carry them.
    switch (value.Type()) {
    case VT_I4:
    case VT_INT:
        return value.Get().lVal;
    case VT_I2:
        return value.Get().iVal;
    case VT_UI1:
        return value.Get().bVal;
    case VT_EMPTY:
        return 0;
    case VT_R8: {
        // Whole numbers as the stored values hold them; anything else rounds as the conversion does.
        const double d = value.Get().dblVal;
        if (d >= -2147483648.0 && d <= 2147483647.0 && d == double(int32_t(d)))
            return int32_t(d);
        break;
    }
    case VT_UI4:
    case VT_UINT:
        return int32_t(value.Get().ulVal);
    case VT_I8:
        return int32_t(uint32_t(uint64_t(value.Get().llVal)));
    case VT_UI8:
        return int32_t(uint32_t(value.Get().ullVal));
    default:
        break;
    }
    HRESULT hr = VariantChangeType(&out, const_cast<VARIANT*>(&value.Get()), 0, VT_I4);
    if (FAILED(hr)) {
        // Unsigned 32-bit values above the signed range keep their bits.
        if (value.Type() == VT_R8 && value.Get().dblVal >= 0 && value.Get().dblVal <= 4294967295.0)
            return int32_t(uint32_t(value.Get().dblVal));
        throw std::runtime_error("Could not convert variant to type (Integer)");
    }
    return out.lVal;
}

// On failure the output keeps whatever it held, which is why callers set it to 0 first or test the
// answer before using it.
bool TryIntOf(const TGVVariant& value, int32_t& out)
{
    try {
        out = IntOf(value);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

// The text of a value: decimal digits for integers, the float text for floats, the string itself,
// empty for Unassigned and Null.
std::string TextOf(const TGVVariant& value)
{
    switch (value.Type()) {
    case VT_EMPTY:
    case VT_NULL:
        return {};
    case VT_R4:
        return FloatToText(value.Get().fltVal);
    case VT_R8:
        return FloatToText(value.Get().dblVal);
    case VT_BSTR:
        return FromBSTR(value.Get().bstrVal);
    case VT_BOOL:
        return value.Get().boolVal ? "True" : "False";
    case VT_I4:
    case VT_INT:
        return std::to_string(value.Get().lVal);
    default:
        break;
    }
    VARIANT out;
    VariantInit(&out);
    if (FAILED(VariantChangeType(&out, const_cast<VARIANT*>(&value.Get()), 0, VT_BSTR)))
        throw std::runtime_error("Could not convert variant to type (String)");
    std::string text = FromBSTR(out.bstrVal);
    VariantClear(&out);
    return text;
}

// A text value upper-cased by the system locale's rules; other values stay as they are.
TGVVariant UpperOf(const TGVVariant& value)
{
    if (value.Type() != VT_BSTR)
        return value;
    std::string text = FromBSTR(value.Get().bstrVal);
    if (!text.empty())
        CharUpperBuffA(text.data(), static_cast<DWORD>(text.size()));
    return TGVVariant::Str(ToBSTR(text));
}

// Automation comparison of two values: -1, 0 or 1, or nothing when either is Null or they do not
// compare.
bool NumberOf(const TGVVariant& value, double& number)
{
    const VARIANT& v = value.Get();
    switch (v.vt) {
    case VT_I4:
    case VT_INT:
        number = v.lVal;
        return true;
    case VT_I2:
        number = v.iVal;
        return true;
    case VT_UI1:
        number = v.bVal;
        return true;
    case VT_R8:
        number = v.dblVal;
        return true;
    case VT_R4:
        number = v.fltVal;
        return true;
    default:
        return false;
    }
}

bool Compare(const TGVVariant& a, const TGVVariant& b, int& result)
{
    // Two plain numbers compare by value, as the automation comparison has them, without its cost.
    double x = 0, y = 0;
    if (NumberOf(a, x) && NumberOf(b, y) && x == x && y == y) {
        result = (x > y) - (x < y);
        return true;
    }
    HRESULT hr
        = VarCmp(const_cast<VARIANT*>(&a.Get()), const_cast<VARIANT*>(&b.Get()), LOCALE_USER_DEFAULT, 0);
    if (hr == VARCMP_LT)
        result = -1;
    else if (hr == VARCMP_EQ)
        result = 0;
    else if (hr == VARCMP_GT)
        result = 1;
    else
        return false;
    return true;
}

// Null is not equal to zero here, because Compare gives no answer for it. CheckConditions
// therefore tests for Null on its own.
bool EqualsZero(const TGVVariant& value)
{
    int c = 0;
    return Compare(value, TGVVariant::Int(0), c) && c == 0;
}

// The number c is the sign of the actual value against the known one. With a known value of ">= 5"
// and an actual 7, Compare gives 1 and GreaterOrEqual holds. The mask drops any other bits stored
// in the condition byte, and a code outside the six cases holds for nothing.
bool ConditionHolds(uint8_t condition, int c)
{
    switch (static_cast<TGVValueCondition>(condition & ValueConditionMask)) {
    case TGVValueCondition::Equal:
        return c == 0;
    case TGVValueCondition::NotEqual:
        return c != 0;
    case TGVValueCondition::LessOrEqual:
        return c <= 0;
    case TGVValueCondition::GreaterOrEqual:
        return c >= 0;
    case TGVValueCondition::Less:
        return c < 0;
    case TGVValueCondition::Greater:
        return c > 0;
    }
    return false;
}

// Automation comparison with Null: Null and a value that is not Null differ, so only "<>" holds
// between them; two Nulls are equal.
bool NullComparisonHolds(const TGVVariant& a, const TGVVariant& b, uint8_t condition)
{
    // Reached after Compare has given no answer. If neither side is Null the two simply do not
    // compare, and no condition holds, not even "<>".
    if (!a.IsNull() && !b.IsNull())
        return false;
    // Two Nulls count as a comparison result of 0, so "=", "<=" and ">=" hold between them.
    if (a.IsNull() && b.IsNull())
        return ConditionHolds(condition, 0);
    return (condition & ValueConditionMask) == uint8_t(TGVValueCondition::NotEqual);
}

std::string ConditionText(uint8_t condition)
{
    return Narrow(ValueConditionText(condition));
}

// The storage position of the first row whose integer column equals the key: through the table's
// sorted index when it is on exactly that column, else by a scan of the stored rows. -1 when none.
int FindStoredRow(TGVCustomWinAPITable& table, const char* field, int32_t key)
{
    if (table.GetIndexFieldNames() == field) {
        // FindInIndex answers with a record number counted from 1, while storage positions count
        // from 0: record 5 is position 4, and anything below 1 means no match.
        int32_t recNo = table.FindInIndex({TValue::OfInt(key)});
        return recNo > 0 ? recNo - 1 : -1;
    }
    TMemData& data = table.Table();
    TField& column = data.FieldByName(field);
    for (int pos = 0; pos < data.StoredCount(); ++pos)
        if (CellInt(data.StoredValue(pos, column)) == key)
            return pos;
    return -1;
}

class TCallChecker {
public:
    TCallChecker(TGVWinAPIDatabase& db, int32_t functionID, TCheckMode mode)
        : db_(db)
        , functionID_(functionID)
        , mode_(mode)
    {
    }

    ComRef<TGVStrings> Messages = NewStrings();
    std::string Text;
    bool Walked = false; // the function was found and its call walked

    void Run(uint32_t stackAddress)
    {
        if (functionID_ < 1 || FindStoredRow(*db_.Functions, "ID", functionID_) < 0) {
            AddError(
                "WinAPI Database does not contain the specified function ID - " + std::to_string(functionID_),
                0);
            return;
        }
        Walked = true;
        if (db_.CurrentPlatformID == -1)
            db_.DeterminePlatform();
        TNames names;
        TParamList unions;
        TUsedValues used;
        WalkParams(stackAddress, false, -1, names, false, {}, unions, used);
        if (Checks() && !unions.empty())
            CheckUnions(unions, names, used, false);
        if (mode_ != TCheckMode::CheckOnly)
            Text = BuildCallText(names, used);
        if (Checks()) {
            ApplyIgnoreLists(names, used);
            CheckIncompatibleValues(used, names);
            CheckRequiredValues(used, names);
            CheckStructureArrays(names, 0);
        }
        // The names drop their parameters from the last to the first.
        while (!names.empty())
            names.pop_back();
    }

private:
    TGVWinAPIDatabase& db_;
    int32_t functionID_;
    TCheckMode mode_;
    std::vector<int32_t> paramIDs_; // the parameter each message is about; 0 for the call
    std::vector<int32_t> walkStack_; // structures whose walk is in progress
    std::vector<int32_t> sizeStack_; // structures whose size is being worked out
    int depth_ = 0; // structures inside structures on the walk now
    int64_t work_ = 0; // parameters and members read so far
    bool stopped_ = false; // the work bound was reached
    bool tooDeepReported_ = false;

    // Counts one parameter or member; False once the check has done all it may.
    bool TakeWork()
    {
        if (stopped_)
            return false;
        if (++work_ <= MaxCheckWork)
            return true;
        stopped_ = true;
        AddWarning("The check was stopped after " + std::to_string(MaxCheckWork)
                + " parameters and members; the rest of the call is not checked.",
            0);
        return false;
    }

    struct TDepth {
        int& depth;
        explicit TDepth(int& d)
            : depth(d)
        {
            ++depth;
        }
        ~TDepth() { --depth; }
    };

    // The bound on nested structures: the first structure past it is named once, and not walked.
    bool TooDeep(const std::string& name)
    {
        if (depth_ < MaxWalkDepth)
            return false;
        if (!tooDeepReported_) {
            tooDeepReported_ = true;
            AddWarning("The " + name + " parameter lies more than " + std::to_string(MaxWalkDepth)
                    + " structures deep; its members are not checked.",
                0);
        }
        return true;
    }

    bool Checks() const { return mode_ != TCheckMode::TextOnly; }
    int32_t Platform() const { return db_.CurrentPlatformID; }

    // Both lists grow together because ApplyIgnoreLists erases the same index from each. A message
    // pushed past this method would shift the pairing and make it delete the wrong one.
    void Add(const std::string& text, int32_t object, int32_t paramID)
    {
        Messages->List.push_back({text, object});
        paramIDs_.push_back(paramID);
    }
    void AddError(const std::string& text, int32_t paramID) { Add(text, MessageError, paramID); }
    void AddWarning(const std::string& text, int32_t paramID) { Add(text, MessageWarning, paramID); }

    // NameIndex counts within the list the parameter was walked into, so pass that same list. The
    // reference points into the vector and dies when the list grows; copy the name if parameters
    // are still to be added.
    static const std::string& NameOf(const TGVParam& param, const TNames& names)
    {
        static const std::string none;
        auto i = static_cast<size_t>(param.NameIndex);
        return param.NameIndex >= 0 && i < names.size() ? names[i].Name : none;
    }

    // A fresh parameter object for the row, copied from the one the database's cache keeps for it.
    ComRef<TGVParam> GetParam(int32_t owner, TGVWinAPICustomParamsTable* table, int32_t pos)
    {
        const ComRef<TGVParam>& prototype = db_.ValueCache->ParamAt(db_, table, owner, pos);
        return prototype ? prototype->Copy() : ComRef<TGVParam>();
    }

    TGVWinAPICustomParamsTable* FunctionParams() const { return db_.FunctionParams; }
    TGVWinAPICustomParamsTable* StructureParams() const { return db_.StructureParams; }

    // --- the walk ----------------------------------------------------------------------------------

    void WalkParams(uint32_t address, bool isStructure, int32_t structureID, TNames& names, bool inArray,
        const std::string& prefix, TParamList& unions, TUsedValues& used)
    {
        int32_t sizeParamID = -1;
        int64_t walked = 0;
        int64_t bound = -1;
        int32_t owner = functionID_;
        TGVWinAPICustomParamsTable* table = FunctionParams();
        if (isStructure) {
            if (std::find(walkStack_.begin(), walkStack_.end(), structureID) != walkStack_.end())
                return;
            if (stopped_ || TooDeep(prefix))
                return;
            sizeParamID = db_.GetStructureSizeParam(structureID);
            if (sizeParamID == -2) {
                AddError("WinAPI Database contains reference to an undefined structure.", 0);
                return;
            }
            owner = structureID;
            table = StructureParams();
        }
        walkStack_.push_back(isStructure ? structureID : -1);
        TDepth level(depth_);
        int32_t count = db_.GetParamCount(owner, table);
        for (int32_t i = 0; i < count && !stopped_; ++i) {
            ComRef<TGVParam> param = GetParam(owner, table, i);
            if (!param) {
                AddError("WinAPI Database has no information for the parameter with index "
                        + std::to_string(i) + ".",
                    0);
                break;
            }
            TGVParam& p = *param;
            if (bound > -1 && walked >= bound) {
                if (Checks())
                    AddWarning("The " + prefix + "." + p.ParamName
                            + " parameter is out of the specified structure size.",
                        p.ParamID);
                continue;
            }
            if (!isStructure)
                p.DataSize = p.Size > 4 ? p.Size : 4;
            else if (p.Size > 0)
                p.DataSize = p.Size;

            ProcessParam(param, address, names, prefix, inArray, unions, used);

            if (p.ParamID == sizeParamID) {
                switch (static_cast<TypeKind>(p.TypeKind)) {
                case TypeKind::Signed32:
                case TypeKind::Byte:
                case TypeKind::Signed16:
                case TypeKind::Signed64:
                case TypeKind::Unsigned16:
                case TypeKind::Unsigned32:
                case TypeKind::Unsigned64:
                    bound = IntOf(p.Value);
                    break;
                default:
                    throw std::runtime_error("Invalid parameter type.");
                }
            }
            int32_t itemSize = 0;
            if (p.Size > 0)
                itemSize = p.Size;
            else if (p.ArrayRef == uint8_t(ArrayRef::InPlace))
                itemSize = ArrayByteSize(p, names);
            else if (p.ParamTypeID == uint8_t(TypeRefKind::Structure))
                itemSize = StructureSize(p.ParamType, names);
            // On the stack every argument takes whole 4-byte slots: a double or a structure passed by
            // value moves the next argument by its own size.
            if (!isStructure)
                itemSize = itemSize > 4 ? (itemSize + 3) / 4 * 4 : 4;
            p.DataSize = itemSize;
            walked += itemSize;
            address += static_cast<uint32_t>(itemSize);
        }
        walkStack_.pop_back();
    }

    static std::string DisplayName(const std::string& prefix, const std::string& paramName)
    {
        if (prefix.empty())
            return paramName;
        // A member whose name starts with a parenthesis adds nothing to the path and shows under
        // its parent's name alone. Any other is joined with a dot: prefix "a" and member "b" give
        // "a.b".
        if (!paramName.empty() && paramName[0] == '(')
            return prefix;
        return prefix + "." + paramName;
    }

    void ProcessParam(const ComRef<TGVParam>& param, uint32_t address, TNames& names,
        const std::string& prefix, bool inArray, TParamList& unions, TUsedValues& used)
    {
        TGVParam& p = *param;
        if (!TakeWork())
            return;
        std::string name = DisplayName(prefix, p.ParamName);
        names.push_back({name, param});
        p.NameIndex = static_cast<int32_t>(names.size() - 1);
        if (p.ParamTypeID == uint8_t(TypeRefKind::Union))
            unions.push_back(&p);

        p.ReadValue(address, Platform());

        if (p.Value.IsEmpty() && p.ReadStatus != TGVReadStatus::EmptyVariant) {
            uint32_t slot = 0;
            if (p.ReadStatus == TGVReadStatus::BadVariant)
                AddError("The " + name + " parameter holds an invalid value (bad variable type).", p.ParamID);
            else if (ReadUInt32(address, Platform(), slot))
                AddError(
                    "An invalid address ($" + Hex8(slot) + ") was specified in the " + name + " parameter.",
                    p.ParamID);
            else
                AddError(
                    "An invalid address in stack ($" + Hex8(address) + ") for the " + name + " parameter.",
                    p.ParamID);
            return;
        }
        // Arrays met by the main walk are checked element by element afterwards.
        if (!inArray && p.ArrayRef != uint8_t(ArrayRef::None))
            return;
        if (Checks())
            CheckConditions(p, name);
        if (p.ParamTypeID == uint8_t(TypeRefKind::Structure)) {
            int32_t target = 0;
            if (!p.RawPointerValue && TryIntOf(p.Value, target) && !IsNilPointer(uint32_t(target)))
                WalkParams(uint32_t(target), true, p.ParamType, names, inArray, name, unions, used);
        } else if (p.ParamTypeID != uint8_t(TypeRefKind::Union)) {
            CheckValue(p, name, used);
        }
    }

    // --- sizes -------------------------------------------------------------------------------------

    int32_t StructureSize(int32_t structureID, const TNames& names)
    {
        int pos = FindStoredRow(*db_.Structures, "ID", structureID);
        if (pos < 0)
            throw std::runtime_error("Reference to an undefined structure.");
        int32_t sizeParam = CellInt(StoredCell(*db_.Structures, pos, "SizeParam"));
        if (sizeParam > 0) {
            for (auto& entry : names)
                if (entry.Param->IsStructureMember() && entry.Param->ParamID == sizeParam) {
                    int32_t size = 0;
                    return TryIntOf(entry.Param->Value, size) ? size : 0;
                }
            return 0;
        }
        // A structure that holds itself in place has no size; the data is broken.
        if (std::find(sizeStack_.begin(), sizeStack_.end(), structureID) != sizeStack_.end())
            throw std::runtime_error("Reference to an undefined structure.");
        // Inline structures nested past the walk's bound: their size is not worked out on the traced
        // thread's stack either.
        if (sizeStack_.size() >= size_t(MaxWalkDepth)) {
            if (!tooDeepReported_) {
                tooDeepReported_ = true;
                AddWarning("Structures are nested more than " + std::to_string(MaxWalkDepth)
                        + " deep; the innermost are taken to have no size.",
                    0);
            }
            return 0;
        }
        sizeStack_.push_back(structureID);
        int64_t size = 0;
        int32_t count = db_.GetParamCount(structureID, StructureParams());
        for (int32_t i = 0; i < count; ++i) {
            ComRef<TGVParam> member = GetParam(structureID, StructureParams(), i);
            if (!member)
                continue;
            if (member->Size > 0)
                size += member->Size;
            else if (member->ArrayRef == uint8_t(ArrayRef::InPlace))
                size += ArrayByteSize(*member, names);
            else if (member->ParamTypeID == uint8_t(TypeRefKind::Structure))
                size += StructureSize(member->ParamType, names);
        }
        sizeStack_.pop_back();
        return static_cast<int32_t>(size);
    }

    int32_t ArrayCount(const TGVParam& param, const TNames& names)
    {
        switch (static_cast<ArraySizeKind>(param.ArraySizeKind)) {
        case ArraySizeKind::askParam:
            // The count is the value another parameter had in this call. Function and structure
            // parameters live in separate tables, so an ID identifies a parameter only together
            // with its table. A count that is absent or no number gives 0, an empty array.
            for (auto& entry : names)
                if (entry.Param->ParamsTable == param.ParamsTable
                    && entry.Param->ParamID == param.ArraySize) {
                    int32_t count = 0;
                    return TryIntOf(entry.Param->Value, count) ? count : 0;
                }
            return 0;
        case ArraySizeKind::askConstant: {
            TGVCustomWinAPITable& constants = *db_.Constants;
            int pos = FindStoredRow(constants, "ID", param.ArraySize);
            if (pos < 0)
                return 0;
            const TValue& stored = StoredCell(constants, pos, "ConstantValue");
            if (constants.GetIndexFieldNames() == "ID")
                return CellInt(stored);
            // Without the preparation's index the constant counts by its value as its kind gives it.
            auto kind = static_cast<uint8_t>(CellInt(StoredCell(constants, pos, "ConstantKind")));
            VARIANT raw
                = db_.ConstantToVariant(kind, stored.kind == TValue::Float ? stored.d : CellInt(stored));
            TGVVariant value(raw);
            VariantClear(&raw);
            return IntOf(value);
        }
        default:
            // For the remaining kinds the stored number is the element count itself.
            return param.ArraySize;
        }
    }

    int32_t ArrayByteSize(const TGVParam& param, const TNames& names)
    {
        // Counted in 64 bits, since a count taken from the call times the element size can pass
        // the 32-bit range.
        int64_t count = ArrayCount(param, names);
        int64_t element = 0;
        // Elements that are references, pointers or texts take one 4-byte pointer each, whatever
        // they point to: 10 of them make 40 bytes. This test has to precede the structure case, or
        // an array of pointers to structures would be measured by the structures.
        if (param.IsByReference() || param.ArrayRef == uint8_t(ArrayRef::Pointer)
            || IsTextKind(param.TypeKind))
            element = 4;
        else if (param.ParamTypeID == uint8_t(TypeRefKind::Structure))
            element = StructureSize(param.ParamType, names);
        else {
            TValue size;
            TGVCustomWinAPITable* types = db_.Types;
            // A type missing from the table leaves the element at 0, and the array then takes no
            // room in the walk.
            if (types->DoLookupValue("TypeID", "TypeSize", TValue::OfInt(param.ParamType), size))
                element = CellInt(size);
        }
        return static_cast<int32_t>(count * element);
    }

    // --- value checks ------------------------------------------------------------------------------

    static bool IsPointerLike(const TGVParam& p)
    {
        return p.IsByReference() || p.ArrayRef != uint8_t(ArrayRef::None) || IsTextKind(p.TypeKind)
            || p.ParamTypeID == uint8_t(TypeRefKind::Structure);
    }

    // The number the conditions other than nil test. A text parameter's value is its text: what the
    // pointer tests need is the pointer the slot held. A nil pointer reads as Null.
    int32_t ConditionInteger(const TGVParam& p)
    {
        if (IsTextKind(p.TypeKind) && !p.RawPointerValue)
            return int32_t(p.SlotPointer);
        if (p.Value.IsNull())
            return 0;
        return IntOf(p.Value);
    }

    void CheckConditions(TGVParam& p, const std::string& name)
    {
        uint8_t conditions = p.CheckConditions;
        if (!conditions)
            return;
        if (p.Value.IsEmpty()) {
            AddError("The value of the " + name + " parameter is undefined.", p.ParamID);
            return;
        }
        auto size = static_cast<uint32_t>(p.DataSize);
        for (uint32_t bit : CheckConditions::Order) {
            if (!(conditions & bit))
                continue;
            if (bit == CheckConditions::NotNil) {
                int32_t v = 0;
                bool nil = p.Value.IsNull() || EqualsZero(p.Value)
                    || (IsPointerLike(p) && TryIntOf(p.Value, v) && uint32_t(v) == 0xCDCDCDCD);
                if (nil)
                    AddError("The " + name + " parameter is nil.", p.ParamID);
                continue;
            }
            auto v = static_cast<uint32_t>(ConditionInteger(p));
            bool outside = IsBadAddressRange(v, size, Platform());
            switch (bit) {
            case CheckConditions::WindowHandle:
                if (!IsWindow(reinterpret_cast<HWND>(uintptr_t(v))))
                    AddError("The " + name + " parameter is not a window handle.", p.ParamID);
                break;
            case CheckConditions::MenuHandle:
                if (!IsMenu(reinterpret_cast<HMENU>(uintptr_t(v))))
                    AddError("The " + name + " parameter is not a menu handle.", p.ParamID);
                break;
            case CheckConditions::CodePointer:
                if (outside || IsBadCodeAddress(v))
                    AddError("The " + name + " parameter is invalid code pointer.", p.ParamID);
                break;
            case CheckConditions::ReadPointer:
                if (outside || IsBadReadRange(v, size))
                    AddError("The " + name + " parameter is invalid read pointer.", p.ParamID);
                break;
            case CheckConditions::WritePointer:
                if (outside || IsBadWriteRange(v, size))
                    AddError("The " + name + " parameter is invalid write pointer.", p.ParamID);
                break;
            case CheckConditions::StringPointer:
                if (outside || IsBadStringRange(v, size))
                    AddError("The " + name + " is invalid string pointer.", p.ParamID);
                break;
            case CheckConditions::LocaleID:
                if (!IsValidLocale(v, LCID_INSTALLED))
                    AddError(
                        "The " + name + " parameter specifies a locale that is not supported or installed.",
                        p.ParamID);
                break;
            }
        }
    }

    // Collects the known values that fit the actual one in used, which the union, ignore,
    // incompatible and required rules work on later. An invalid value is reported only at the end,
    // once every known value has been tried.
    void CheckValue(TGVParam& p, const std::string& name, TUsedValues& used)
    {
        if (p.ParamTypeID == uint8_t(TypeRefKind::Structure) || p.ParamTypeID == uint8_t(TypeRefKind::Union)
            || !p.HasValues)
            return;
        bool matched = false;
        bool anyActive = false;
        auto matchedValue = [&](TGVParamValue& o) {
            // A value from another platform earns a warning but is neither recorded nor counted as
            // a match, so the parameter can still be reported as invalid.
            if (!o.AppliesOn(Platform())) {
                AddWarning("Value '" + ConditionText(o.Condition) + o.ValueText + "' of the " + name
                        + " parameter has no effect on the " + db_.CurrentPlatformName + " platform.",
                    p.ParamID);
                return;
            }
            // Recorded whether or not it is active: an inactive value still feeds the later rules,
            // though it does not make the parameter valid.
            used.emplace_back(&o);
            o.AddRef();
            if (o.Active)
                matched = true;
            if (o.Notify && Checks())
                AddWarning("The " + name + " parameter - the value " + o.ValueText + " is used", p.ParamID);
        };

        // Decides how known values are read: as bits that may be combined, or as whole values to
        // compare. Bits need both ValueUsage and one of the kinds listed below; every other
        // parameter is compared as a whole.
        bool flags = false;
        if (p.ValueUsage)
            switch (static_cast<TypeKind>(p.TypeKind)) {
            case TypeKind::Unknown:
            case TypeKind::Signed32:
            case TypeKind::Constant:
            case TypeKind::Byte:
            case TypeKind::Signed16:
            case TypeKind::Unsigned16:
            case TypeKind::Unsigned32:
            case TypeKind::Variant:
                flags = true;
                break;
            default:
                break;
            }
        const bool text = IsTextKind(p.TypeKind);
        if (!flags) {
            TGVVariant v = text ? UpperOf(p.Value) : p.Value;
            // There is no stop at the first hit, because several conditions can fit one value and
            // each of them may matter to a later rule.
            for (auto& o : p.Values) {
                if (o->Active)
                    anyActive = true;
                TGVVariant w = text ? UpperOf(o->Value) : o->Value;
                int c = 0;
                if (Compare(v, w, c) ? ConditionHolds(o->Condition, c)
                                     : NullComparisonHolds(v, w, o->Condition))
                    matchedValue(*o);
            }
        } else {
            auto a = static_cast<uint32_t>(IntOf(p.Value));
            for (auto& o : p.Values) {
                if (o->Active)
                    anyActive = true;
                auto m = static_cast<uint32_t>(IntOf(o->Value));
                // A mask has to be present in full: 18 (binary 10010) contains 16 and 18, but not
                // 3, of which only one bit is there. A known value of 0 has no bits to test and
                // counts as set when the lowest bit is clear, so it holds for 18 and not for 17.
                bool set = m == 0 ? (a & 1) == 0 : (a & m) == m;
                auto condition = static_cast<TGVValueCondition>(o->Condition & ValueConditionMask);
                // Bits are either set or not, so ordering conditions such as "<" match nothing in
                // this branch.
                if ((condition == TGVValueCondition::Equal && set)
                    || (condition == TGVValueCondition::NotEqual && !set))
                    matchedValue(*o);
            }
        }
        // A parameter whose known values are all inactive accepts any value; active ones form the
        // list it has to match.
        if (Checks() && anyActive && !matched) {
            if (text)
                AddError("The " + name + " parameter uses an invalid value - \"" + TextOf(p.Value) + "\"",
                    p.ParamID);
            else
                AddError("The " + name + " parameter uses an invalid value -  " + TextOf(p.Value), p.ParamID);
        }
    }

    // --- rules over several parameters -------------------------------------------------------------

    void CheckUnions(const TParamList& unions, TNames& names, TUsedValues& used, bool inArray)
    {
        for (TGVParam* u : unions) {
            if (stopped_)
                return;
            // Names grows while members are processed: take the union's name as it stands.
            const std::string unionName = NameOf(*u, names);
            int taken = 0;
            int32_t count = db_.GetParamCount(u->ParamType, StructureParams());
            for (int32_t m = 0; m < count; ++m) {
                ComRef<TGVParam> member = GetParam(u->ParamType, StructureParams(), m);
                if (!member) {
                    AddError(unionName + ": WinAPI Database has no information for the parameter with index "
                            + std::to_string(m) + ".",
                        u->ParamID);
                    continue;
                }
                // A member names a value of the structure members' values, not a function's.
                bool isTaken = member->ValueIsNotSet
                    || std::any_of(used.begin(), used.end(), [&](const ComRef<TGVParamValue>& v) {
                           return v->ParamValueID == member->ValueID
                               && v->ValuesTable
                               == static_cast<TGVWinAPIParamValuesTable*>(db_.StructureParamValues);
                       });
                if (!isTaken)
                    continue;
                if (++taken > 1) {
                    AddError("Several members of the " + unionName + " union are used.", u->ParamID);
                    break;
                }
                if (u->Value.IsEmpty()) {
                    AddError("Invalid value of the " + unionName + " parameter.", u->ParamID);
                    break;
                }
                TParamList memberUnions;
                ProcessParam(
                    member, uint32_t(IntOf(u->Value)), names, unionName, inArray, memberUnions, used);
            }
        }
    }

    // One row of an ignore list, cut down to what ApplyIgnoreLists needs. A ParamValueID of -1
    // stands for any value.
    struct TIgnoreRule {
        bool Ignore;
        bool Notify;
        int32_t ParamValueID;
    };

    // Gathers the rows that concern this parameter, in stored order, which matters because the
    // caller tries them from the last to the first.
    std::vector<TIgnoreRule> IgnoreRules(const TGVParam& p)
    {
        bool member = p.IsStructureMember();
        TGVCustomWinAPITable* list = member
            ? static_cast<TGVCustomWinAPITable*>(db_.StructureParamsIgnoreList)
            : static_cast<TGVCustomWinAPITable*>(db_.FunctionParamsIgnoreList);
        std::vector<TIgnoreRule> rules;
        TMemData& data = list->Table();
        TField& paramField = data.FieldByName("ParamID");
        TField& platformField = data.FieldByName("PlatformID");
        TField& valueField = data.FieldByName("ParamValueID");
        TField& ignoreField = data.FieldByName("Ignore");
        TField& notifyField = data.FieldByName("Notify");
        TField* functionField = member ? &data.FieldByName("FunctionID") : nullptr;
        for (int pos = 0; pos < data.StoredCount(); ++pos) {
            if (CellInt(data.StoredValue(pos, paramField)) != p.ParamID)
                continue;
            // Structures are shared between functions, so a member's row also names the function
            // it applies to, with -1 for all. Function parameters belong to one function and need
            // no such test.
            if (functionField) {
                int32_t function = CellInt(data.StoredValue(pos, *functionField));
                if (function != functionID_ && function != -1)
                    continue;
            }
            int32_t platform = CellInt(data.StoredValue(pos, platformField));
            // A row is passed over only if both platforms are specific and differ; AllPlatforms on
            // either side lets it through.
            if (platform != Platform() && platform != AllPlatforms && Platform() != AllPlatforms)
                continue;
            rules.push_back({CellBool(data.StoredValue(pos, ignoreField)),
                CellBool(data.StoredValue(pos, notifyField)), CellInt(data.StoredValue(pos, valueField))});
        }
        return rules;
    }

    void ApplyIgnoreLists(TNames& names, const TUsedValues& used)
    {
        for (auto& entry : names) {
            TGVParam& p = *entry.Param;
            if (!p.HasIgnoreConditions)
                continue;
            std::vector<TIgnoreRule> rules = IgnoreRules(p);
            // A rule names a value of its own list's values table; the same number in the other
            // table is another value.
            TGVWinAPIParamValuesTable* family = p.IsStructureMember()
                ? static_cast<TGVWinAPIParamValuesTable*>(db_.StructureParamValues)
                : static_cast<TGVWinAPIParamValuesTable*>(db_.FunctionParamValues);
            auto meets = [&](const TIgnoreRule& rule) {
                return std::any_of(used.begin(), used.end(), [&](const ComRef<TGVParamValue>& v) {
                    return v->ValuesTable == family
                        && (v->ParamValueID == rule.ParamValueID || v->ParamValueID == -1
                            || rule.ParamValueID == -1);
                });
            };
            bool notify = false;
            bool marked = false;
            for (auto rule = rules.rbegin(); rule != rules.rend() && !marked; ++rule) {
                notify = rule->Notify;
                marked = !rule->Ignore && meets(*rule);
            }
            for (auto rule = rules.rbegin(); rule != rules.rend() && !marked; ++rule) {
                if (!rule->Ignore)
                    continue;
                notify = rule->Notify;
                marked = !meets(*rule);
            }
            if (!marked)
                continue;
            for (size_t k = paramIDs_.size(); k-- > 0;)
                if (paramIDs_[k] == p.ParamID) {
                    paramIDs_.erase(paramIDs_.begin() + static_cast<ptrdiff_t>(k));
                    Messages->List.erase(Messages->List.begin() + static_cast<ptrdiff_t>(k));
                }
            p.Ignored = true;
            if (notify)
                AddWarning("The " + entry.Name + " parameter is ignored.", 0);
        }
    }

    static std::string FormatValue(const TGVParamValue& o)
    {
        std::string text = IsTextKind(o.ValueType) ? "'" + o.ValueText + "'" : o.ValueText;
        return ConditionText(o.Condition) + " " + text;
    }

    // A value without a parameter behind it cannot have been ignored.
    static bool IsIgnored(const TGVParamValue& v) { return v.Param && v.Param->Ignored; }

    // Goes over each pair once, in the order of matching, and consults the list of the earlier
    // value only.
    void CheckIncompatibleValues(const TUsedValues& used, const TNames& names)
    {
        for (size_t i = 0; i < used.size(); ++i) {
            const TGVParamValue& a = *used[i];
            if (IsIgnored(a))
                continue;
            ComRef<TGVIntegers> incompatible = a.CollectIncompatibleValues(Platform());
            for (size_t j = i + 1; j < used.size(); ++j) {
                const TGVParamValue& b = *used[j];
                // Value IDs are unique within their own table at best, so values from the function
                // table and the structure table must not be compared by ID.
                if (IsIgnored(b) || b.ValuesTable != a.ValuesTable)
                    continue;
                for (int32_t id : incompatible->List)
                    if (id == b.ParamValueID)
                        AddError("Incompatible values - \""
                                + (a.Param ? NameOf(*a.Param, names) : std::string()) + " " + FormatValue(a)
                                + "\" and \"" + (b.Param ? NameOf(*b.Param, names) : std::string()) + " "
                                + FormatValue(b) + "\"",
                            0);
            }
        }
    }

    void CheckRequiredValues(const TUsedValues& used, const TNames& names)
    {
        for (auto& usedValue : used) {
            const TGVParamValue& a = *usedValue;
            if (IsIgnored(a) || !a.ValuesTable)
                continue;
            ComRef<TGVIntegers> together = a.CollectTogetherValues(Platform());
            for (int32_t t : together->List) {
                bool present = std::any_of(used.begin(), used.end(), [&](const ComRef<TGVParamValue>& v) {
                    return v->ValuesTable == a.ValuesTable && v->ParamValueID == t;
                });
                if (present)
                    continue;
                TGVWinAPIParamValuesTable& table = *a.ValuesTable;
                // The stored row, whatever the table's filter shows: a rule about a value hidden
                // there still holds. A rule naming no value is broken data, not the call's fault.
                int pos = FindStoredRow(table, "ParamValueID", t);
                if (pos < 0) {
                    AddError("Invalid param value ID", 0);
                    continue;
                }
                // The partner's condition and value text as the values table shows them.
                ComRef<TGVParamValue> partner(new TGVParamValue(&table, pos));
                partner->AddRef();
                std::string other = ConditionText(partner->Condition) + " " + partner->ValueText;
                std::string otherName;
                for (auto& entry : names)
                    if (entry.Param->ParamsTable == table.ParamsTable
                        && entry.Param->ParamID == partner->ParamID) {
                        if (!entry.Param->Ignored)
                            otherName = entry.Name;
                        break;
                    }
                if (otherName.empty())
                    continue;
                AddError("The following values should be used together: \""
                        + (a.Param ? NameOf(*a.Param, names) : std::string()) + " "
                        + ConditionText(a.Condition) + "  " + a.ValueText + "\" and \"" + otherName + " "
                        + other + "\"",
                    0);
            }
        }
    }

    void CheckStructureArrays(TNames& names, int depth)
    {
        if (depth >= MaxArrayDepth)
            return;
        for (size_t k = 0; k < names.size() && !stopped_; ++k) {
            TGVParam& p = *names[k].Param;
            bool array = p.ArrayRef == uint8_t(ArrayRef::Pointer) || p.ArrayRef == uint8_t(ArrayRef::InPlace);
            if (!array || p.ParamTypeID != uint8_t(TypeRefKind::Structure))
                continue;
            const std::string arrayName = names[k].Name;
            // Without an array there are no elements to walk. A nil array is no finding of its own, and a
            // pointer that leads nowhere was reported when the parameter was read; walking the
            // parameter's own slot instead would only report its neighbours.
            if (IsNilPointer(p.Address))
                continue;
            uint32_t base = p.Address;
            if (p.ArrayRef == uint8_t(ArrayRef::Pointer)) {
                uint32_t pointer = 0;
                if (!ReadUInt32(base, Platform(), pointer) || !IsReadableRange(pointer, 4, Platform()))
                    continue;
                base = pointer;
            }
            int32_t structureID = p.ParamType;
            int32_t elementSize = StructureSize(structureID, names);
            const int32_t count = ArrayCount(p, names);
            if (count < 1)
                continue;
            // The count comes from the traced call and may be anything: no more elements are walked than
            // the readable memory at the array holds (pointers to them, for an array of pointers).
            const uint32_t stride = p.IsByReference() ? 4u : static_cast<uint32_t>(std::max(elementSize, 0));
            int64_t readable = count;
            if (stride > 0) {
                const uint64_t wanted = uint64_t(count) * stride;
                const size_t span = IsBadAddressRange(base, 1, Platform())
                    ? 0
                    : ReadableSpan(base, size_t(std::min<uint64_t>(wanted, 0x7FFFFFFFu)));
                readable = int64_t(span / stride);
            }
            TNames elementNames;
            TUsedValues elementUsed;
            TParamList elementUnions;
            int64_t walked = 0;
            bool capped = readable < count; // the readable memory ends before the last element
            for (int64_t e = 0; e < readable && !stopped_; ++e) {
                std::string elementName = arrayName + "[" + std::to_string(e) + "]";
                uint32_t element = base;
                if (p.IsByReference()) {
                    // An element that leads nowhere ends the array as readable memory does.
                    if (!ReadUInt32(base, Platform(), element) || IsNilPointer(element)
                        || !IsReadableRange(
                            element, static_cast<uint32_t>(std::max(elementSize, 1)), Platform())) {
                        capped = true;
                        break;
                    }
                }
                WalkParams(
                    element, true, structureID, elementNames, true, elementName, elementUnions, elementUsed);
                CheckUnions(elementUnions, elementNames, elementUsed, true);
                ApplyIgnoreLists(elementNames, elementUsed);
                CheckIncompatibleValues(elementUsed, elementNames);
                CheckRequiredValues(elementUsed, elementNames);
                CheckStructureArrays(elementNames, depth + 1);
                ++walked;
                bool last = false;
                uint32_t step = 4;
                if (!p.IsByReference()) {
                    // A structure that names a size member has no size before an element is read:
                    // each element gives its own. Elements that take no room cannot be told apart.
                    int32_t size = elementSize > 0 ? elementSize : StructureSize(structureID, elementNames);
                    last = size < 1;
                    if (!last && e + 1 < readable
                        && !IsReadableRange(base + uint32_t(size), static_cast<uint32_t>(size), Platform()))
                        last = capped = true;
                    step = static_cast<uint32_t>(size);
                }
                elementUnions.clear();
                elementUsed.clear();
                while (!elementNames.empty())
                    elementNames.pop_back();
                if (last)
                    break;
                base += step;
            }
            if (capped && walked < count && !stopped_)
                AddWarning("The " + arrayName + " parameter holds " + std::to_string(count)
                        + " elements, but only " + std::to_string(walked)
                        + " can be read; the others are not checked.",
                    p.ParamID);
        }
    }

    // --- call text ---------------------------------------------------------------------------------

    // The text of one argument as the call text shows it, pointers aside.
    static std::string ValueText(const TGVParam& p, const TUsedValues& used)
    {
        std::string s;
        if (p.HasValues && p.ValueUsage) {
            for (auto& v : used) {
                bool own = v->ParamID == p.ParamID && v->ValuesTable && v->ValuesTable->ParamsTable
                    && v->ValuesTable->ParamsTable->TableName == p.ParamsTable->TableName;
                if (!own || (v->Condition & ValueConditionMask) != uint8_t(TGVValueCondition::Equal))
                    continue;
                s += (s.empty() ? "" : " or ") + v->ValueText;
            }
        } else {
            // A by-reference text reads as the text itself.
            s = TextOf(p.Value);
        }
        if (IsTextKind(p.TypeKind))
            s = "'" + s + "'";
        else if (s.empty())
            s = "0";
        return s;
    }

    std::string BuildCallText(const TNames& names, const TUsedValues& used)
    {
        std::string text;
        bool first = true;
        for (auto& entry : names) {
            const TGVParam& p = *entry.Param;
            if (!p.ParamsTable || p.ParamsTable->TableName != "FunctionParams")
                continue;
            std::string s;
            const bool aggregate = p.ParamTypeID == uint8_t(TypeRefKind::Structure)
                || p.ParamTypeID == uint8_t(TypeRefKind::Union);
            const bool pointerKind
                = p.TypeKind == uint8_t(TypeKind::Pointer32) || p.TypeKind == uint8_t(TypeKind::Pointer64);
            // A simple value passed by reference: the pointer, and what it leads to.
            const bool reference = p.IsByReference() && !aggregate && p.ArrayRef == uint8_t(ArrayRef::None)
                && !IsTextKind(p.TypeKind);
            bool pointerLike = p.IsByReference() || p.ArrayRef != uint8_t(ArrayRef::None)
                || p.ParamTypeID == uint8_t(TypeRefKind::Structure) || pointerKind;
            int32_t pointer = 0;
            if (reference) {
                if (IsNilPointer(p.SlotPointer))
                    s = "nil";
                else if (p.Value.IsEmpty() || p.Value.IsNull())
                    s = "$" + HexDigits(p.SlotPointer);
                else if (pointerKind && TryIntOf(p.Value, pointer))
                    s = "$" + HexDigits(p.SlotPointer) + " ($" + HexDigits(uint32_t(pointer)) + ")";
                else
                    s = "$" + HexDigits(p.SlotPointer) + " (" + ValueText(p, used) + ")";
            } else if (pointerLike && (p.Value.IsEmpty() || p.Value.IsNull()))
                s = "nil";
            else if (pointerLike && TryIntOf(p.Value, pointer))
                s = IsNilPointer(uint32_t(pointer)) ? "nil" : "$" + HexDigits(uint32_t(pointer));
            else
                s = ValueText(p, used);
            text += (first ? "" : ", ") + s;
            first = false;
        }
        return "(" + text + ")";
    }
};

// The ID of the function of that name in the library of that name; adds the error and answers -1 when
// either is unknown.
int32_t FindFunction(TGVWinAPIDatabase& db, BSTR functionName, BSTR libraryName, TGVStrings& messages)
{
    std::string library = FromBSTR(libraryName);
    std::string function = FromBSTR(functionName);
    // The library comes first because the function is looked up by name and library ID together;
    // the same name may exist in several libraries.
    int32_t libraryID = db.Libraries->DoGetLibraryIDByName(library);
    if (libraryID == -1) {
        messages.List.push_back(
            {"WinAPI Database does not contain the " + library + " library.", MessageError});
        return -1;
    }
    TGVWinAPITable& functions = *db.Functions;
    if (!functions.DoLocateRecord(
            "Name;LibraryID", {TValue::OfStr(function), TValue::OfInt(libraryID)}, true)) {
        messages.List.push_back(
            {"WinAPI Database does not contain the " + function + " function.", MessageError});
        return -1;
    }
    // Reads the row that the lookup above has just made current.
    return functions.GetID();
}

ComRef<TGVStrings> CheckFunctionResult(TGVWinAPIDatabase& db, int32_t functionID, const VARIANT* result)
{
    auto messages = NewStrings();
    auto add = [&](const std::string& text) { messages->List.push_back({text, MessageError}); };
    TGVVariant r;
    if (result)
        r.Assign(*result);
    TGVCustomWinAPITable& functions = *db.Functions;
    int32_t recNo
        = functions.GetIndexFieldNames() == "ID" ? functions.FindInIndex({TValue::OfInt(functionID)}) : -1;
    if (recNo < 1) {
        add("WinAPI Database does not contain the specified function ID - " + std::to_string(functionID));
        return messages;
    }
    const TValue& nameCell = StoredCell(functions, recNo - 1, "Name");
    std::string name = nameCell.kind == TValue::Str ? nameCell.s : std::string();
    auto conditions = static_cast<uint8_t>(CellInt(StoredCell(functions, recNo - 1, "ResultConditions")));
    VARTYPE type = r.Type();
    // Not every automation comparison knows every integer type: a number is 0 by its own value.
    auto isZero = [&] {
        const VARIANT& v = r.Get();
        switch (type) {
        case VT_I1:
            return v.cVal == 0;
        case VT_UI1:
            return v.bVal == 0;
        case VT_I2:
            return v.iVal == 0;
        case VT_UI2:
            return v.uiVal == 0;
        case VT_I4:
        case VT_INT:
            return v.lVal == 0;
        case VT_UI4:
        case VT_UINT:
            return v.ulVal == 0;
        case VT_I8:
        case VT_UI8:
            return v.llVal == 0;
        case VT_R4:
            return v.fltVal == 0;
        case VT_R8:
            return v.dblVal == 0;
        default:
            return EqualsZero(r);
        }
    };
    bool numeric = false;
    switch (type) {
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
        numeric = true;
        break;
    default:
        break;
    }
    bool boolean = type == VT_BOOL;
    for (uint32_t bit : ResultConditions::Order) {
        if (!(conditions & bit))
            continue;
        switch (bit) {
        case ResultConditions::NotNil:
            if (isZero())
                add("The " + name + " function returns nil.");
            break;
        case ResultConditions::WindowHandle:
            if (numeric && !IsWindow(reinterpret_cast<HWND>(uintptr_t(uint32_t(IntOf(r))))))
                add("The " + name + " function returns an invalid window handle.");
            break;
        case ResultConditions::MenuHandle:
            if (numeric && !IsMenu(reinterpret_cast<HMENU>(uintptr_t(uint32_t(IntOf(r))))))
                add("The " + name + " function returns an invalid menu handle.");
            break;
        case ResultConditions::FalseIsError:
            if ((boolean && r.Get().boolVal != VARIANT_TRUE) || (numeric && isZero()))
                add("The " + name + "  function returns an invalid value - False.");
            break;
        case ResultConditions::TrueIsError:
            if ((boolean && r.Get().boolVal != VARIANT_FALSE) || (numeric && !isZero()))
                add("The " + name + "  function returns an invalid value - True.");
            break;
        }
    }
    return messages;
}

// Runs one check and hands out its results; the working lists go with the checker on every path.
void RunCheck(TGVWinAPIDatabase& db, int32_t functionID, uint32_t stackAddress, TCheckMode mode, BSTR* text,
    IGVStrings** messages)
{
    TCallChecker checker(db, functionID, mode);
    {
        // One check reads the call's stack and the same few heap regions many times over.
        TProbeSnapshot pages;
        checker.Run(stackAddress);
    }
    if (text && checker.Walked && mode != TCheckMode::CheckOnly)
        *text = ToBSTR(checker.Text);
    if (messages)
        HandOutRef<IGVStrings>(checker.Messages.get(), messages);
}

// Out parameters start nil, as COM callers expect of a failed call.
template <class... Out> bool ClearOut(Out**... out)
{
    // All pointers are tested before any is written, so a call refused for one missing pointer
    // leaves the others untouched.
    if ((!out || ...))
        return false;
    ((*out = nullptr), ...);
    return true;
}

} // namespace

// The first argument names the function; callers that pass no function id there (-1 or 0) get the
// function at the Functions table's current row, as before.
HRESULT TGVWinAPIDatabase::GetCallText(int32_t FunctionID, uint32_t StackAddress, BSTR* Text)
{
    if (!ClearOut(Text))
        return E_UNEXPECTED;
    return WithDatabase(Link, [&] {
        int32_t functionID = FunctionID >= 1 ? FunctionID : Functions->GetID();
        RunCheck(*this, functionID, StackAddress, TCheckMode::TextOnly, Text, nullptr);
    });
}

HRESULT TGVWinAPIDatabase::CheckCallByName(
    BSTR FunctionName, BSTR LibraryName, uint32_t StackAddress, BSTR* Text, IGVStrings** Messages)
{
    if (!ClearOut(Text, Messages))
        return E_UNEXPECTED;
    return WithDatabase(Link, [&] {
        auto messages = NewStrings();
        int32_t functionID = FindFunction(*this, FunctionName, LibraryName, *messages);
        if (functionID == -1)
            HandOutRef<IGVStrings>(messages.get(), Messages);
        else
            RunCheck(*this, functionID, StackAddress, TCheckMode::CheckAndText, Text, Messages);
    });
}

HRESULT TGVWinAPIDatabase::CheckCall(int32_t FunctionID, uint32_t StackAddress, IGVStrings** Messages)
{
    if (!ClearOut(Messages))
        return E_UNEXPECTED;
    return WithDatabase(
        Link, [&] { RunCheck(*this, FunctionID, StackAddress, TCheckMode::CheckOnly, nullptr, Messages); });
}

HRESULT TGVWinAPIDatabase::CheckCallEx(
    int32_t FunctionID, uint32_t StackAddress, BSTR* Text, IGVStrings** Messages)
{
    if (!ClearOut(Text, Messages))
        return E_UNEXPECTED;
    return WithDatabase(
        Link, [&] { RunCheck(*this, FunctionID, StackAddress, TCheckMode::CheckAndText, Text, Messages); });
}

HRESULT TGVWinAPIDatabase::CheckResultByName(
    BSTR FunctionName, BSTR LibraryName, const VARIANT* Result, IGVStrings** Messages)
{
    if (!ClearOut(Messages))
        return E_UNEXPECTED;
    return WithDatabase(Link, [&] {
        auto messages = NewStrings();
        int32_t functionID = FindFunction(*this, FunctionName, LibraryName, *messages);
        if (functionID != -1)
            messages = CheckFunctionResult(*this, functionID, Result);
        HandOutRef<IGVStrings>(messages.get(), Messages);
    });
}

HRESULT TGVWinAPIDatabase::CheckResult(int32_t FunctionID, const VARIANT* Result, IGVStrings** Messages)
{
    if (!ClearOut(Messages))
        return E_UNEXPECTED;
    return WithDatabase(Link,
        [&] { HandOutRef<IGVStrings>(CheckFunctionResult(*this, FunctionID, Result).get(), Messages); });
}
