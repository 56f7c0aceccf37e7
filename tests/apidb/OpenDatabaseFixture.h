// A real database whose tables are open for editing, and the error text of a refused call, for the
// tests of the StringValues, Descriptions, Types and Constants tables.
#pragma once

#include "DatabaseFixture.h"
#include "TableFixtures.h"

#include <string>
#include <utility>
#include <vector>

struct OpenDatabase {
    ComRef<TGVWinAPIDatabase> db = MakeDatabase();
    OpenDatabase()
    {
        for (TGVCustomWinAPITable* table : db->Tables)
            table->Table().Open();
    }
    // Runs a setter with reference checks off, as loading does, and switches them back on.
    template <class F> void Unchecked(F&& body)
    {
        db->CheckReferences = false;
        body();
        db->CheckReferences = true;
    }
};

// Stores a row straight into a table, past its rules: for rows of other tables that refer to the table
// under test.
inline void StoreDirect(
    TGVCustomWinAPITable& table, const std::vector<std::pair<std::string, TValue>>& values)
{
    TMemData& t = table.Table();
    t.AppendDirect(0);
    for (auto& v : values)
        t.SetDirectValue(t.FieldByName(v.first), v.second);
    t.RebuildRecordList();
}

// The message of what the call raises; empty when it raises nothing.
template <class F> std::string RaisedText(F&& body)
{
    try {
        body();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// The error text of a failed interface call; empty when the call succeeded.
inline std::string ErrorTextOf(HRESULT hr)
{
    return SUCCEEDED(hr) ? std::string() : LastErrorText();
}
