#include "apidb/WAPIParamValue.h"

#include "apidb/WAPICheckSupport.h"
#include "apidb/WAPIParam.h"
#include "apidb/WAPIParamValuesTables.h"
#include "apidb/WAPIParamsTables.h"
#include "apidb/WAPIValuePlatformLinks.h"
#include "apidb/WAPIDatabase.h"

const IID IID_IGVParamValue = {0x0616CFA4, 0x744D, 0x11D4, {0xAD, 0xDC, 0x00, 0x50, 0x04, 0x11, 0xBA, 0x0D}};

namespace {

// Columns of the parameter-values tables by field number.
enum : int {
    // The numbers count from 1 in the order the values table's constructor adds its fields. 5, the
    // raw ParamValue, has no entry because Load gets that column through GetRecordValue, which
    // resolves it by type.
    pvParamValueID = 1,
    pvParamID = 2,
    pvActive = 3,
    pvType = 4,
    pvHexadecimal = 6,
    pvCondition = 7,
    pvNotify = 8,
};

// The ComRef takes over the reference added here, so the caller must not release it again.
ComRef<TGVIntegers> NewIntegers()
{
    auto* list = new TGVIntegers;
    list->AddRef();
    return ComRef<TGVIntegers>(list);
}

// A list the values table handed out, as the list type the value object keeps.
ComRef<TGVIntegers> OwnList(const ComRef<IGVIntegers>& list)
{
    // A null source gives an empty list, so after Load the four combination lists are never null.
    auto own = NewIntegers();
    if (!list)
        return own;
    int32_t count = 0;
    list->Get_Count(&count);
    for (int32_t i = 0; i < count; ++i) {
        int32_t item = 0;
        list->Get_Items(i, &item);
        own->List.push_back(item);
    }
    return own;
}

} // namespace

TGVParamValue::TGVParamValue(TGVWinAPIParamValuesTable* valuesTable, int32_t recordIndex)
    : RecordIndex(recordIndex)
    , ValuesTable(valuesTable)
    , Link(DatabaseLinkOf(valuesTable))
{
    Load();
}

void TGVParamValue::Load()
{
    // Without a table the other fields keep what they had; only the flag changes.
    if (!ValuesTable) {
        Loaded = false;
        return;
    }
    auto& t = *ValuesTable;
    ParamValueID = CellInt(StoredCell(t, RecordIndex, pvParamValueID));
    ParamID = CellInt(StoredCell(t, RecordIndex, pvParamID));
    Active = Bool16(CellBool(StoredCell(t, RecordIndex, pvActive)));
    ValueType = static_cast<uint8_t>(CellInt(StoredCell(t, RecordIndex, pvType)));
    Hexadecimal = CellBool(StoredCell(t, RecordIndex, pvHexadecimal));
    Condition = static_cast<uint8_t>(CellInt(StoredCell(t, RecordIndex, pvCondition)));
    Notify = CellBool(StoredCell(t, RecordIndex, pvNotify));

    Value.Clear();
    // The text is formatted from the value resolved here, so the two calls keep this order.
    t.GetRecordValue(RecordIndex, Value.Get());
    ValueText = t.GetRecordValueText(RecordIndex, Value.Get());

    Platforms = LoadPlatforms(ParamValueID);
    NoPlatformLinks = !Platforms;

    TGVCombinationLists lists = t.GetCombinationLists(ParamValueID);
    TogetherIDs = OwnList(lists.Together);
    IncompatibleIDs = OwnList(lists.Incompatible);
    TogetherPlatforms = OwnList(lists.TogetherPlatforms);
    IncompatiblePlatforms = OwnList(lists.IncompatiblePlatforms);
    // Set last, so an exception in a step above leaves the flag as it was.
    Loaded = true;
}

ComRef<TGVParamValue> TGVParamValue::Copy() const
{
    auto* copy = new TGVParamValue(nullptr, -1);
    copy->AddRef();
    ComRef<TGVParamValue> result(copy);
    copy->RecordIndex = RecordIndex;
    copy->ValuesTable = ValuesTable;
    copy->Link = Link;
    copy->ParamID = ParamID;
    copy->ParamValueID = ParamValueID;
    copy->Value = Value;
    copy->Active = Active;
    copy->ValueText = ValueText;
    copy->ValueType = ValueType;
    copy->Condition = Condition;
    copy->Hexadecimal = Hexadecimal;
    copy->Notify = Notify;
    copy->Loaded = Loaded;
    // The platform list is handed out to callers, who may change it: each object has its own. The
    // rule lists only ever give copies.
    if (Platforms) {
        copy->Platforms = NewIntegers();
        copy->Platforms->List = Platforms->List;
    }
    copy->NoPlatformLinks = NoPlatformLinks;
    copy->TogetherIDs = TogetherIDs;
    copy->IncompatibleIDs = IncompatibleIDs;
    copy->TogetherPlatforms = TogetherPlatforms;
    copy->IncompatiblePlatforms = IncompatiblePlatforms;
    return result;
}

// Reads the links by the sorted index when it stands on ParamValueID, which moves no cursor, and
// by a filtered walk otherwise. A missing or closed links table gives null, the same answer as a
// value without links.
ComRef<TGVIntegers> TGVParamValue::LoadPlatforms(int32_t paramValueID)
{
    ComRef<TGVIntegers> platforms;
    TGVCustomWinAPITable* links = ValuesTable ? ValuesTable->PlatformLinksTable : nullptr;
    if (!links || !links->Table().Active())
        return platforms;
    // Answers False when the walk is to end: a link for every platform drops the list.
    auto take = [&](const TValue& platformCell) {
        // Only the low 16 bits count, with sign: a stored 65535 becomes -1.
        int32_t platform = static_cast<int16_t>(CellInt(platformCell));
        if (platform == AllPlatforms) {
            // Links already gathered are thrown away too: 3, 5, then AllPlatforms ends as null,
            // not as a list of three.
            platforms = ComRef<TGVIntegers>();
            return false;
        }
        // Created on the first link, so that a value without links stays null rather than getting
        // an empty list, which AppliesOn would take as no platform at all.
        if (!platforms)
            platforms = NewIntegers();
        platforms->List.push_back(platform);
        return true;
    };
    TMemData& data = links->Table();
    TField& idField = data.FieldByName("ParamValueID");
    TField& platformField = data.FieldByName("PlatformID");
    if (links->GetIndexFieldNames() == "ParamValueID") {
        // Record numbers start at 1 and less means no match, hence the walk from recNo - 1: record
        // 8 is stored position 7.
        int32_t recNo = links->FindInIndex({TValue::OfInt(paramValueID)});
        if (recNo < 1)
            return platforms;
        // Entries of one key stand in storage order, so the stored rows from the first match on give
        // them in the index's order; the walk ends at the last of them.
        int remaining = data.CountValue(idField, TValue::OfInt(paramValueID));
        // Rows of other values may lie in between and do not count. With matches at 7 and 12 the
        // walk reads 7 to 12 and stops there.
        for (int pos = recNo - 1; pos < data.StoredCount() && remaining > 0; ++pos) {
            if (CellInt(data.StoredValue(pos, idField)) != paramValueID)
                continue;
            --remaining;
            if (!take(data.StoredValue(pos, platformField)))
                break;
        }
        return platforms;
    }
    // This way moves the cursor and replaces the filters of a shared table, so both exits below
    // must pop the state and end the update.
    links->DoPushState();
    links->BeginUpdate();
    try {
        links->DoSetFiltered(false);
        links->DoClearFilters();
        links->DoAddFilter(
            "ParamValueID", TValue::OfInt(paramValueID), uint8_t(FilterOperation::Equal), FilterConnectorAnd);
        links->DoSetFiltered(true);
        for (data.First(); !data.Eof(); data.Next()) {
            if (!take(platformField.Value()))
                break;
        }
    } catch (...) {
        links->DoPopState();
        links->EndUpdate();
        throw;
    }
    links->DoPopState();
    links->EndUpdate();
    return platforms;
}

// A rule is taken when it holds for every platform, for the one asked, or when AllPlatforms is
// asked. IDs 4, 9, 11 with platforms AllPlatforms, 2, 3 give 4 and 9 for platform 2.
ComRef<TGVIntegers> TGVParamValue::CollectTogetherValues(int32_t platformID) const
{
    auto list = NewIntegers();
    if (!TogetherIDs || !TogetherPlatforms)
        return list;
    for (size_t i = 0; i < TogetherIDs->List.size(); ++i) {
        int32_t platform = i < TogetherPlatforms->List.size() ? TogetherPlatforms->List[i] : AllPlatforms;
        if (platform == AllPlatforms || platform == platformID || platformID == AllPlatforms)
            list->List.push_back(TogetherIDs->List[i]);
    }
    return list;
}

ComRef<TGVIntegers> TGVParamValue::CollectIncompatibleValues(int32_t platformID) const
{
    auto list = NewIntegers();
    if (!IncompatibleIDs || !IncompatiblePlatforms)
        return list;
    for (size_t i = 0; i < IncompatibleIDs->List.size(); ++i) {
        int32_t platform
            = i < IncompatiblePlatforms->List.size() ? IncompatiblePlatforms->List[i] : AllPlatforms;
        // Anything below 1 on either side, 0 included, matches every platform here.
        if (platform < 1 || platform == platformID || platformID < 1)
            list->List.push_back(IncompatibleIDs->List[i]);
    }
    return list;
}

bool TGVParamValue::AppliesOn(int32_t platformID) const
{
    if (NoPlatformLinks || !Platforms)
        return true;
    for (int32_t p : Platforms->List)
        if (p == platformID || p == AllPlatforms)
            return true;
    return false;
}

void TGVParamValue::DoRefresh()
{
    if (!ValuesTable)
        throw std::runtime_error("The value has no table");
    TGVWinAPICustomParamsTable::WithTableAccess(*ValuesTable, [&] {
        // Searched by id, since the row may have moved. If it is gone, the old fields stay
        // readable and only Loaded turns false.
        bool found = ValuesTable->DoLocateRecord("ParamValueID", {TValue::OfInt(ParamValueID)}, false);
        if (found) {
            // Has to be read while the cursor stands on the found row, and before Load, which
            // reads by this position.
            RecordIndex = ValuesTable->Table().CurrentStoredPos();
            Load();
        }
        Loaded = found;
    });
}

bool TGVParamValue::DoIsValid()
{
    // The id is compared as well as the range, because after a deletion another row can stand at
    // the same position.
    Loaded = ValuesTable && RecordIndex >= 0 && RecordIndex < ValuesTable->Table().StoredCount()
        && CellInt(StoredCell(*ValuesTable, RecordIndex, pvParamValueID)) == ParamValueID;
    return Loaded;
}

HRESULT TGVParamValue::Get_Value(VARIANT* Value)
{
    return WAPISafeCall([&] { this->Value.CopyTo(&WAPIOut(Value)); });
}

HRESULT TGVParamValue::Get_ParamID(int32_t* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = ParamID; });
}

HRESULT TGVParamValue::Get_Param(IGVParam** Value)
{
    return WAPISafeCall([&] { HandOutRef<IGVParam>(Param, Value); });
}

HRESULT TGVParamValue::Get_ParamValueID(int32_t* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = ParamValueID; });
}

HRESULT TGVParamValue::Get_ParamValuesTable(IGVWinAPIParamValues** Value)
{
    return WithDatabase(Link, [&] { HandOutRef<IGVWinAPIParamValues>(ValuesTable, Value); });
}

HRESULT TGVParamValue::Get_Active(VARIANT_BOOL* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = Active; });
}

HRESULT TGVParamValue::Get_ValueText(BSTR* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = ToBSTR(ValueText); });
}

HRESULT TGVParamValue::Get_ValueType(BYTE* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = ValueType; });
}

HRESULT TGVParamValue::Get_Condition(BYTE* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = Condition; });
}

HRESULT TGVParamValue::Get_Notify(VARIANT_BOOL* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = Bool16(Notify); });
}

HRESULT TGVParamValue::Get_Hexadecimal(VARIANT_BOOL* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = Bool16(Hexadecimal); });
}

HRESULT TGVParamValue::Get_Loaded(VARIANT_BOOL* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = Bool16(Loaded); });
}

HRESULT TGVParamValue::Get_Platforms(IGVIntegers** Value)
{
    return WAPISafeCall([&] { HandOutRef<IGVIntegers>(Platforms.get(), Value); });
}

HRESULT TGVParamValue::Get_NoPlatformLinks(VARIANT_BOOL* Value)
{
    return WAPISafeCall([&] { WAPIOut(Value) = Bool16(NoPlatformLinks); });
}

HRESULT TGVParamValue::IsValid(VARIANT_BOOL* Value)
{
    if (Link && !Link->Alive) {
        Loaded = false;
        if (Value)
            *Value = VARIANT_FALSE;
    }
    return WithDatabase(Link, [&] { WAPIOut(Value) = Bool16(DoIsValid()); });
}

HRESULT TGVParamValue::Refresh()
{
    return WithDatabase(Link, [&] { DoRefresh(); });
}

HRESULT TGVParamValue::GetTogetherValues(int32_t PlatformID, IGVIntegers** Value)
{
    // The new list belongs to a temporary that dies at the end of this statement, so the caller's
    // reference must be taken within it.
    return WAPISafeCall([&] { HandOutRef<IGVIntegers>(CollectTogetherValues(PlatformID).get(), Value); });
}

HRESULT TGVParamValue::GetIncompatibleValues(int32_t PlatformID, IGVIntegers** Value)
{
    return WAPISafeCall([&] { HandOutRef<IGVIntegers>(CollectIncompatibleValues(PlatformID).get(), Value); });
}
