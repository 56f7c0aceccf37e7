// Lookups of the database and its function-platform links.
#include "apidb/WAPIDatabase.h"

HRESULT TGVWinAPIDatabase::SetFunctionPlatformLink(
    BSTR FunctionName, BSTR PlatformName, BYTE Compliance, BSTR Notes, VARIANT_BOOL* Value)
{
    return E_NOTIMPL;
}

HRESULT TGVWinAPIDatabase::DeleteFunctionPlatformLink(
    BSTR FunctionName, BSTR PlatformName, VARIANT_BOOL* Value)
{
    return E_NOTIMPL;
}

HRESULT TGVWinAPIDatabase::GetFunctionPlatformsByName(BSTR FunctionName, IGVStrings** Value)
{
    return E_NOTIMPL;
}

HRESULT TGVWinAPIDatabase::GetFunctionCompliance(BSTR PlatformName, BSTR FunctionName, BYTE* Value)
{
    return E_NOTIMPL;
}

HRESULT TGVWinAPIDatabase::IsNameInLibrary(BSTR LibraryName, BSTR Name, VARIANT_BOOL* Value)
{
    return E_NOTIMPL;
}
