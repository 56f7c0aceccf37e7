#include "apidb/WAPIStringValuesTable.h"

TGVWinAPIStringValuesTable::TGVWinAPIStringValuesTable(TGVTableOwner* database)
    : TGVCustomWinAPITable(database)
{
    TableName = "StringValues";
    FileName = "StringValues.dat";
}
