// The Types table: simple types with kind, size and names.
#pragma once

#include "apidb/WAPIBaseClasses.h"

struct IGVWinAPITypesTable : IGVWinAPITable { };

class TGVWinAPITypesTable : public TGVCustomWinAPITable, public IGVWinAPITypesTable {
public:
    WT_WINAPI_TABLE_SLOTS(TGVCustomWinAPITable)

    explicit TGVWinAPITypesTable(TGVTableOwner* database);
};
