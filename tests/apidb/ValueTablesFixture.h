// A values table with its combination and platform links tables, bound as the database binds them,
// over the database double and a plain Platforms table; and raw vtable calls for the slot order.
#pragma once

#include "TableFixtures.h"
#include "apidb/WAPICombinationTables.h"
#include "apidb/WAPIParamValuesTables.h"
#include "apidb/WAPIValuePlatformLinks.h"
#include "dataset/FloatText.h"

struct ValueTables {
    TestDatabase db;
    Held<PlainTable> platforms{PlainTable::New(&db, {{"PlatformID", ftInteger}, {"PlatformName", ftString}})};
    Held<TGVWinAPIFunctionParamValuesTable> values{
        TCustomHLBAutoIntfObject::Create<TGVWinAPIFunctionParamValuesTable>(&db)};
    Held<TGVWinAPIFunctionParamValuesCombinationTable> rules{
        TCustomHLBAutoIntfObject::Create<TGVWinAPIFunctionParamValuesCombinationTable>(&db)};
    Held<TGVWinAPIParamValuePlatformLinks> links{
        TCustomHLBAutoIntfObject::Create<TGVWinAPIParamValuePlatformLinks>(&db)};

    ValueTables()
    {
        db.platforms = platforms.obj;
        values->CombinationTable = rules.obj;
        values->PlatformLinksTable = links.obj;
        rules->ParamValuesTable = values.obj;
        links->ParamValuesTable = values.obj;
        values.t().Open();
        rules.t().Open();
        links.t().Open();
    }

    void AddPlatform(int32_t id, const std::string& name)
    {
        TMemData& t = platforms.t();
        t.Append();
        t.FieldByName("PlatformID").SetValue(TValue::OfInt(id));
        t.FieldByName("PlatformName").SetValue(TValue::OfStr(name));
        t.Post();
    }
    // A new number value of the parameter; its ParamValueID. There is no parameters table here, so the
    // reference checks are off for the post.
    int32_t AddValue(int32_t paramID = 1, double value = 0)
    {
        const bool checks = db.checks;
        db.checks = false;
        TMemData& t = values.t();
        t.Append();
        values->ParamIDField().SetValue(TValue::OfInt(paramID));
        values->ParamValueTypeField().SetValue(TValue::OfInt(1));
        values->ParamValueField().SetValue(TValue::OfFloat(value));
        t.Post();
        db.checks = checks;
        return values->ParamValueIDField().AsInteger();
    }
    // Appends a link row directly; refusals raise.
    void Link(int32_t valueID, int32_t platformID)
    {
        TMemData& t = links.t();
        t.Append();
        links->ParamValueIDField().SetValue(TValue::OfInt(valueID));
        links->PlatformIDField().SetValue(TValue::OfInt(platformID));
        t.Post();
    }
    // Appends a combination row directly; refusals raise and leave the row in insert mode.
    void Rule(int32_t first, int32_t second, int32_t combination, int32_t platform, int32_t relation = 0)
    {
        TMemData& t = rules.t();
        t.Append();
        rules->FirstIDField().SetValue(TValue::OfInt(first));
        rules->SecondIDField().SetValue(TValue::OfInt(second));
        rules->CombinationField().SetValue(TValue::OfInt(combination));
        rules->PlatformIDField().SetValue(TValue::OfInt(platform));
        rules->ValuesRelationField().SetValue(TValue::OfInt(relation));
        t.Post();
    }
};

// The stored rows of a table as "a,b,c" per row joined by " ", columns from field 1 on.
inline std::string StoredRows(TGVCustomWinAPITable& table)
{
    const TMemData& t = table.Table();
    std::string out;
    for (int pos = 0; pos < t.StoredCount(); ++pos) {
        out += pos ? " " : "";
        for (int f = 1; f < t.FieldCount(); ++f) {
            const TValue& v = t.StoredValue(pos, t.Fields(f));
            out += (f > 1 ? "," : "") + (v.kind == TValue::Float ? FloatToText(v.d) : std::to_string(v.i));
        }
    }
    return out;
}

// Calls slot n of an interface as a foreign caller does.
template <class R = HRESULT, class... A> R CallSlot(void* intf, int n, A... args)
{
    using Fn = R(__stdcall*)(void*, A...);
    return reinterpret_cast<Fn>((*reinterpret_cast<void***>(intf))[n])(intf, args...);
}

// The text the exception of the last failed call left as error information.
inline std::string FailureText(HRESULT hr)
{
    return FAILED(hr) ? LastErrorText() : std::string("<succeeded>");
}
