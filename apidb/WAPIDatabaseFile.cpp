// Opening, loading, saving and closing the database and its tables.
#include "apidb/WAPIDatabase.h"

HRESULT TGVWinAPIDatabase::Open()
{
    return E_NOTIMPL;
}

HRESULT TGVWinAPIDatabase::Get_Saved(VARIANT_BOOL* Value)
{
    return E_NOTIMPL;
}

HRESULT TGVWinAPIDatabase::Save()
{
    return E_NOTIMPL;
}

HRESULT TGVWinAPIDatabase::SaveProperties()
{
    return E_NOTIMPL;
}

HRESULT TGVWinAPIDatabase::LoadFromFile(BSTR FileName, VARIANT_BOOL* Value)
{
    return E_NOTIMPL;
}

HRESULT TGVWinAPIDatabase::Close()
{
    return E_NOTIMPL;
}
