// A whole silent database with every table open, and helpers that put rows into its tables directly:
// the functions, structures, types, constants, parameters, values and ignore rules that the parameter
// tables' rules look into.
#pragma once

#include "SignatureRows.h"
#include "apidb/WAPIConstantsTable.h"
#include "apidb/WAPIFunctionsTable.h"
#include "apidb/WAPIIgnoreLists.h"
#include "apidb/WAPIParamValuesTables.h"
#include "apidb/WAPIParamsTables.h"
#include "apidb/WAPIStructuresTable.h"
#include "apidb/WAPITypesTable.h"

#include <string>
#include <utility>
#include <vector>

using TCells = Cells;

inline TValue B(bool v)
{
    return TValue::OfBool(v);
}

struct ParamsDb {
    ComRef<TGVWinAPIDatabase> db = MakeDatabase();
    TGVWinAPIFunctionParamsTable& fp = *db->FunctionParams;
    TGVWinAPIStructureParamsTable& sp = *db->StructureParams;
    TGVWinAPIStructuresTable& structs = *db->Structures;

    ParamsDb()
    {
        for (TGVCustomWinAPITable* t : db->Tables)
            t->Table().Open();
    }

    // Appends and posts a row with reference checks off; the row's own rules still run and raise.
    // Answers the storage position of the new row.
    static int Add(TGVCustomWinAPITable& table, const TCells& cells, TGVWinAPIDatabase* db)
    {
        const bool checks = db->CheckReferences;
        db->CheckReferences = false;
        TMemData& t = table.Table();
        try {
            t.Append();
            for (auto& c : cells)
                t.FieldByName(c.first).SetValue(c.second);
            t.Post();
        } catch (...) {
            if (t.State() != TDataSetState::Browse)
                t.Cancel();
            db->CheckReferences = checks;
            throw;
        }
        db->CheckReferences = checks;
        return t.StoredCount() - 1;
    }
    int Add(TGVCustomWinAPITable& table, const TCells& cells) { return Add(table, cells, db.get()); }
    // The value of a column of the table's current row.
    static int32_t Int(TGVCustomWinAPITable& table, const char* column)
    {
        return table.Table().FieldByName(column).AsInteger();
    }

    int32_t Function(const std::string& name)
    {
        Add(*db->Functions, {{"Name", S(name)}});
        return Int(*db->Functions, "ID");
    }
    int32_t Structure(const std::string& name, bool isUnion = false, int32_t sizeParam = 0)
    {
        Add(structs, {{"Name", S(name)}, {"IsUnion", B(isUnion)}, {"SizeParam", I(isUnion ? 4 : sizeParam)}});
        return Int(structs, "ID");
    }
    int32_t Type(const std::string& name, int32_t kind, int32_t id = 0)
    {
        TCells cells{{"TypeNamePascal", S(name)}, {"TypeNameC", S(name)}, {"TypeNameBasic", S(name)},
            {"TypeKind", I(kind)}, {"TypeSize", I(4)}};
        if (id)
            cells.push_back({"TypeID", I(id)});
        Add(*db->Types, cells);
        return Int(*db->Types, "TypeID");
    }
    // A parameter of a Types row (kind 3); its ParamID.
    int32_t Param(TGVWinAPICustomParamsTable& table, int32_t owner, int32_t pos, const std::string& name,
        int32_t type = 0, int32_t typeRef = 3)
    {
        Add(table,
            {{"IdentifireID", I(owner)}, {"ParamPos", I(pos)}, {"ParamName", S(name)},
                {"ParamTypeID", I(typeRef)}, {"ParamType", I(type)}});
        return Int(table, "ParamID");
    }
    // A number value of the parameter; its ParamValueID.
    int32_t Value(TGVWinAPIParamValuesTable& values, int32_t paramID, double value)
    {
        Add(values,
            {{"ParamID", I(paramID)}, {"ParamValueType", I(1)}, {"ParamValue", TValue::OfFloat(value)},
                {"ParamValueActive", B(true)}});
        return Int(values, "ParamValueID");
    }
    // Puts the table's cursor on the stored row.
    static void Go(TGVCustomWinAPITable& table, int pos) { ASSERT_TRUE(table.Table().GotoStoredPos(pos)); }
    static int Pos(TGVCustomWinAPITable& table) { return table.Table().CurrentStoredPos(); }
};

// The error text of a failed call, or "" when it succeeded.
inline std::string Failure(HRESULT hr)
{
    return FAILED(hr) ? LastErrorText() : std::string();
}

// The text an operation raised, or "" when it went through.
template <class F> std::string Raised(F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}
