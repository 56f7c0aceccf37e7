// The StringValues table: texts of string values, by ValueStringID.
#pragma once

#include "apidb/WAPIBaseClasses.h"

struct IGVWinAPIStringValues : IGVWinAPITable { };

class TGVWinAPIStringValuesTable : public TGVCustomWinAPITable, public IGVWinAPIStringValues {
public:
    WT_WINAPI_TABLE_SLOTS(TGVCustomWinAPITable)

    explicit TGVWinAPIStringValuesTable(TGVTableOwner* database);
};
