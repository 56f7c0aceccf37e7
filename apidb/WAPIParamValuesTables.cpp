#include "apidb/WAPIParamValuesTables.h"
#include "apidb/WAPIVariant.h"

#include "apidb/WAPICheckSupport.h"
#include "apidb/WAPICombinationTables.h"
#include "apidb/WAPIConstantsTable.h"
#include "apidb/WAPIDatabase.h"
#include "apidb/WAPIParamsTables.h"
#include "apidb/WAPIRowEdits.h"
#include "apidb/WAPIStringValuesTable.h"
#include "apidb/WAPIValuePlatformLinks.h"
#include "dataset/FloatText.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

const IID IID_IGVWinAPIParamValues
    = {0x0616CFB3, 0x744D, 0x11D4, {0xAD, 0xDC, 0x00, 0x50, 0x04, 0x11, 0xBA, 0x0D}};

namespace {

// After every post the remembered value is one no stored value can be confused with in practice, so a
// new row's value always counts as changed.
constexpr double ResetParamValue = -0.1;

// Both kinds keep an id of StringValues in ParamValue, so a change from one to the other leaves
// the text in use.
bool IsTextKind(int32_t type)
{
    return type == int32_t(TypeKind::String) || type == int32_t(TypeKind::UNIString);
}

// A cell that holds no number, such as a null or a text, counts as 0.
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

} // namespace

bool PlatformExists(TGVTableOwner* database, int32_t platformID)
{
    return TGVCustomWinAPITable::HoldsValue(
        database ? database->GetPlatformsTable() : nullptr, "PlatformID", TValue::OfInt(platformID));
}

// Empty for a missing table, an unknown id and a name that is no string alike; callers cannot tell
// these apart.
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
    // FilterOnly remembers just the filtered flag, read above before it is switched off, so a
    // cursor moved meanwhile stays where it is. The other mode saves the state as a whole.
    if (mode_ != FilterOnly)
        table_.DoPushState();
    table_.BeginUpdate();
    try {
        table_.DoSetFiltered(false);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the state and the
        // update count are put back here.
        Restore();
        throw;
    }
}

TGVTableAccess::~TGVTableAccess()
{
    Restore();
}

void TGVTableAccess::Restore() noexcept
{
    // Runs from the destructor, where an escaping exception would end the program. EndUpdate
    // stands outside the try so that it balances BeginUpdate even when the restore fails.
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
    // The value objects read the columns above by number, ParamValueID as 1 up to Notify as 8, so
    // a new field belongs after the existing ones.
    Table().BeforeCancel = [this](TMemData& ds) { DoBeforeCancel(ds); };
    CacheFieldSizes();
}

// The function and structure tables share all columns and rules and differ in name and file only.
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
    // DoBeforePost compares against these to find what the edit changed. A new row is compared
    // with the reset values of ForgetEdit instead.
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
    // The comparison with the old id comes first because an edited row would otherwise find
    // itself: keeping id 7 passes, changing 5 to an existing 7 raises. This test runs even when
    // reference checks are off.
    if (valueID != OldParamValueID && HasParamValue(valueID))
        throw EDatabaseError("Invalid param value id.");

    const bool checks = Database && Database->GetCheckReferences();
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    if (checks && !HoldsValue(ParamsTable, "ParamID", TValue::OfInt(ParamIDField().AsInteger())))
        throw EDatabaseError("Invalid param id.");

    const int32_t type = ParamValueTypeField().AsInteger();
    const double value = ParamValueField().AsFloat();
    // An unchanged number is not looked up again, so the other columns can still be edited after
    // the text or constant it names has gone.
    if (checks && value != OldParamValue) {
        int32_t id = 0;
        // A number that FloatToID cannot turn into an id is refused as a constant without a
        // lookup.
        const bool whole = FloatToID(value, id);
        if (IsTextKind(type) && !(db && db->StringValues && db->StringValues->HasValueString(value)))
            throw EDatabaseError("Invalid string id.");
        if (type == int32_t(TypeKind::Constant)
            && (!whole || !HoldsValue(db ? db->Constants : nullptr, "ID", TValue::OfInt(id))))
            throw EDatabaseError("Invalid constant id.");
    }

    // The value stopped being a text: its text goes with it.
    if (type != OldParamValueType && IsTextKind(OldParamValueType) && !IsTextKind(type) && db
        && db->StringValues) {
        TGVTableAccess access(*db->StringValues, TGVTableAccess::FilterOnly);
        db->StringValues->DeleteText(OldParamValue);
    }
    // Noted before the post, so that DoAfterPost does not depend on which row the cursor stands on
    // by then.
    postingParamID_ = ParamIDField().AsInteger();
    // Stays empty unless the row is posted as a text, which lets DoAfterPost drop every text the
    // edit appended.
    postingText_.reset();
    int32_t textID = 0;
    if (IsTextKind(type) && FloatToID(value, textID))
        postingText_ = textID;
}

void TGVWinAPIParamValuesTable::DoAfterPost(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoAfterPost(dataSet);
    // Copied because ForgetEdit, which has to run before the parameter marks are set, resets the
    // member to 0.
    const int32_t oldParamID = OldParamID;
    std::vector<int32_t> unused;
    // One edit may store several texts in turn, but the row can name one. With 31 and 34 appended
    // and 34 posted, 31 is dropped; posted as a number, both are. The list is built before
    // ForgetEdit clears its source.
    for (int32_t id : appendedTexts_)
        if (!postingText_ || id != *postingText_)
            unused.push_back(id);
    ForgetEdit();
    DropTexts(unused);
    if (!ParamsTable)
        return;
    // Marking moves the cursor of the parameters table and posts there, so its state is saved
    // around both calls.
    TGVTableAccess access(*ParamsTable, TGVTableAccess::State);
    // A value moved to another parameter may have been the last of the old one, which is then
    // marked -1. While other rows remain, the old mark stays at 1.
    if (postingParamID_ != oldParamID && !ParamHasValueRows(oldParamID))
        MarkParamValues(oldParamID, -1);
    MarkParamValues(postingParamID_, 1);
}

void TGVWinAPIParamValuesTable::DoBeforeDelete(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoBeforeDelete(dataSet);
    // Once the row is deleted its fields can no longer be read, and DoAfterDelete needs both ids.
    OldParamValueID = ParamValueIDField().AsInteger();
    OldParamID = ParamIDField().AsInteger();
}

void TGVWinAPIParamValuesTable::DoAfterDelete(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoAfterDelete(dataSet);
    if (Emptying)
        return; // the value leaves memory only: its rules and its parameter's mark stay, as in their files
    // Its rules go; its platform links stay. Searched by column, not walked: emptying a large values
    // table passes here once per row.
    if (CombinationTable) {
        TGVWinAPIParamValuesCombinationTable& rules = *CombinationTable;
        TGVTableAccess access(rules, TGVTableAccess::State);
        for (const char* column : {"FirstID", "SecondID"})
            while (rules.Table().Locate(column, {TValue::OfInt(OldParamValueID)}))
                rules.Table().Delete();
    }
    if (ParamsTable) {
        TGVTableAccess access(*ParamsTable, TGVTableAccess::State);
        if (!ParamHasValueRows(OldParamID))
            MarkParamValues(OldParamID, -1);
    }
}

// A cancelled edit drops the texts its stores appended. Only those: a text ID typed into the row by
// hand may name the text of another value or constant.
void TGVWinAPIParamValuesTable::DoBeforeCancel(TMemData&)
{
    // Must come before the cancel completes: DoAfterCancel calls ForgetEdit, which empties this
    // list.
    DropTexts(appendedTexts_);
}

void TGVWinAPIParamValuesTable::DoAfterCancel(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoAfterCancel(dataSet);
    ForgetEdit();
}

// Common end of post and cancel. The old value becomes -0.1 rather than 0, so a new row whose
// value is 0 still differs from it and has its reference checked.
void TGVWinAPIParamValuesTable::ForgetEdit()
{
    OldParamID = 0;
    OldParamValueID = 0;
    OldParamValueType = 0;
    OldParamValue = ResetParamValue;
    appendedTexts_.clear();
}

void TGVWinAPIParamValuesTable::DropTexts(const std::vector<int32_t>& ids)
{
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    // With nothing to drop, the texts table's filter and cursor are left untouched.
    if (ids.empty() || !db || !db->StringValues)
        return;
    TGVTableAccess access(*db->StringValues, TGVTableAccess::State);
    for (int32_t id : ids)
        db->StringValues->DeleteText(id);
}

bool TGVWinAPIParamValuesTable::HasParamValue(int32_t ParamValueID)
{
    return Table().CountValue(ParamValueIDField(), TValue::OfInt(ParamValueID)) > 0;
}

bool TGVWinAPIParamValuesTable::ParamHasValueRows(int32_t paramID)
{
    return Table().CountValue(ParamIDField(), TValue::OfInt(paramID)) > 0;
}

// Through the parameters table's own edit and post, so that its rules and handlers run.
void TGVWinAPIParamValuesTable::MarkParamValues(int32_t paramID, int32_t hasValues)
{
    // An unknown parameter is passed over without an error, for instance id 0 left from a new row.
    // The search moves the cursor, so callers hold a TGVTableAccess on the table and have tested
    // it for null.
    if (!ParamsTable->DoLocateRecord("ParamID", {TValue::OfInt(paramID)}, false))
        return;
    PostValue(ParamsTable->Table().FieldByName("HasValues"), TValue::OfInt(hasValues));
}

// --- values ------------------------------------------------------------------------------------------
void TGVWinAPIParamValuesTable::DoSetValue(const VARIANT& Value, uint8_t ValueType)
{
    // Edit sets off DoAfterEdit and Post the checks, so the value passes the same rules as one
    // typed into the row.
    Table().Edit();
    StoreValue(Value, ValueType);
    Table().Post();
}

// Turns the variant into the float the row keeps. It neither opens nor posts the edit: the row
// must already be in edit or insert state.
void TGVWinAPIParamValuesTable::StoreValue(const VARIANT& value, uint8_t valueType)
{
    // Read before the type is overwritten: only under a text kind is the present ParamValue a text
    // id. A former integer 7 must not be taken for text 7.
    const int32_t previousType = ParamValueTypeField().AsInteger();
    ParamValueTypeField().SetValue(TValue::OfInt(valueType));
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    const TValue v = FromVariant(value);
    if (IsTextKind(valueType)) {
        if (!db || !db->StringValues)
            throw EDatabaseError("Invalid string id.");
        TGVWinAPIStringValuesTable& strings = *db->StringValues;
        TGVTableAccess access(strings, TGVTableAccess::FilterOnly);
        bool appended = false;
        const int32_t id = strings.StoreText(
            IsTextKind(previousType), ParamValueField().AsFloat(), ValueText(v), &appended);
        // Only texts newly made by this edit are noted, since these are the ones a cancel or a
        // later store may delete.
        if (appended)
            appendedTexts_.push_back(id);
        ParamValueField().SetValue(TValue::OfFloat(id));
        return;
    }
    switch (TypeKind(valueType)) {
    case TypeKind::Boolean: {
        TGVVariant b;
        if (FAILED(VariantChangeType(&b.Get(), const_cast<VARIANT*>(&value), 0, VT_BOOL)))
            throw Exception("Invalid variant type");
        // Stored as 1 for every true value, although a variant's own true is -1.
        ParamValueField().SetValue(TValue::OfFloat(b.Get().boolVal != VARIANT_FALSE ? 1 : 0));
        return;
    }
    case TypeKind::Constant: {
        // The caller passes the constant's name and the row keeps its ID, so renaming a constant
        // does not break the value. GetRecordValueText goes the opposite way.
        TValue id;
        if (!db || !db->Constants
            || !db->Constants->DoLookupValue("Name", "ID", TValue::OfStr(ValueText(v)), id))
            throw Exception("Invalid contant name.");
        ParamValueField().SetValue(TValue::OfFloat(StoredFloat(id)));
        return;
    }
    default: {
        TGVVariant d;
        // Other kinds take whatever converts to a double: the text "12" is stored as 12, a text
        // that is no number raises.
        if (FAILED(VariantChangeType(&d.Get(), const_cast<VARIANT*>(&value), 0, VT_R8)))
            throw Exception("Invalid variant type");
        ParamValueField().SetValue(TValue::OfFloat(d.Get().dblVal));
        return;
    }
    }
}

// --- combination rules -------------------------------------------------------------------------------
int32_t TGVWinAPIParamValuesTable::GetCombination(int32_t FirstID, int32_t SecondID, int32_t PlatformID)
{
    // Answers 1 for a compatible pair, -1 for an incompatible one and 0 when there is no rule or
    // no rules table.
    if (!CombinationTable)
        return 0;
    // Rules are stored with the smaller id first, as DoSetCombination writes them, so 9 and 4 are
    // looked up as 4 and 9.
    if (SecondID < FirstID)
        std::swap(FirstID, SecondID);
    TGVWinAPIParamValuesCombinationTable& rules = *CombinationTable;
    TGVTableAccess access(rules, TGVTableAccess::State);
    // A rule for all platforms is tried first and wins over one for the platform asked.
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
    const std::vector<TValue> key = {TValue::OfInt(FirstID), TValue::OfInt(SecondID),
        TValue::OfInt(PlatformID), TValue::OfInt(ValuesRelation)};
    const char* const keyFields = "FirstID;SecondID;PlatformID;ValuesRelation";
    // The rule is sought among all stored rules, whatever the table's filter, and the caller's switches
    // come back as they were; a refused rule is cancelled, not left pending for the next call.
    const bool checks = Database && Database->GetCheckReferences();
    WithFilterOff(rules, [&] {
        if (Combination == 0) {
            RunThenCleanUp(
                [&] {
                    if (Database)
                        Database->SetCheckReferences(false);
                    while (rules.DoLocateRecord(keyFields, key, true))
                        rules.Table().Delete();
                },
                [&] {
                    if (Database)
                        Database->SetCheckReferences(checks);
                });
            return;
        }
        EditOrCancel(rules.Table(), [&] {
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
        });
    });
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
            const bool isTogether
                = t.StoredValue(pos, rules.CombinationField()).i == int32_t(Combination::Compatible);
            const int32_t relation = t.StoredValue(pos, rules.ValuesRelationField()).i;
            // A directed together rule binds only the value that requires the other.
            const int32_t passedOver = isFirst ? int32_t(ValuesRelation::SecondRequiresFirst)
                                               : int32_t(ValuesRelation::FirstRequiresSecond);
            if (isTogether && relation == passedOver)
                continue;
            const int32_t platform = t.StoredValue(pos, rules.PlatformIDField()).i; // the whole ID
            const int32_t partner = isFirst ? second : first;
            (isTogether ? together : incompatible)->List.push_back(partner);
            (isTogether ? togetherPlatforms : incompatiblePlatforms)->List.push_back(platform);
        }
    }
    auto hand = [](ComRef<TGVIntegers>& list) { return ComRef<IGVIntegers>(list.detach()); };
    return {hand(together), hand(incompatible), hand(togetherPlatforms), hand(incompatiblePlatforms)};
}

// --- value resolution and text -----------------------------------------------------------------------
namespace {

// The low 32 bits of a whole number, signed: what a pointer value holds.
int32_t Low32(double value)
{
    // NaN and the infinities have no low bits, and converting them to an integer would be
    // undefined.
    if (!std::isfinite(value))
        return 0;
    // fmod keeps the sign of the value, so a negative remainder is lifted into the unsigned range
    // before the cast. -1 becomes 4294967295 and comes out as -1 again; 4294967297 comes out as 1.
    double m = std::fmod(value, 4294967296.0);
    if (m < 0)
        m += 4294967296.0;
    return int32_t(uint32_t(m));
}

bool IsTrue(const TValue& v)
{
    switch (v.kind) {
    case TValue::Int:
    case TValue::Bool:
        return v.i != 0;
    case TValue::Float:
        return v.d != 0;
    case TValue::Str:
        // Just these four spellings are true; "TRUE" or "2" counts as false.
        return v.s == "True" || v.s == "true" || v.s == "-1" || v.s == "1";
    default:
        return false;
    }
}

// "$" and upper-case hexadecimal digits, without leading zeros, of the value rounded to a 64-bit
// integer; empty for a value that is no number.
std::string HexText(const TValue& v)
{
    double d = 0;
    if (v.kind == TValue::Int || v.kind == TValue::Bool)
        d = v.i;
    else if (v.kind == TValue::Float)
        d = v.d;
    else
        return {};
    const double r = std::nearbyint(d);
    // Written as a negated range so that NaN, which fails every comparison, is refused too. The
    // upper bound is exclusive because 2 to the power of 63 no longer fits a signed 64-bit
    // integer.
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
        return {};
    char text[24];
    // Negative numbers show as two's complement: 255 gives $FF, -1 gives $FFFFFFFFFFFFFFFF. That
    // longest text needs 18 of the 24 bytes.
    std::snprintf(text, sizeof text, "$%llX", static_cast<unsigned long long>(static_cast<long long>(r)));
    return text;
}

} // namespace

// The Constants row of a value of kind Constant: its storage position, found through the sorted index
// when the checks have put it on "ID" (no cursor moves), else by a search that moves the cursor and,
// with State, saves and restores the table's state around it.
int32_t TGVWinAPIParamValuesTable::FindConstant(int32_t key, TGVTableAccess::Mode mode)
{
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    TGVWinAPIConstantsTable* constants = db ? db->Constants : nullptr;
    if (!constants)
        return -1;
    if (constants->GetIndexFieldNames() == "ID") {
        const int32_t recNo = constants->FindInIndex({TValue::OfInt(key)});
        // With State a miss in the index is final, and record number 0 becomes -1, the answer for
        // not found. With FilterOnly a miss goes on to the search below.
        if (recNo > 0 || mode == TGVTableAccess::State)
            return recNo - 1;
    }
    TGVTableAccess access(*constants, mode);
    if (!constants->DoLocateRecord("ID", {TValue::OfInt(key)}, false))
        return -1;
    // The position is taken before the access object goes out of scope, since with State that
    // moves the cursor back.
    return constants->Table().CurrentStoredPos();
}

void TGVWinAPIParamValuesTable::GetRecordValue(int32_t RecordIndex, VARIANT& Value)
{
    // The variant must be initialised by the caller, because clearing one with random contents
    // could free a foreign pointer.
    VariantClear(&Value);
    const TMemData& t = Table();
    if (RecordIndex < 0 || RecordIndex >= t.StoredCount())
        throw EListError(RecordIndex);
    const uint8_t type = uint8_t(t.StoredValue(RecordIndex, ParamValueTypeField()).i);
    const double value = StoredFloat(t.StoredValue(RecordIndex, ParamValueField()));
    TGVWinAPIDatabase* db = DatabaseOf(Database);
    switch (TypeKind(type)) {
    case TypeKind::Unknown:
        Value.vt = VT_R8;
        Value.dblVal = value;
        return;
    case TypeKind::Constant: {
        int32_t key = 0;
        // A constant whose key does not fit or is not found leaves the variant empty instead of
        // raising.
        if (!ValueToInt32(TValue::OfFloat(value), key))
            return;
        const int32_t pos = FindConstant(key, TGVTableAccess::State);
        if (pos < 0)
            return;
        const TMemData& c = db->Constants->Table();
        // Converted by the constant's own kind, since the row's type says only that the number is
        // a reference.
        Value = db->ConstantToVariant(uint8_t(c.StoredValue(pos, db->Constants->ConstantKindField()).i),
            StoredFloat(c.StoredValue(pos, db->Constants->ConstantValueField())));
        return;
    }
    case TypeKind::Pointer32:
    case TypeKind::Pointer64:
        Value.vt = VT_I4;
        // Rounded first and then cut to 32 bits, so an address stored as 4294967295 is handed out
        // as -1.
        Value.lVal = Low32(std::nearbyint(value));
        return;
    default:
        // Without a database the value stays empty.
        if (db)
            Value = db->ConstantToVariant(type, value);
        return;
    }
}

std::string TGVWinAPIParamValuesTable::GetRecordValueText(int32_t RecordIndex, const VARIANT& Value)
{
    const TMemData& t = Table();
    if (RecordIndex < 0 || RecordIndex >= t.StoredCount())
        throw EListError(RecordIndex);
    const uint8_t type = uint8_t(t.StoredValue(RecordIndex, ParamValueTypeField()).i);
    const TValue value = FromVariant(Value);
    switch (TypeKind(type)) {
    case TypeKind::Constant: {
        int32_t key = 0;
        if (!ValueToInt32(TValue::OfFloat(StoredFloat(t.StoredValue(RecordIndex, ParamValueField()))), key))
            return {};
        const int32_t pos = FindConstant(key, TGVTableAccess::FilterOnly);
        if (pos < 0)
            return {};
        TGVWinAPIConstantsTable& constants = *DatabaseOf(Database)->Constants;
        const TValue& name = constants.Table().StoredValue(pos, constants.NameField());
        return name.kind == TValue::Str ? name.s : std::string();
    }
    case TypeKind::Unknown:
    case TypeKind::String:
    case TypeKind::UNIString:
        return ValueText(value);
    case TypeKind::Boolean:
        return IsTrue(value) ? "True" : "False";
    case TypeKind::Unsigned16:
    case TypeKind::Unsigned32: {
        // The value keeps the checks' signed reading of the low 32 bits; its text is unsigned, as the
        // same number's text in the Constants table.
        double d = 0;
        if (value.kind == TValue::Int || value.kind == TValue::Bool)
            d = value.i;
        else if (value.kind == TValue::Float)
            d = value.d;
        else
            return ValueText(value);
        const uint32_t bits = uint32_t(Low32(std::nearbyint(d)));
        char text[16];
        std::snprintf(text, sizeof text,
            t.StoredValue(RecordIndex, ValueHexadecimalField()).i != 0 ? "$%lX" : "%lu",
            static_cast<unsigned long>(bits));
        return text;
    }
    default:
        if (t.StoredValue(RecordIndex, ValueHexadecimalField()).i != 0)
            return HexText(value);
        return ValueText(value);
    }
}

std::string TGVWinAPIParamValuesTable::CurrentValueText()
{
    const int32_t pos = Table().CurrentStoredPos();
    // An empty table has no current row, and GetRecordValue would raise on position -1.
    if (pos < 0)
        return {};
    TGVVariant value;
    GetRecordValue(pos, value.Get());
    return GetRecordValueText(pos, value.Get());
}

// --- IGVWinAPIParamValues ----------------------------------------------------------------------------

HRESULT TGVWinAPIParamValuesTable::Get_ParamValueID(int32_t* Value)
{
    return SafeCall([&] { WAPIOut(Value) = ParamValueIDField().AsInteger(); });
}

HRESULT TGVWinAPIParamValuesTable::Set_ParamValueID(int32_t Value)
{
    // A refusal by the posting rules, such as a duplicate id, comes back to the caller through
    // SafeCall.
    return SafeCall([&] { PostValue(ParamValueIDField(), TValue::OfInt(Value)); });
}

HRESULT TGVWinAPIParamValuesTable::Get_ParamID(int32_t* Value)
{
    return SafeCall([&] { WAPIOut(Value) = ParamIDField().AsInteger(); });
}

HRESULT TGVWinAPIParamValuesTable::Set_ParamID(int32_t Value)
{
    return SafeCall([&] { PostValue(ParamIDField(), TValue::OfInt(Value)); });
}

HRESULT TGVWinAPIParamValuesTable::Get_ParamsTable(IGVWinAPIParametersTable** Value)
{
    return SafeCall([&] { HandOutRef<IGVWinAPIParametersTable>(ParamsTable, Value); });
}

HRESULT TGVWinAPIParamValuesTable::Get_PlatformLinksTable(IGVWinAPIParamValuePlatformLinks** Value)
{
    return SafeCall([&] { HandOutRef<IGVWinAPIParamValuePlatformLinks>(PlatformLinksTable, Value); });
}

HRESULT TGVWinAPIParamValuesTable::Get_CombinationTable(IGVWinAPIParamValuesCombination** Value)
{
    return SafeCall([&] { HandOutRef<IGVWinAPIParamValuesCombination>(CombinationTable, Value); });
}

HRESULT TGVWinAPIParamValuesTable::Get_ParamValue(VARIANT* Value)
{
    return SafeCall([&] {
        VARIANT& out = WAPIOut(Value);
        // Makes the caller's memory a valid empty variant before GetRecordValue clears it, and is
        // the answer when there is no row.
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
        // Cleared before the text is built, so a failure in between leaves null rather than a
        // stray pointer the caller might free.
        out = nullptr;
        out = ToBSTR(CurrentValueText());
    });
}

HRESULT TGVWinAPIParamValuesTable::Get_ValueConditionText(BSTR* Value)
{
    return SafeCall([&] {
        BSTR& out = WAPIOut(Value);
        out = nullptr;
        if (Table().CurrentStoredPos() < 0)
            return; // an empty table has no row to describe
        // The column is a 16-bit number while the condition is a byte at the interface, so only
        // its low 8 bits choose the relation.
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
    return SafeCall([&] { PostValue(ParamValueActiveField(), TValue::OfBool(Value != 0)); });
}

HRESULT TGVWinAPIParamValuesTable::Get_ValueHexadecimal(VARIANT_BOOL* Value)
{
    return SafeCall([&] { WAPIOut(Value) = Bool16(ValueHexadecimalField().AsBoolean()); });
}

HRESULT TGVWinAPIParamValuesTable::Set_ValueHexadecimal(VARIANT_BOOL Value)
{
    return SafeCall([&] { PostValue(ValueHexadecimalField(), TValue::OfBool(Value != 0)); });
}

HRESULT TGVWinAPIParamValuesTable::Get_Notify(VARIANT_BOOL* Value)
{
    return SafeCall([&] { WAPIOut(Value) = Bool16(NotifyField().AsBoolean()); });
}

HRESULT TGVWinAPIParamValuesTable::Set_Notify(VARIANT_BOOL Value)
{
    return SafeCall([&] { PostValue(NotifyField(), TValue::OfBool(Value != 0)); });
}

HRESULT TGVWinAPIParamValuesTable::Get_PlatformID(int32_t* Value)
{
    return SafeCall([&] { WAPIOut(Value) = PlatformIDField().AsInteger(); });
}

HRESULT TGVWinAPIParamValuesTable::Set_PlatformID(int32_t Value)
{
    return SafeCall([&] { PostValue(PlatformIDField(), TValue::OfInt(Value)); });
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
    return SafeCall([&] { PostValue(ParamValueConditionField(), TValue::OfInt(Value)); });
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
        // All four are nulled before the lists are built, so an exception there leaves no pointer
        // behind. Afterwards each list's reference passes to the caller, who has to release it.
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
    // Value must suit the type as StoreValue reads it: the text itself for the string kinds, a
    // constant's name for Constant, otherwise something convertible to a Boolean or a number.
    return SafeCall([&] { DoSetValue(Value, ValueType); });
}
