// Checks of traced calls and results, and the text of a call.
#include "apidb/WAPIDatabase.h"

HRESULT TGVWinAPIDatabase::GetCallText(int32_t Reserved, uint32_t StackAddress, BSTR* Text)
{
    return E_NOTIMPL;
}

HRESULT TGVWinAPIDatabase::CheckCallByName(
    BSTR FunctionName, BSTR LibraryName, uint32_t StackAddress, BSTR* Text, IGVStrings** Messages)
{
    return E_NOTIMPL;
}

HRESULT TGVWinAPIDatabase::CheckCall(int32_t FunctionID, uint32_t StackAddress, IGVStrings** Messages)
{
    return E_NOTIMPL;
}

HRESULT TGVWinAPIDatabase::CheckCallEx(
    int32_t FunctionID, uint32_t StackAddress, BSTR* Text, IGVStrings** Messages)
{
    return E_NOTIMPL;
}

HRESULT TGVWinAPIDatabase::CheckResultByName(
    BSTR FunctionName, BSTR LibraryName, const VARIANT* Result, IGVStrings** Messages)
{
    return E_NOTIMPL;
}

HRESULT TGVWinAPIDatabase::CheckResult(int32_t FunctionID, const VARIANT* Result, IGVStrings** Messages)
{
    return E_NOTIMPL;
}
