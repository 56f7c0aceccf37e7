// The Functions table: API functions with library, result type and result conditions.
#pragma once

#include "apidb/WAPIBaseClasses.h"

struct IGVWinAPIFunctionsTable : IGVWinAPITable { };

class TGVWinAPIFunctionsTable : public TGVWinAPITable, public IGVWinAPIFunctionsTable {
public:
    WT_WINAPI_TABLE_SLOTS(TGVWinAPITable)

    explicit TGVWinAPIFunctionsTable(TGVTableOwner* database);
};
