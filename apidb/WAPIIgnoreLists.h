// The parameter ignore lists: a parameter is not checked when another parameter has a given value.
#pragma once

#include "apidb/WAPIBaseClasses.h"

class TGVWinAPICustomParamsTable;
class TGVWinAPIParamValuesTable;

struct IGVWinAPIParamsIgnoreList : IGVWinAPITable { };

struct IGVWinAPIFunctionParamsIgnoreList : IGVWinAPIParamsIgnoreList { };

struct IGVWinAPIStructureParamsIgnoreList : IGVWinAPIParamsIgnoreList { };

class TGVWinAPICustomParamsIgnoreList : public TGVCustomWinAPITable, public IGVWinAPIParamsIgnoreList {
public:
    WT_WINAPI_TABLE_SLOTS(TGVCustomWinAPITable)

    TGVWinAPICustomParamsTable* ParamsTable = nullptr; // not owned
    TGVWinAPIParamValuesTable* ParamValuesTable = nullptr; // not owned

protected:
    explicit TGVWinAPICustomParamsIgnoreList(TGVTableOwner* database);
};

class TGVWinAPIFunctionParamsIgnoreList : public TGVWinAPICustomParamsIgnoreList,
                                          public IGVWinAPIFunctionParamsIgnoreList {
public:
    WT_WINAPI_TABLE_SLOTS(TGVWinAPICustomParamsIgnoreList)

    explicit TGVWinAPIFunctionParamsIgnoreList(TGVTableOwner* database);
};

class TGVWinAPIStructureParamsIgnoreList : public TGVWinAPICustomParamsIgnoreList,
                                           public IGVWinAPIStructureParamsIgnoreList {
public:
    WT_WINAPI_TABLE_SLOTS(TGVWinAPICustomParamsIgnoreList)

    explicit TGVWinAPIStructureParamsIgnoreList(TGVTableOwner* database);
};
