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

inline void PostValue(TField& field, const TValue& value)
{
    PostValue(field.DataSet(), field, value);
}

inline void PostColumn(TGVCustomWinAPITable& table, const char* column, const TValue& value)
{
    PostValue(table.Table(), table.Table().FieldByName(column), value);
}

// Runs the body on a neighbour table with its display updates suspended and its filter off; afterwards,
// also when the body raises, its filter switch (restoreState false) or its whole saved state with the
// cursor (restoreState true) is put back and its updates resume, also when putting back raises.
template <class Body> void WithFilterSuspended(TGVCustomWinAPITable& table, bool restoreState, Body&& body)
{
    const bool filtered = table.Table().Filtered();
    if (restoreState)
        table.DoPushState();
    table.Table().DisableControls();
    RunThenCleanUp(
        [&] {
            table.DoSetFiltered(false);
            body();
        },
        [&] {
            RunThenCleanUp([&] { restoreState ? table.DoPopState() : table.DoSetFiltered(filtered); },
                [&] { table.Table().EnableControls(); });
        });
}

// Searches a neighbour table: its state saved, its display updates suspended and its filter off for the
// body, all of it restored afterwards.
template <class Body> void WithStateSaved(TGVCustomWinAPITable& table, Body&& body)
{
    WithFilterSuspended(table, true, body);
}

// As WithStateSaved, keeping only the filter switch: the cursor stays where the body leaves it.
template <class Body> void WithFilterOff(TGVCustomWinAPITable& table, Body&& body)
{
    WithFilterSuspended(table, false, body);
}

// Runs an edit the caller cannot finish itself: when it raises, its pending row is cancelled so that no
// later operation posts it unnoticed.
template <class Body> void EditOrCancel(TMemData& table, Body&& body)
{
    try {
        body();
    } catch (...) {
        if (table.State() == TDataSetState::Edit || table.State() == TDataSetState::Insert)
            table.Cancel();
        throw;
    }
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
