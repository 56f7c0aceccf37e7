/*
 * Keeps rules about pairs of parameter values as table rows and tests a row before it is posted.
 * The base class adds the columns and holds all the logic; the two derived classes differ just in
 * table name and file. Interface getters read the current row, while setters go through PostValue,
 * which posts straight away and so brings in DoBeforePost. That check looks values up through
 * ParamValuesTable, a pointer that is not owned and starts as null.
 */
#include "apidb/WAPICombinationTables.h"

#include "apidb/WAPIParamValuesTables.h"
#include "apidb/WAPIStringValuesTable.h"
#include "apidb/WAPIValuePlatformLinks.h"

const IID IID_IGVWinAPIParamValuesCombination
    = {0x0616CFB4, 0x744D, 0x11D4, {0xAD, 0xDC, 0x00, 0x50, 0x04, 0x11, 0xBA, 0x0D}};

namespace {

// Refuses a post without a message: a rule between a value and itself is never stored.
class EAbort : public Exception {
public:
    EAbort()
        : Exception("Operation aborted")
    {
    }
};

} // namespace

TGVWinAPIParamValuesCombinationTable::TGVWinAPIParamValuesCombinationTable(TGVTableOwner* database)
    : TGVCustomWinAPITable(database)
    , firstID_(&Table().AddField("FirstID", ftInteger))
    , secondID_(&Table().AddField("SecondID", ftInteger))
    , combination_(&Table().AddField("Combination", ftSmallint))
    , platformID_(&Table().AddField("PlatformID", ftInteger))
    , valuesRelation_(&Table().AddField("ValuesRelation", ftSmallint))
{
    // A derived constructor runs after this body and replaces both names. The columns exist by
    // then, so the sizes are cached once, here.
    TableName = "FunctionParamsCombination";
    FileName = "FunctionParamsCombination.dat";
    CacheFieldSizes();
}

TGVWinAPIFunctionParamValuesCombinationTable::TGVWinAPIFunctionParamValuesCombinationTable(
    TGVTableOwner* database)
    : TGVWinAPIParamValuesCombinationTable(database)
{
    TableName = "FunctionParamsCombination";
    FileName = "FunctionParamsCombination.dat";
}

TGVWinAPIStructureParamValuesCombinationTable::TGVWinAPIStructureParamValuesCombinationTable(
    TGVTableOwner* database)
    : TGVWinAPIParamValuesCombinationTable(database)
{
    TableName = "StructureParamsCombination";
    FileName = "StructureParamsCombination.dat";
}

void* TGVWinAPIParamValuesCombinationTable::GetInterface(REFIID iid)
{
    if (iid == IID_IGVWinAPIParamValuesCombination)
        return static_cast<IGVWinAPIParamValuesCombination*>(this);
    return TGVCustomWinAPITable::GetInterface(iid);
}

// The platform test runs whatever CheckReferences says: a rule for one platform between values that
// do not apply there could never fire.
void TGVWinAPIParamValuesCombinationTable::DoBeforePost(TMemData& dataSet)
{
    TGVCustomWinAPITable::DoBeforePost(dataSet);
    const int32_t first = FirstIDField().AsInteger();
    const int32_t second = SecondIDField().AsInteger();
    // Comes before the reference tests, so a pair such as 7 and 7 is refused even with
    // CheckReferences off.
    if (first == second)
        throw EAbort();
    const int32_t platform = PlatformIDField().AsInteger();
    // With checking on, a null ParamValuesTable refuses the row, because neither id can be
    // confirmed. AllPlatforms passes without a platform lookup.
    if (Database && Database->GetCheckReferences()) {
        for (int32_t id : {first, second})
            if (!(ParamValuesTable && ParamValuesTable->HasParamValue(id)))
                throw EDatabaseError("Invalid param value id.");
        if (platform != AllPlatforms && !PlatformExists(Database, platform))
            throw EDatabaseError("Invalid platform id.");
    }
    if (platform == AllPlatforms || !ParamValuesTable || !ParamValuesTable->PlatformLinksTable)
        return;
    // Both values must be linked to the platform, and the first one that is not ends the post. If
    // 3 is linked to platform 2 but 5 is not, the error names ID 5.
    for (int32_t id : {first, second})
        if (!ParamValuesTable->PlatformLinksTable->IsValueOnPlatform(id, platform))
            throw EDatabaseError("Parameter value (ID = " + std::to_string(id) + ") "
                + "is not supported on the specified platform (" + std::to_string(platform) + ").");
}

void TGVWinAPIParamValuesCombinationTable::SetCombinationValue(bool together)
{
    PostValue(CombinationField(),
        TValue::OfInt(together ? int32_t(Combination::Compatible) : int32_t(Combination::Incompatible)));
}

// --- IGVWinAPIParamValuesCombination -----------------------------------------------------------------
HRESULT TGVWinAPIParamValuesCombinationTable::Get_FirstID(int32_t* Value)
{
    return SafeCall([&] { WAPIOut(Value) = FirstIDField().AsInteger(); });
}

HRESULT TGVWinAPIParamValuesCombinationTable::Set_FirstID(int32_t Value)
{
    // Each setter posts by itself, so the row must be valid after every single call. To turn the
    // pair 3 and 5 into 5 and 8, set SecondID first; starting with FirstID would give 5 and 5,
    // which is refused.
    return SafeCall([&] { PostValue(FirstIDField(), TValue::OfInt(Value)); });
}

HRESULT TGVWinAPIParamValuesCombinationTable::Get_SecondID(int32_t* Value)
{
    return SafeCall([&] { WAPIOut(Value) = SecondIDField().AsInteger(); });
}

HRESULT TGVWinAPIParamValuesCombinationTable::Set_SecondID(int32_t Value)
{
    return SafeCall([&] { PostValue(SecondIDField(), TValue::OfInt(Value)); });
}

HRESULT TGVWinAPIParamValuesCombinationTable::Get_Combination(VARIANT_BOOL* Value)
{
    return SafeCall([&] {
        // Any stored number other than Compatible reads as False, not just the Incompatible one.
        WAPIOut(Value) = CombinationField().AsInteger() == int32_t(Combination::Compatible) ? VARIANT_TRUE
                                                                                            : VARIANT_FALSE;
    });
}

HRESULT TGVWinAPIParamValuesCombinationTable::Set_Combination(VARIANT_BOOL Value)
{
    // Tests against VARIANT_FALSE, so a caller that passes 1 instead of VARIANT_TRUE (-1) still
    // stores a together rule.
    return SafeCall([&] { SetCombinationValue(Value != VARIANT_FALSE); });
}

HRESULT TGVWinAPIParamValuesCombinationTable::Get_ValuesRelation(BYTE* Value)
{
    // The cast keeps the low 8 bits, so a stored -1 would come back as 255.
    return SafeCall([&] { WAPIOut(Value) = BYTE(ValuesRelationField().AsInteger()); });
}

HRESULT TGVWinAPIParamValuesCombinationTable::Set_ValuesRelation(BYTE Value)
{
    return SafeCall([&] { PostValue(ValuesRelationField(), TValue::OfInt(Value)); });
}

HRESULT TGVWinAPIParamValuesCombinationTable::Get_PlatformID(int32_t* Value)
{
    return SafeCall([&] { WAPIOut(Value) = PlatformIDField().AsInteger(); });
}

HRESULT TGVWinAPIParamValuesCombinationTable::Set_PlatformID(int32_t Value)
{
    return SafeCall([&] { PostValue(PlatformIDField(), TValue::OfInt(Value)); });
}

HRESULT TGVWinAPIParamValuesCombinationTable::Get_PlatformName(BSTR* Value)
{
    return SafeCall([&] {
        BSTR& out = WAPIOut(Value);
        // Cleared before the lookup, so that the caller holds a null string, not an undefined
        // pointer, if reading the name throws.
        out = nullptr;
        out = ToBSTR(PlatformName(*this, PlatformIDField().AsInteger()));
    });
}
