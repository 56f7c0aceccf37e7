// The parameter tables: the parameters of functions (FunctionParams) and the members of structures
// (StructureParams), over one common base.
#pragma once

#include "apidb/WAPIBaseClasses.h"

class TGVWinAPIParamValuesTable;

struct IGVWinAPIParametersTable : IGVWinAPITable { };

struct IGVWinAPIFunctionParamsTable : IGVWinAPIParametersTable { };

struct IGVWinAPIStructureParamsTable : IGVWinAPIParametersTable { };

class TGVWinAPICustomParamsTable : public TGVCustomWinAPITable, public IGVWinAPIParametersTable {
public:
    WT_WINAPI_TABLE_SLOTS(TGVCustomWinAPITable)

    TGVWinAPIParamValuesTable* ParamValuesTable = nullptr; // not owned

protected:
    explicit TGVWinAPICustomParamsTable(TGVTableOwner* database);
};

class TGVWinAPIFunctionParamsTable : public TGVWinAPICustomParamsTable, public IGVWinAPIFunctionParamsTable {
public:
    WT_WINAPI_TABLE_SLOTS(TGVWinAPICustomParamsTable)

    explicit TGVWinAPIFunctionParamsTable(TGVTableOwner* database);
};

class TGVWinAPIStructureParamsTable : public TGVWinAPICustomParamsTable,
                                      public IGVWinAPIStructureParamsTable {
public:
    WT_WINAPI_TABLE_SLOTS(TGVWinAPICustomParamsTable)

    explicit TGVWinAPIStructureParamsTable(TGVTableOwner* database);
};
