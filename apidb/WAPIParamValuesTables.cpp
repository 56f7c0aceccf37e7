#include "apidb/WAPIParamValuesTables.h"

#include "apidb/WAPICombinationTables.h"
#include "apidb/WAPIConstantsTable.h"
#include "apidb/WAPIDatabase.h"
#include "apidb/WAPIParamsTables.h"
#include "apidb/WAPIStringValuesTable.h"
#include "apidb/WAPIValuePlatformLinks.h"
#include "dataset/FloatText.h"

#include <cmath>
#include <cstdio>

const IID IID_IGVWinAPIParamValues = {0x0616CFB3, 0x744D, 0x11D4, {0xAD, 0xDC, 0x00, 0x50, 0x04, 0x11, 0xBA, 0x0D}};

namespace {

// After every post the remembered value is one no stored value can be confused with in practice, so a
// new row's value always counts as changed.
constexpr double ResetParamValue = -0.1;

bool IsTextKind(int32_t type)
{
    return type == int32_t(TypeKind::String) || type == int32_t(TypeKind::UNIString);
}

VARIANT_BOOL Bool16(bool b)
{
    return b ? VARIANT_TRUE : VARIANT_FALSE;
}

// An id kept in a float column: only a whole number in range names a row.
bool WholeID(double value, int32_t& id)
{
    if (!(value >= INT32_MIN && value <= INT32_MAX) || std::trunc(value) != value)
        return false;
    id = int32_t(value);
    return true;
}

// Stored rows of a table whose column holds the id; 0 for a missing table or column.
int CountID(TGVCustomWinAPITable* table, const char* column, int32_t id)
{
    TField* f = table ? table->Table().FindField(column) : nullptr;
    return f ? table->Table().CountValue(*f, TValue::OfInt(id)) : 0;
}

double StoredFloat(const TValue& v)
{
    switch (v.kind) {
    case TValue::Float:
        return v.d;
    case TValue::Int:
    case TValue::Bool:
        return v.i;
    default:
        return 0;
    }
}

// The text of a value: decimal digits for an integer, the float text for a float, the string itself.
std::string ValueText(const TValue& v)
{
    switch (v.kind) {
    case TValue::Int:
        return std::to_string(v.i);
    case TValue::Float:
        return FloatToText(v.d);
    case TValue::Str:
        return v.s;
    case TValue::Bool:
        return v.i ? "True" : "False";
    default:
        return {};
    }
}

struct VariantHolder {
    VARIANT v;
    VariantHolder() { VariantInit(&v); }
    ~VariantHolder() { VariantClear(&v); }
    VariantHolder(const VariantHolder&) = delete;
    VariantHolder& operator=(const VariantHolder&) = delete;
};

} // namespace

void PostColumnValue(TGVCustomWinAPITable& table, TField& field, const TValue& value)
{
    table.Table().Edit();
    field.SetValue(value);
    table.Table().Post();
}

std::string PlatformName(TGVCustomWinAPITable& table, int32_t platformID)
{
    TGVCustomWinAPITable* platforms = table.Database ? table.Database->GetPlatformsTable() : nullptr;
    TValue name;
    if (!platforms || !platforms->DoLookupValue("PlatformID", "PlatformName", TValue::OfInt(platformID), name)
        || name.kind != TValue::Str)
        return {};
    return name.s;
}

// --- TGVTableAccess ----------------------------------------------------------------------------------
TGVTableAccess::TGVTableAccess(TGVCustomWinAPITable& table, Mode mode)
    : table_(table)
    , mode_(mode)
    , filtered_(table.Table().Filtered())
{
    if (mode_ != FilterOnly)
        table_.DoPushState();
    table_.BeginUpdate();
    if (mode_ != StateKeepFilter)
        table_.DoSetFiltered(false);
}

TGVTableAccess::~TGVTableAccess()
{
    try {
        if (mode_ == FilterOnly)
            table_.DoSetFiltered(filtered_);
        else
            table_.DoPopState();
    } catch (...) {
    }
    table_.EndUpdate();
}

// --- construction and handlers -----------------------------------------------------------------------
TGVWinAPIParamValuesTable::TGVWinAPIParamValuesTable(TGVTableOwner* database)
    : TGVCustomWinAPITable(database)
    , paramValueID_(&Table().AddField("ParamValueID", ftAutoInc))
    , paramID_(&Table().AddField("ParamID", ftInteger))
    , paramValueActive_(&Table().AddField("ParamValueActive", ftBoolean))
    , paramValueType_(&Table().AddField("ParamValueType", ftSmallint))
    , paramValue_(&Table().AddField("ParamValue", ftFloat))
    , valueHexadecimal_(&Table().AddField("ValueHexadecimal", ftBoolean))
    , paramValueCondition_(&Table().AddField("ParamValueCondition", ftSmallint))
    , notify_(&Table().AddField("Notify", ftBoolean))
    , platformID_(&Table().AddField("PlatformID", ftInteger))
{
    Table().BeforeCancel = [this](TMemData& ds) { DoBeforeCancel(ds); };
    CacheFieldSizes();
}

TGVWinAPIFunctionParamValuesTable::TGVWinAPIFunctionParamValuesTable(TGVTableOwner* database)
    : TGVWinAPIParamValuesTable(database)
{
    TableName = "FunctionParamValues";
    FileName = "FunctionParamValues.dat";
}

TGVWinAPIStructureParamValuesTable::TGVWinAPIStructureParamValuesTable(TGVTableOwner* database)
    : TGVWinAPIParamValuesTable(database)
{
    TableName = "StructureParamValues";
    FileName = "StructureParamValues.dat";
}

void* TGVWinAPIParamValuesTable::GetInterface(REFIID iid)
{
    if (iid == IID_IGVWinAPIParamValues)
        return static_cast<IGVWinAPIParamValues*>(this);
    return TGVCustomWinAPITable::GetInterface(iid);
}

void TGVWinAPIParamValuesTable::DoAfterEdit(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoAfterEdit(dataSet);
    OldParamID = ParamIDField().AsInteger();
    OldParamValueID = ParamValueIDField().AsInteger();
    OldParamValueType = ParamValueTypeField().AsInteger();
    OldParamValue = ParamValueField().AsFloat();
}

void TGVWinAPIParamValuesTable::DoBeforePost(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoBeforePost(dataSet);
    // Any other stored row with the id makes it a duplicate: the rules and links name values by it.
    const int32_t valueID = ParamValueIDField().AsInteger();
    if (valueID != OldParamValueID && dataSet.CountValue(ParamValueIDField(), TValue::OfInt(valueID)) > 0)
        throw EDatabaseError("Invalid param value id.");

    const bool checks = Database && Database->GetCheckReferences();
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    if (checks && CountID(ParamsTable, "ParamID", ParamIDField().AsInteger()) == 0)
        throw EDatabaseError("Invalid param id.");

    const int32_t type = ParamValueTypeField().AsInteger();
    const double value = ParamValueField().AsFloat();
    if (checks && value != OldParamValue) {
        int32_t id = 0;
        const bool whole = WholeID(value, id);
        if (IsTextKind(type) && (!whole || CountID(db ? db->StringValues : nullptr, "ValueStringID", id) == 0))
            throw EDatabaseError("Invalid string id.");
        if (type == int32_t(TypeKind::Constant) && (!whole || CountID(db ? db->Constants : nullptr, "ID", id) == 0))
            throw EDatabaseError("Invalid constant id.");
    }

    // The value stopped being a text: its text goes with it.
    int32_t oldTextID = 0;
    if (type != OldParamValueType && IsTextKind(OldParamValueType) && !IsTextKind(type) && db && db->StringValues
        && WholeID(OldParamValue, oldTextID)) {
        TGVCustomWinAPITable& strings = *db->StringValues;
        TGVTableAccess access(strings, TGVTableAccess::FilterOnly);
        if (strings.DoLocateRecord("ValueStringID", {TValue::OfInt(oldTextID)}, false))
            strings.Table().Delete();
    }
    postingParamID_ = ParamIDField().AsInteger();
}

void TGVWinAPIParamValuesTable::DoAfterPost(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoAfterPost(dataSet);
    const int32_t oldParamID = OldParamID;
    OldParamID = 0;
    OldParamValueID = 0;
    OldParamValueType = 0;
    OldParamValue = ResetParamValue;
    if (!ParamsTable)
        return;
    TGVTableAccess access(*ParamsTable, TGVTableAccess::State);
    if (postingParamID_ != oldParamID && !ParamHasValueRows(oldParamID))
        MarkParamValues(oldParamID, -1);
    MarkParamValues(postingParamID_, 1);
}

void TGVWinAPIParamValuesTable::DoBeforeDelete(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoBeforeDelete(dataSet);
    OldParamValueID = ParamValueIDField().AsInteger();
    OldParamID = ParamIDField().AsInteger();
}

void TGVWinAPIParamValuesTable::DoAfterDelete(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoAfterDelete(dataSet);
    // The value's platform links stay: a value that comes back under its id keeps its platforms.
    if (CombinationTable) {
        TGVWinAPIParamValuesCombinationTable& rules = *CombinationTable;
        TGVTableAccess access(rules, TGVTableAccess::State);
        TMemData& t = rules.Table();
        for (t.First(); !t.Eof();) {
            if (rules.FirstIDField().AsInteger() == OldParamValueID
                || rules.SecondIDField().AsInteger() == OldParamValueID)
                t.Delete();
            else
                t.Next();
        }
    }
    if (ParamsTable) {
        TGVTableAccess access(*ParamsTable, TGVTableAccess::State);
        if (!ParamHasValueRows(OldParamID))
            MarkParamValues(OldParamID, -1);
    }
}

// A cancelled edit that made the value a text drops the text row its store appended.
void TGVWinAPIParamValuesTable::DoBeforeCancel(TMemData&)
{
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    int32_t textID = 0;
    if (IsTextKind(OldParamValueType) || !IsTextKind(ParamValueTypeField().AsInteger()) || !db
        || !db->StringValues || !WholeID(ParamValueField().AsFloat(), textID))
        return;
    TGVCustomWinAPITable& strings = *db->StringValues;
    TGVTableAccess access(strings, TGVTableAccess::StateKeepFilter);
    if (strings.DoLocateRecord("ValueStringID", {TValue::OfInt(textID)}, false))
        strings.Table().Delete();
}

void TGVWinAPIParamValuesTable::DoAfterCancel(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoAfterCancel(dataSet);
    OldParamID = 0;
    OldParamValueID = 0;
    OldParamValueType = 0;
    OldParamValue = ResetParamValue;
}

bool TGVWinAPIParamValuesTable::ParamHasValueRows(int32_t paramID)
{
    return Table().CountValue(ParamIDField(), TValue::OfInt(paramID)) > 0;
}

// Through the parameters table's own edit and post, so that its rules and handlers run.
void TGVWinAPIParamValuesTable::MarkParamValues(int32_t paramID, int32_t hasValues)
{
    if (!ParamsTable->DoLocateRecord("ParamID", {TValue::OfInt(paramID)}, false))
        return;
    PostColumnValue(*ParamsTable, ParamsTable->Table().FieldByName("HasValues"), TValue::OfInt(hasValues));
}

// --- values ------------------------------------------------------------------------------------------
void TGVWinAPIParamValuesTable::DoSetValue(const VARIANT& Value, uint8_t ValueType)
{
    Table().Edit();
    StoreValue(Value, ValueType);
    Table().Post();
}

void TGVWinAPIParamValuesTable::StoreValue(const VARIANT& value, uint8_t valueType)
{
    const int32_t previousType = ParamValueTypeField().AsInteger();
    ParamValueTypeField().SetValue(TValue::OfInt(valueType));
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    const TValue v = FromVariant(value);
    if (IsTextKind(valueType)) {
        if (!db || !db->StringValues)
            throw EDatabaseError("Invalid string id.");
        TGVCustomWinAPITable& strings = *db->StringValues;
        TGVTableAccess access(strings, TGVTableAccess::FilterOnly);
        int32_t textID = 0;
        const bool own = IsTextKind(previousType) && WholeID(ParamValueField().AsFloat(), textID)
            && strings.DoLocateRecord("ValueStringID", {TValue::OfInt(textID)}, false);
        if (!own)
            strings.Table().Append();
        PostColumnValue(strings, strings.Table().FieldByName("ValueString"), TValue::OfStr(ValueText(v)));
        ParamValueField().SetValue(TValue::OfFloat(strings.Table().FieldByName("ValueStringID").AsInteger()));
        return;
    }
    switch (TypeKind(valueType)) {
    case TypeKind::Boolean: {
        VariantHolder b;
        if (FAILED(VariantChangeType(&b.v, const_cast<VARIANT*>(&value), 0, VT_BOOL)))
            throw Exception("Invalid variant type");
        ParamValueField().SetValue(TValue::OfFloat(b.v.boolVal != VARIANT_FALSE ? 1 : 0));
        return;
    }
    case TypeKind::Constant: {
        TValue id;
        if (!db || !db->Constants || !db->Constants->DoLookupValue("Name", "ID", TValue::OfStr(ValueText(v)), id))
            throw Exception("Invalid contant name.");
        ParamValueField().SetValue(TValue::OfFloat(StoredFloat(id)));
        return;
    }
    default: {
        VariantHolder d;
        if (FAILED(VariantChangeType(&d.v, const_cast<VARIANT*>(&value), 0, VT_R8)))
            throw Exception("Invalid variant type");
        ParamValueField().SetValue(TValue::OfFloat(d.v.dblVal));
        return;
    }
    }
}

// --- combination rules -------------------------------------------------------------------------------
int32_t TGVWinAPIParamValuesTable::GetCombination(int32_t FirstID, int32_t SecondID, int32_t PlatformID)
{
    if (!CombinationTable)
        return 0;
    if (SecondID < FirstID)
        std::swap(FirstID, SecondID);
    TGVWinAPIParamValuesCombinationTable& rules = *CombinationTable;
    TGVTableAccess access(rules, TGVTableAccess::State);
    for (int32_t platform : {AllPlatforms, PlatformID}) {
        if (rules.DoLocateRecord("FirstID;SecondID;PlatformID",
                {TValue::OfInt(FirstID), TValue::OfInt(SecondID), TValue::OfInt(platform)}, true))
            return rules.CombinationField().AsInteger() == int32_t(Combination::Compatible) ? 1 : -1;
    }
    return 0;
}

void TGVWinAPIParamValuesTable::DoSetCombination(
    int32_t FirstID, int32_t SecondID, int32_t Combination, int32_t PlatformID, uint8_t ValuesRelation)
{
    if (!CombinationTable)
        throw EDatabaseError("No combination table.");
    if (SecondID < FirstID) {
        std::swap(FirstID, SecondID);
        if (Combination != 0 && ValuesRelation != 0)
            ValuesRelation = ValuesRelation == 1 ? 2 : 1;
    }
    TGVWinAPIParamValuesCombinationTable& rules = *CombinationTable;
    const std::vector<TValue> key = {TValue::OfInt(FirstID), TValue::OfInt(SecondID), TValue::OfInt(PlatformID),
        TValue::OfInt(ValuesRelation)};
    const char* const keyFields = "FirstID;SecondID;PlatformID;ValuesRelation";
    if (Combination == 0) {
        // The previous setting comes back however the deletions end.
        const bool checks = Database && Database->GetCheckReferences();
        if (Database)
            Database->SetCheckReferences(false);
        try {
            while (rules.DoLocateRecord(keyFields, key, true))
                rules.Table().Delete();
        } catch (...) {
            if (Database)
                Database->SetCheckReferences(checks);
            throw;
        }
        if (Database)
            Database->SetCheckReferences(checks);
        return;
    }
    if (rules.DoLocateRecord(keyFields, key, true)) {
        rules.Table().Edit();
    } else {
        rules.Table().Append();
        rules.FirstIDField().SetValue(key[0]);
        rules.SecondIDField().SetValue(key[1]);
        rules.PlatformIDField().SetValue(key[2]);
        rules.ValuesRelationField().SetValue(key[3]);
    }
    rules.SetCombinationValue(Combination == 1);
}

TGVCombinationLists TGVWinAPIParamValuesTable::GetCombinationLists(int32_t ParamValueID)
{
    auto newList = [] {
        auto* list = new TGVIntegers;
        list->AddRef();
        return ComRef<TGVIntegers>(list);
    };
    ComRef<TGVIntegers> together = newList(), incompatible = newList();
    ComRef<TGVIntegers> togetherPlatforms = newList(), incompatiblePlatforms = newList();
    if (CombinationTable) {
        const TGVWinAPIParamValuesCombinationTable& rules = *CombinationTable;
        const TMemData& t = rules.Table();
        for (int pos = 0; pos < t.StoredCount(); ++pos) {
            const int32_t first = t.StoredValue(pos, rules.FirstIDField()).i;
            const int32_t second = t.StoredValue(pos, rules.SecondIDField()).i;
            const bool isFirst = first == ParamValueID;
            if (!isFirst && second != ParamValueID)
                continue;
            const bool isTogether = t.StoredValue(pos, rules.CombinationField()).i == int32_t(Combination::Compatible);
            const int32_t relation = t.StoredValue(pos, rules.ValuesRelationField()).i;
            // A directed together rule binds only the value that requires the other.
            const int32_t passedOver = isFirst ? int32_t(ValuesRelation::SecondRequiresFirst)
                                               : int32_t(ValuesRelation::FirstRequiresSecond);
            if (isTogether && relation == passedOver)
                continue;
            const int32_t platform = int8_t(t.StoredValue(pos, rules.PlatformIDField()).i);
            const int32_t partner = isFirst ? second : first;
            (isTogether ? together : incompatible)->List.push_back(partner);
            (isTogether ? togetherPlatforms : incompatiblePlatforms)->List.push_back(platform);
        }
    }
    auto hand = [](ComRef<TGVIntegers>& list) { return ComRef<IGVIntegers>(list.detach()); };
    return {hand(together), hand(incompatible), hand(togetherPlatforms), hand(incompatiblePlatforms)};
}

// --- value resolution and text -----------------------------------------------------------------------
void TGVWinAPIParamValuesTable::GetRecordValue(int32_t RecordIndex, VARIANT& Value)
{
    VariantClear(&Value);
    (void)RecordIndex;
}

std::string TGVWinAPIParamValuesTable::GetRecordValueText(int32_t RecordIndex, const VARIANT& Value)
{
    (void)RecordIndex;
    (void)Value;
    return {};
}

std::string TGVWinAPIParamValuesTable::CurrentValueText()
{
    const int32_t pos = Table().CurrentStoredPos();
    if (pos < 0)
        return {};
    VariantHolder value;
    GetRecordValue(pos, value.v);
    return GetRecordValueText(pos, value.v);
}

// --- IGVWinAPIParamValues ----------------------------------------------------------------------------
namespace {

template <class Iface, class Table> void HandOutTable(Table* table, Iface** out)
{
    Iface* intf = table;
    if (intf)
        intf->AddRef();
    WAPIOut(out) = intf;
}

} // namespace

HRESULT TGVWinAPIParamValuesTable::Get_ParamValueID(int32_t* Value)
{
    return SafeCall([&] { WAPIOut(Value) = ParamValueIDField().AsInteger(); });
}

HRESULT TGVWinAPIParamValuesTable::Set_ParamValueID(int32_t Value)
{
    return SafeCall([&] { PostColumnValue(*this, ParamValueIDField(), TValue::OfInt(Value)); });
}

HRESULT TGVWinAPIParamValuesTable::Get_ParamID(int32_t* Value)
{
    return SafeCall([&] { WAPIOut(Value) = ParamIDField().AsInteger(); });
}

HRESULT TGVWinAPIParamValuesTable::Set_ParamID(int32_t Value)
{
    return SafeCall([&] { PostColumnValue(*this, ParamIDField(), TValue::OfInt(Value)); });
}

HRESULT TGVWinAPIParamValuesTable::Get_ParamsTable(IGVWinAPIParametersTable** Value)
{
    return SafeCall([&] { HandOutTable<IGVWinAPIParametersTable>(ParamsTable, Value); });
}

HRESULT TGVWinAPIParamValuesTable::Get_PlatformLinksTable(IGVWinAPIParamValuePlatformLinks** Value)
{
    return SafeCall([&] { HandOutTable<IGVWinAPIParamValuePlatformLinks>(PlatformLinksTable, Value); });
}

HRESULT TGVWinAPIParamValuesTable::Get_CombinationTable(IGVWinAPIParamValuesCombination** Value)
{
    return SafeCall([&] { HandOutTable<IGVWinAPIParamValuesCombination>(CombinationTable, Value); });
}

HRESULT TGVWinAPIParamValuesTable::Get_ParamValue(VARIANT* Value)
{
    return SafeCall([&] {
        VARIANT& out = WAPIOut(Value);
        VariantInit(&out);
        const int32_t pos = Table().CurrentStoredPos();
        if (pos >= 0)
            GetRecordValue(pos, out);
    });
}

HRESULT TGVWinAPIParamValuesTable::Get_ParamValueType(BYTE* Value)
{
    return SafeCall([&] { WAPIOut(Value) = BYTE(ParamValueTypeField().AsInteger()); });
}

HRESULT TGVWinAPIParamValuesTable::Get_ParamValueText(BSTR* Value)
{
    return SafeCall([&] {
        BSTR& out = WAPIOut(Value);
        out = nullptr;
        out = ToBSTR(CurrentValueText());
    });
}

HRESULT TGVWinAPIParamValuesTable::Get_ValueConditionText(BSTR* Value)
{
    return SafeCall([&] {
        BSTR& out = WAPIOut(Value);
        out = nullptr;
        const std::wstring relation = ValueConditionText(ParamValueConditionField().AsInteger() & 0xFF);
        std::string text(relation.begin(), relation.end()); // the relations are plain ASCII
        out = ToBSTR(text + " " + CurrentValueText());
    });
}

HRESULT TGVWinAPIParamValuesTable::Get_ParamValueActive(VARIANT_BOOL* Value)
{
    return SafeCall([&] { WAPIOut(Value) = Bool16(ParamValueActiveField().AsBoolean()); });
}

HRESULT TGVWinAPIParamValuesTable::Set_ParamValueActive(VARIANT_BOOL Value)
{
    return SafeCall([&] { PostColumnValue(*this, ParamValueActiveField(), TValue::OfBool(Value != 0)); });
}

HRESULT TGVWinAPIParamValuesTable::Get_ValueHexadecimal(VARIANT_BOOL* Value)
{
    return SafeCall([&] { WAPIOut(Value) = Bool16(ValueHexadecimalField().AsBoolean()); });
}

HRESULT TGVWinAPIParamValuesTable::Set_ValueHexadecimal(VARIANT_BOOL Value)
{
    return SafeCall([&] { PostColumnValue(*this, ValueHexadecimalField(), TValue::OfBool(Value != 0)); });
}

HRESULT TGVWinAPIParamValuesTable::Get_Notify(VARIANT_BOOL* Value)
{
    return SafeCall([&] { WAPIOut(Value) = Bool16(NotifyField().AsBoolean()); });
}

HRESULT TGVWinAPIParamValuesTable::Set_Notify(VARIANT_BOOL Value)
{
    return SafeCall([&] { PostColumnValue(*this, NotifyField(), TValue::OfBool(Value != 0)); });
}

HRESULT TGVWinAPIParamValuesTable::Get_PlatformID(int32_t* Value)
{
    return SafeCall([&] { WAPIOut(Value) = PlatformIDField().AsInteger(); });
}

HRESULT TGVWinAPIParamValuesTable::Set_PlatformID(int32_t Value)
{
    return SafeCall([&] { PostColumnValue(*this, PlatformIDField(), TValue::OfInt(Value)); });
}

HRESULT TGVWinAPIParamValuesTable::Get_PlatformName(BSTR* Value)
{
    return SafeCall([&] {
        BSTR& out = WAPIOut(Value);
        out = nullptr;
        out = ToBSTR(PlatformName(*this, PlatformIDField().AsInteger()));
    });
}

HRESULT TGVWinAPIParamValuesTable::Get_ParamValueCondition(BYTE* Value)
{
    return SafeCall([&] { WAPIOut(Value) = BYTE(ParamValueConditionField().AsInteger()); });
}

HRESULT TGVWinAPIParamValuesTable::Set_ParamValueCondition(BYTE Value)
{
    return SafeCall([&] { PostColumnValue(*this, ParamValueConditionField(), TValue::OfInt(Value)); });
}

HRESULT TGVWinAPIParamValuesTable::GetCombination(
    int32_t FirstID, int32_t SecondID, int32_t PlatformID, int32_t* Result)
{
    return SafeCall([&] {
        int32_t& out = WAPIOut(Result);
        out = 0;
        out = GetCombination(FirstID, SecondID, PlatformID);
    });
}

HRESULT TGVWinAPIParamValuesTable::SetCombination(
    int32_t FirstID, int32_t SecondID, int32_t Combination, int32_t PlatformID, BYTE ValuesRelation)
{
    return SafeCall([&] { DoSetCombination(FirstID, SecondID, Combination, PlatformID, ValuesRelation); });
}

HRESULT TGVWinAPIParamValuesTable::GetCombinationLists(int32_t ParamValueID, IGVIntegers** Together,
    IGVIntegers** Incompatible, IGVIntegers** TogetherPlatforms, IGVIntegers** IncompatiblePlatforms)
{
    return SafeCall([&] {
        IGVIntegers** outs[] = {Together, Incompatible, TogetherPlatforms, IncompatiblePlatforms};
        for (IGVIntegers** out : outs)
            WAPIOut(out) = nullptr;
        TGVCombinationLists lists = GetCombinationLists(ParamValueID);
        *Together = lists.Together.detach();
        *Incompatible = lists.Incompatible.detach();
        *TogetherPlatforms = lists.TogetherPlatforms.detach();
        *IncompatiblePlatforms = lists.IncompatiblePlatforms.detach();
    });
}

HRESULT TGVWinAPIParamValuesTable::SetValue(VARIANT Value, BYTE ValueType)
{
    return SafeCall([&] { DoSetValue(Value, ValueType); });
}
