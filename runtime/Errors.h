// The library's exception: a fixed English message, most often naming the object concerned.
#pragma once

#include <windows.h>

#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message, DWORD helpContext = 0)
        : std::runtime_error(message)
        , HelpContext(helpContext)
    {
    }
    DWORD HelpContext;
};
