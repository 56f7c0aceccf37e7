#include "apidb/WAPIConstantsTable.h"

TGVWinAPIConstantsTable::TGVWinAPIConstantsTable(TGVTableOwner* database)
    : TGVWinAPITable(database)
{
    TableName = "Constants";
    FileName = "Constants.dat";
}
