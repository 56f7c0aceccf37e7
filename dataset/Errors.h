// Exceptions of the data-set framework. Every one carries the message that reaches the host as the
// description of its error information.
#pragma once

#include "runtime/Errors.h"

#include <windows.h>

#include <stdexcept>
#include <string>

// A failure that carries its own COM result code (a failed type-library call, for example).
class EOleSysError : public Exception {
public:
    EOleSysError(const std::string& message, HRESULT code)
        : Exception(message)
        , ErrorCode(code)
    {
    }
    HRESULT ErrorCode;
};

// An object freed directly while interface references to it are alive.
class EInvalidPointer : public Exception {
public:
    EInvalidPointer()
        : Exception("Invalid pointer operation")
    {
    }
};

// Data-set and field errors: wrong state, unknown field, bad value, refused record.
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};
