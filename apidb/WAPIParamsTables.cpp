#include "apidb/WAPIParamsTables.h"

TGVWinAPICustomParamsTable::TGVWinAPICustomParamsTable(TGVTableOwner* database)
    : TGVCustomWinAPITable(database)
{
}

TGVWinAPIFunctionParamsTable::TGVWinAPIFunctionParamsTable(TGVTableOwner* database)
    : TGVWinAPICustomParamsTable(database)
{
    TableName = "FunctionParams";
    FileName = "FunctionParams.dat";
}

TGVWinAPIStructureParamsTable::TGVWinAPIStructureParamsTable(TGVTableOwner* database)
    : TGVWinAPICustomParamsTable(database)
{
    TableName = "StructureParams";
    FileName = "StructureParams.dat";
}
