// The value platform links tables: on which platforms a parameter value applies.
#pragma once

#include "apidb/WAPIBaseClasses.h"

class TGVWinAPIParamValuesTable;

struct IGVWinAPIParamValuePlatformLinks : IGVWinAPITable { };

// Two instances exist; the database gives each its table and file name.
class TGVWinAPIParamValuePlatformLinks : public TGVCustomWinAPITable,
                                         public IGVWinAPIParamValuePlatformLinks {
public:
    WT_WINAPI_TABLE_SLOTS(TGVCustomWinAPITable)

    explicit TGVWinAPIParamValuePlatformLinks(TGVTableOwner* database);

    TGVWinAPIParamValuesTable* ParamValuesTable = nullptr; // not owned
};
