// Lookups of the database across its tables and its function-platform links.
#include "apidb/WAPIDatabase.h"

#include "apidb/WAPIFunctionsTable.h"
#include "apidb/WAPILibrariesTable.h"
#include "apidb/WAPILinksTables.h"
#include "apidb/WAPIParam.h"
#include "apidb/WAPIParamsTables.h"
#include "apidb/WAPIPlatformsTable.h"
#include "apidb/WAPIRowEdits.h"

namespace {

// The first stored row's integer result for the key, as LookupValue finds it.
bool LookupInt(TGVCustomWinAPITable& table, const char* keyColumn, const TValue& key,
    const char* resultColumn, int32_t& out)
{
    TValue v;
    return table.DoLookupValue(keyColumn, resultColumn, key, v) && ValueToInt32(v, out);
}

} // namespace

// --- parameter rows and structure sizes --------------------------------------------------------------

// Counted by value: the same answer with and without the owner-and-position index, and rows whose
// positions do not start at 0 are counted too.
int32_t TGVWinAPIDatabase::GetParamCount(int32_t IdentifireID, TGVWinAPICustomParamsTable* ParamsTable)
{
    if (!ParamsTable)
        return 0;
    TField* owner = ParamsTable->Table().FindField("IdentifireID");
    return owner ? ParamsTable->Table().CountValue(*owner, TValue::OfInt(IdentifireID)) : 0;
}

ComRef<TGVParam> TGVWinAPIDatabase::GetParam(
    int32_t IdentifireID, TGVWinAPICustomParamsTable* ParamsTable, int32_t ParamPos)
{
    ComRef<TGVParam> result;
    if (!ParamsTable)
        return result;
    TGVCustomWinAPITable& params = *ParamsTable;
    auto make = [&](int32_t storedPos) {
        auto* param = new TGVParam(ParamsTable, storedPos);
        param->AddRef();
        result = ComRef<TGVParam>(param);
    };
    const std::vector<TValue> key = {TValue::OfInt(IdentifireID), TValue::OfInt(ParamPos)};
    if (params.GetIndexFieldNames() == "IdentifireID;ParamPos") {
        int32_t recNo = params.FindInIndex(key);
        if (recNo > 0)
            make(recNo - 1);
        return result;
    }
    if (!params.Table().Active())
        return result;
    WithStateSaved(params, [&] {
        if (params.DoLocateRecord("IdentifireID;ParamPos", key, true))
            make(params.Table().CurrentStoredPos());
    });
    return result;
}

int32_t TGVWinAPIDatabase::GetStructureSizeParam(int32_t StructureID)
{
    const int32_t none = -2;
    TGVCustomWinAPITable& structures = *Table(tiStructures);
    TField* size = structures.Table().FindField("SizeParam");
    if (!size)
        return none;
    if (structures.GetIndexFieldNames() == "ID") {
        int32_t recNo = structures.FindInIndex({TValue::OfInt(StructureID)});
        if (recNo < 1)
            return none;
        int32_t value = 0;
        ValueToInt32(structures.Table().StoredValue(recNo - 1, *size), value);
        return value;
    }
    int32_t result = none;
    if (!structures.Table().Active())
        return result;
    WithStateSaved(structures, [&] {
        if (structures.DoLocateRecord("ID", {TValue::OfInt(StructureID)}, false))
            result = size->AsInteger();
    });
    return result;
}

// --- names and libraries -----------------------------------------------------------------------------
TGVCustomWinAPITable* TGVWinAPIDatabase::FindTableByName(
    const std::string& Name, const std::string& LibraryName)
{
    if (!Functions->DoIsFunctionNameUnique(Name, LibraryName))
        return Table(tiFunctions);
    for (int32_t index : {tiStructures, tiConstants})
        if (TGVCustomWinAPITable::HoldsValue(Table(index), "Name", TValue::OfStr(Name)))
            return Table(index);
    return nullptr;
}

// Structures and constants belong to no library: a name found only there is not in the library. The
// function is sought by name and library together, as the function ids are: the name exactly, the
// library's without regard to case.
HRESULT TGVWinAPIDatabase::IsNameInLibrary(BSTR LibraryName, BSTR Name, VARIANT_BOOL* Value)
{
    return WAPISafeCall([&] {
        VARIANT_BOOL& result = WAPIOut(Value);
        result = VARIANT_FALSE;
        const std::string library = FromBSTR(LibraryName);
        const std::string name = FromBSTR(Name);
        if (!library.empty() && Functions->DoFindFunction(name, library, true) != -1)
            result = VARIANT_TRUE;
    });
}

// --- function-platform links -------------------------------------------------------------------------
namespace {

struct TLinkKey {
    int32_t FunctionID = -1;
    int32_t PlatformID = -1;
};

// The function's and the platform's IDs, as stored; false when either is unknown.
bool FindLinkKey(
    TGVWinAPIDatabase& db, const std::string& functionName, const std::string& platformName, TLinkKey& key)
{
    const TValue function = TValue::OfStr(functionName);
    return TGVCustomWinAPITable::HoldsValue(db.Functions, "Name", function)
        && LookupInt(*db.Functions, "Name", function, "ID", key.FunctionID)
        && LookupInt(
            *db.Platforms, "PlatformName", TValue::OfStr(platformName), "PlatformID", key.PlatformID);
}

bool LocateLink(TGVWinAPIFunctionPlatformLinks& links, const TLinkKey& key)
{
    return links.DoLocateRecord(
        "IdentifireID;PlatformID", {TValue::OfInt(key.FunctionID), TValue::OfInt(key.PlatformID)}, true);
}

// Runs Body(links, key, found) on the links table (state saved, filter off) with the cursor on the pair's row
// when there is one; the answer is False when the function or the platform is unknown, else Body's.
template <class Body>
HRESULT OnFunctionPlatformLink(
    TGVWinAPIDatabase& db, BSTR FunctionName, BSTR PlatformName, VARIANT_BOOL* Value, Body&& body)
{
    return WAPISafeCall([&] {
        VARIANT_BOOL& result = WAPIOut(Value);
        result = VARIANT_FALSE;
        TLinkKey key;
        if (!FindLinkKey(db, FromBSTR(FunctionName), FromBSTR(PlatformName), key))
            return;
        TGVWinAPIFunctionPlatformLinks& links = *db.FunctionPlatformLinks;
        WithStateSaved(links, [&] {
            if (body(links, key, LocateLink(links, key)))
                result = VARIANT_TRUE;
        });
    });
}

} // namespace

HRESULT TGVWinAPIDatabase::SetFunctionPlatformLink(
    BSTR FunctionName, BSTR PlatformName, BYTE Compliance, BSTR Notes, VARIANT_BOOL* Value)
{
    return OnFunctionPlatformLink(*this, FunctionName, PlatformName, Value,
        [&](TGVWinAPIFunctionPlatformLinks& links, const TLinkKey& key, bool found) {
            TMemData& t = links.Table();
            EditOrCancel(t, [&] {
                if (!found) {
                    t.Append();
                    links.IdentifireIDField().SetValue(TValue::OfInt(key.FunctionID));
                    links.PlatformIDField().SetValue(TValue::OfInt(key.PlatformID));
                }
                t.Edit();
                links.ComplianceField().SetValue(TValue::OfInt(Compliance));
                links.NotesField().SetValue(TValue::OfStr(FromBSTR(Notes)));
                t.Post();
            });
            return true;
        });
}

HRESULT TGVWinAPIDatabase::DeleteFunctionPlatformLink(
    BSTR FunctionName, BSTR PlatformName, VARIANT_BOOL* Value)
{
    return OnFunctionPlatformLink(*this, FunctionName, PlatformName, Value,
        [&](TGVWinAPIFunctionPlatformLinks& links, const TLinkKey&, bool found) {
            if (found)
                links.Table().Delete();
            return found;
        });
}

HRESULT TGVWinAPIDatabase::GetFunctionPlatformsByName(BSTR FunctionName, IGVStrings** Value)
{
    return WAPISafeCall([&] {
        IGVStrings*& out = WAPIOut(Value);
        out = Functions->GetPlatformsByName(FromBSTR(FunctionName)).detach();
    });
}

HRESULT TGVWinAPIDatabase::GetFunctionCompliance(BSTR PlatformName, BSTR FunctionName, BYTE* Value)
{
    return WAPISafeCall(
        [&] { WAPIOut(Value) = Functions->DoGetCompliance(FromBSTR(PlatformName), FromBSTR(FunctionName)); });
}
