// The Structures table: structures and unions.
#pragma once

#include "apidb/WAPIBaseClasses.h"

struct IGVWinAPIStructuresTable : IGVWinAPITable { };

class TGVWinAPIStructuresTable : public TGVWinAPITable, public IGVWinAPIStructuresTable {
public:
    WT_WINAPI_TABLE_SLOTS(TGVWinAPITable)

    explicit TGVWinAPIStructuresTable(TGVTableOwner* database);
};
