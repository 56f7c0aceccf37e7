// The Descriptions table: texts that describe functions.
#pragma once

#include "apidb/WAPIBaseClasses.h"

struct IGVWinAPIDescriptionTable : IGVWinAPITable { };

class TGVWinAPIDescriptionTable : public TGVCustomWinAPITable, public IGVWinAPIDescriptionTable {
public:
    WT_WINAPI_TABLE_SLOTS(TGVCustomWinAPITable)

    explicit TGVWinAPIDescriptionTable(TGVTableOwner* database);
};
