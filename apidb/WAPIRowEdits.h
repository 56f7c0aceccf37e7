// Small edits and brackets that the signature tables use on their own rows and on their neighbours'.
#pragma once

#include "apidb/WAPIBaseClasses.h"

#include <string>

// The text without leading and trailing blanks and control characters.
inline std::string TrimBlanks(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}

// One edit of the current row: into edit mode (no change while already editing or appending), the
// value assigned, the row posted, so the table's post rules run.
inline void PostValue(TMemData& table, TField& field, const TValue& value)
{
    table.Edit();
    field.SetValue(value);
    table.Post();
}

inline void PostColumn(TGVCustomWinAPITable& table, const char* column, const TValue& value)
{
    PostValue(table.Table(), table.Table().FieldByName(column), value);
}

// Runs the body, then the cleanup, also when the body raises; a cleanup failure after a failed body is
// dropped so that the body's error reaches the caller.
template <class Body, class Cleanup> void RunThenCleanUp(Body&& body, Cleanup&& cleanup)
{
    try {
        body();
    } catch (...) {
        try {
            cleanup();
        } catch (...) {
        }
        throw;
    }
    cleanup();
}

// Searches a neighbour table: its state saved, its display updates suspended and its filter off for the
// body; state and updates restored afterwards, also when the body raises.
template <class Body> void WithStateSaved(TGVCustomWinAPITable& table, Body&& body)
{
    table.DoPushState();
    table.Table().DisableControls();
    RunThenCleanUp(
        [&] {
            table.DoSetFiltered(false);
            body();
        },
        [&] {
            table.DoPopState();
            table.Table().EnableControls();
        });
}

// As WithStateSaved, keeping only the filter switch: the cursor stays where the body leaves it.
template <class Body> void WithFilterOff(TGVCustomWinAPITable& table, Body&& body)
{
    const bool filtered = table.Table().Filtered();
    table.Table().DisableControls();
    RunThenCleanUp(
        [&] {
            table.DoSetFiltered(false);
            body();
        },
        [&] {
            table.DoSetFiltered(filtered);
            table.Table().EnableControls();
        });
}

// Reference checks switched off for the inner posts of an operation that changes several tables, and
// on again when it ends, also when it fails: a failed step must not leave the database unguarded.
class TReferenceChecksOff {
public:
    explicit TReferenceChecksOff(TGVTableOwner* database)
        : database_(database)
    {
        if (database_)
            database_->SetCheckReferences(false);
    }
    ~TReferenceChecksOff()
    {
        if (database_)
            database_->SetCheckReferences(true);
    }
    TReferenceChecksOff(const TReferenceChecksOff&) = delete;
    TReferenceChecksOff& operator=(const TReferenceChecksOff&) = delete;

private:
    TGVTableOwner* database_;
};

inline bool ReferenceChecksOn(TGVTableOwner* database)
{
    return database && database->GetCheckReferences();
}
