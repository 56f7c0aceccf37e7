#include "apidb/WAPIParamValuesTables.h"

TGVWinAPIParamValuesTable::TGVWinAPIParamValuesTable(TGVTableOwner* database)
    : TGVCustomWinAPITable(database)
{
}

TGVWinAPIFunctionParamValuesTable::TGVWinAPIFunctionParamValuesTable(TGVTableOwner* database)
    : TGVWinAPIParamValuesTable(database)
{
    TableName = "FunctionParamValues";
    FileName = "FunctionParamValues.dat";
}

TGVWinAPIStructureParamValuesTable::TGVWinAPIStructureParamValuesTable(TGVTableOwner* database)
    : TGVWinAPIParamValuesTable(database)
{
    TableName = "StructureParamValues";
    FileName = "StructureParamValues.dat";
}
