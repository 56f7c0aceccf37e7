#include "apidb/WAPIDescriptionTable.h"

TGVWinAPIDescriptionTable::TGVWinAPIDescriptionTable(TGVTableOwner* database)
    : TGVCustomWinAPITable(database)
{
    TableName = "Descriptions";
    FileName = "Descriptions.dat";
}
