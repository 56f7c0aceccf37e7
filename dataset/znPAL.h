// Turns an exception that escapes a safecall interface member into its failure result and the
// calling thread's COM error information.
#pragma once

#include <windows.h>

#include <exception>

// Sets error information with interface GUID_NULL, the exception's message as description and its help
// context, and no source or help file. Answers E_UNEXPECTED, or the code of an EOleSysError when it is
// a failure code. A null exception stands for one that is no std::exception.
HRESULT HandleSafeCallException(const std::exception* e, void* exceptionAddress);
