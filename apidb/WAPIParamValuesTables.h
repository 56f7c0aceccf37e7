// The parameter values tables: allowed and notable values of function parameters (FunctionParamValues)
// and of structure members (StructureParamValues).
#pragma once

#include "apidb/WAPIBaseClasses.h"

class TGVWinAPICustomParamsTable;
class TGVWinAPIParamValuesCombinationTable;
class TGVWinAPIParamValuePlatformLinks;

struct IGVWinAPIParamValues : IGVWinAPITable { };

class TGVWinAPIParamValuesTable : public TGVCustomWinAPITable, public IGVWinAPIParamValues {
public:
    WT_WINAPI_TABLE_SLOTS(TGVCustomWinAPITable)

    TGVWinAPICustomParamsTable* ParamsTable = nullptr; // not owned
    TGVWinAPIParamValuesCombinationTable* CombinationTable = nullptr; // not owned
    TGVWinAPIParamValuePlatformLinks* PlatformLinksTable = nullptr; // not owned

protected:
    explicit TGVWinAPIParamValuesTable(TGVTableOwner* database);
};

class TGVWinAPIFunctionParamValuesTable : public TGVWinAPIParamValuesTable {
public:
    explicit TGVWinAPIFunctionParamValuesTable(TGVTableOwner* database);
};

class TGVWinAPIStructureParamValuesTable : public TGVWinAPIParamValuesTable {
public:
    explicit TGVWinAPIStructureParamValuesTable(TGVTableOwner* database);
};
