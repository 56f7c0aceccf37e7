// Platform link tables: which platforms an item of a parent table supports, and how well.
#pragma once

#include "apidb/WAPIBaseClasses.h"

struct IGVWinAPIFunctionPlatformLinks : IGVWinAPITable { };

class TGVWinAPICustomLinksTable : public TGVCustomWinAPITable {
protected:
    explicit TGVWinAPICustomLinksTable(TGVTableOwner* database);
};

class TGVWinAPIFunctionPlatformLinks : public TGVWinAPICustomLinksTable,
                                       public IGVWinAPIFunctionPlatformLinks {
public:
    WT_WINAPI_TABLE_SLOTS(TGVWinAPICustomLinksTable)

    explicit TGVWinAPIFunctionPlatformLinks(TGVTableOwner* database);
};
