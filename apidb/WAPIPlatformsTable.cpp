#include "apidb/WAPIPlatformsTable.h"

TGVWinAPIPlatformsTable::TGVWinAPIPlatformsTable(TGVTableOwner* database)
    : TGVCustomWinAPITable(database)
{
    TableName = "Platforms";
    FileName = "Platforms.dat";
}
