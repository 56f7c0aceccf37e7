#include "apidb/WAPILibrariesTable.h"

TGVWinAPILibrariesTable::TGVWinAPILibrariesTable(TGVTableOwner* database)
    : TGVCustomWinAPITable(database)
{
    TableName = "Libraries";
    FileName = "Libraries.dat";
}
