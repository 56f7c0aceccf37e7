// Preparing the database for call checks and for names.
#include "apidb/WAPIDatabase.h"

HRESULT TGVWinAPIDatabase::PrepareForCheck()
{
    return E_NOTIMPL;
}

HRESULT TGVWinAPIDatabase::PrepareForNames()
{
    return E_NOTIMPL;
}
