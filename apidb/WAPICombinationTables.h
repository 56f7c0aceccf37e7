// The value combination tables: pairs of parameter values that go together or must not meet.
#pragma once

#include "apidb/WAPIBaseClasses.h"

class TGVWinAPIParamValuesTable;

struct IGVWinAPIParamValuesCombination : IGVWinAPITable { };

class TGVWinAPIParamValuesCombinationTable : public TGVCustomWinAPITable,
                                             public IGVWinAPIParamValuesCombination {
public:
    WT_WINAPI_TABLE_SLOTS(TGVCustomWinAPITable)

    TGVWinAPIParamValuesTable* ParamValuesTable = nullptr; // not owned

protected:
    explicit TGVWinAPIParamValuesCombinationTable(TGVTableOwner* database);
};

class TGVWinAPIFunctionParamValuesCombinationTable : public TGVWinAPIParamValuesCombinationTable {
public:
    explicit TGVWinAPIFunctionParamValuesCombinationTable(TGVTableOwner* database);
};

class TGVWinAPIStructureParamValuesCombinationTable : public TGVWinAPIParamValuesCombinationTable {
public:
    explicit TGVWinAPIStructureParamValuesCombinationTable(TGVTableOwner* database);
};
