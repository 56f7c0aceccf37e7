#include "apidb/WAPIStructuresTable.h"

TGVWinAPIStructuresTable::TGVWinAPIStructuresTable(TGVTableOwner* database)
    : TGVWinAPITable(database)
{
    TableName = "Structures";
    FileName = "Structures.dat";
}
