// The Libraries table: the libraries that export API functions.
#pragma once

#include "apidb/WAPIBaseClasses.h"

struct IGVWinAPILibrariesTable : IGVWinAPITable { };

class TGVWinAPILibrariesTable : public TGVCustomWinAPITable, public IGVWinAPILibrariesTable {
public:
    WT_WINAPI_TABLE_SLOTS(TGVCustomWinAPITable)

    explicit TGVWinAPILibrariesTable(TGVTableOwner* database);
};
