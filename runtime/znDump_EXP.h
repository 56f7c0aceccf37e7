// Binding of the crash-dump library znDump.dll, and its set-up at start-up.
#pragma once

#include "runtime/znDumpIntf.h"

#include <string>

// The library's module interface as IDumpLibrary (counted), made on first use; nil when znDump.dll
// gave no module interface. Raises when the library cannot be found.
IDumpLibrary* GetDumpIntf();

// The runtime's switch test: a command-line argument (after the program) that is "-" or "/" followed
// by Name, compared ignoring case. Arguments are split at blanks, double quotes group and are dropped.
bool FindCmdLineSwitch(const char* commandLine, const std::string& name);

// Start-up: only when the process command line carries "EnableDump", initialises the dump library
// with ZNDUMP_INIT_INFO, registers the product's module names and installs the two runtime handlers.
// Dump-library failures raise.
void InitDump();

// The runtime's handlers for a failed assertion and for a call of an abstract method. Nil until
// InitDump installs handlers that have the dump library write a dump; after an abstract call the
// caller then stops as before.
struct TRuntimeErrorHandlers {
    void (*AssertFailed)(const char* expression, const char* file, int line) = nullptr;
    void (*AbstractCall)() = nullptr;
};
TRuntimeErrorHandlers& RuntimeErrorHandlers();

// Unit finalization, after unload: Unload on the proxy and drop it.
void FinalizeDumpBinding();
