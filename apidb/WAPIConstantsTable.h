// The Constants table: named constants of every value kind.
#pragma once

#include "apidb/WAPIBaseClasses.h"

struct IGVWinAPIConstantsTable : IGVWinAPITable { };

class TGVWinAPIConstantsTable : public TGVWinAPITable, public IGVWinAPIConstantsTable {
public:
    WT_WINAPI_TABLE_SLOTS(TGVWinAPITable)

    explicit TGVWinAPIConstantsTable(TGVTableOwner* database);
};
