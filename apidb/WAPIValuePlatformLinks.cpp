#include "apidb/WAPIValuePlatformLinks.h"

TGVWinAPIParamValuePlatformLinks::TGVWinAPIParamValuePlatformLinks(TGVTableOwner* database)
    : TGVCustomWinAPITable(database)
{
}
