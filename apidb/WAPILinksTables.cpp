#include "apidb/WAPILinksTables.h"

TGVWinAPICustomLinksTable::TGVWinAPICustomLinksTable(TGVTableOwner* database)
    : TGVCustomWinAPITable(database)
{
}

TGVWinAPIFunctionPlatformLinks::TGVWinAPIFunctionPlatformLinks(TGVTableOwner* database)
    : TGVWinAPICustomLinksTable(database)
{
    TableName = "FunctionPlatformLinks";
    FileName = "FunctionPlatformLinks.dat";
}
