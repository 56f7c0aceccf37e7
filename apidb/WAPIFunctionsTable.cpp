#include "apidb/WAPIFunctionsTable.h"

TGVWinAPIFunctionsTable::TGVWinAPIFunctionsTable(TGVTableOwner* database)
    : TGVWinAPITable(database)
{
    TableName = "Functions";
    FileName = "Functions.dat";
}
