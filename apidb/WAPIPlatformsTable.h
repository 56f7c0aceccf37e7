// The Platforms table: the Windows versions the signatures know.
#pragma once

#include "apidb/WAPIBaseClasses.h"

struct IGVWinAPIPlatformsTable : IGVWinAPITable { };

class TGVWinAPIPlatformsTable : public TGVCustomWinAPITable, public IGVWinAPIPlatformsTable {
public:
    WT_WINAPI_TABLE_SLOTS(TGVCustomWinAPITable)

    explicit TGVWinAPIPlatformsTable(TGVTableOwner* database);
};
