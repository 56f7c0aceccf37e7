// A whole signature database for tests: the real database object with its nineteen tables, silent so
// that its messages go to the test's message function and not to message boxes.
#pragma once

#include "apidb/WAPIDatabase.h"
#include "dataset/ComRef.h"

inline ComRef<TGVWinAPIDatabase> MakeDatabase(bool silent = true)
{
    auto* db = new TGVWinAPIDatabase(silent);
    db->AddRef();
    return ComRef<TGVWinAPIDatabase>(db);
}
