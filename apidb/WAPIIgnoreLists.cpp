#include "apidb/WAPIIgnoreLists.h"

TGVWinAPICustomParamsIgnoreList::TGVWinAPICustomParamsIgnoreList(TGVTableOwner* database)
    : TGVCustomWinAPITable(database)
{
}

TGVWinAPIFunctionParamsIgnoreList::TGVWinAPIFunctionParamsIgnoreList(TGVTableOwner* database)
    : TGVWinAPICustomParamsIgnoreList(database)
{
    TableName = "FunctionParamsIgnoreList";
    FileName = "FunctionParamsIgnoreList.dat";
}

TGVWinAPIStructureParamsIgnoreList::TGVWinAPIStructureParamsIgnoreList(TGVTableOwner* database)
    : TGVWinAPICustomParamsIgnoreList(database)
{
    TableName = "StructureParamsIgnoreList";
    FileName = "StructureParamsIgnoreList.dat";
}
