#include "apidb/WAPITypesTable.h"

TGVWinAPITypesTable::TGVWinAPITypesTable(TGVTableOwner* database)
    : TGVCustomWinAPITable(database)
{
    TableName = "Types";
    FileName = "Types.dat";
}
