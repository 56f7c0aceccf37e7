#include "apidb/WAPICombinationTables.h"

TGVWinAPIParamValuesCombinationTable::TGVWinAPIParamValuesCombinationTable(TGVTableOwner* database)
    : TGVCustomWinAPITable(database)
{
}

TGVWinAPIFunctionParamValuesCombinationTable::TGVWinAPIFunctionParamValuesCombinationTable(
    TGVTableOwner* database)
    : TGVWinAPIParamValuesCombinationTable(database)
{
    TableName = "FunctionParamsCombination";
    FileName = "FunctionParamsCombination.dat";
}

TGVWinAPIStructureParamValuesCombinationTable::TGVWinAPIStructureParamValuesCombinationTable(
    TGVTableOwner* database)
    : TGVWinAPIParamValuesCombinationTable(database)
{
    TableName = "StructureParamsCombination";
    FileName = "StructureParamsCombination.dat";
}
