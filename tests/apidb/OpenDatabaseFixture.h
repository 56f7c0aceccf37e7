// The shared open database with what the tests of the StringValues, Descriptions, Types and Constants
// tables add to it: posts with reference checks off, rows of neighbour tables stored past their rules,
// and the error text of a failed interface call.
#pragma once

#include "SignatureRows.h"

#include <string>
#include <utility>
#include <vector>

struct OpenDatabase : SignatureDb {
    // Runs the body with reference checks off, as loading does, and switches them back on.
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

// The error text of a failed interface call; empty when the call succeeded.
inline std::string ErrorTextOf(HRESULT hr)
{
    return SUCCEEDED(hr) ? std::string() : LastErrorText();
}
