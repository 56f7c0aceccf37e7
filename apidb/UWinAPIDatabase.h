// The one API signature database of the process: opened at start-up with deferred table loading, asked
// for the id of every hooked function and for the names of an id, handed to hook extensions, released
// at unload. While it is open it is the hook runtime's WinAPIDatabaseSeam().
#pragma once

#include "dataset/ComRef.h"

#include <cstdint>
#include <string>

// Only declared: the hook runtime includes this unit beside headers that the host type library's
// declarations would clash with.
struct IGVWinAPIDatabase;

// Nil before InitWinAPIDatabase and after FreeWinAPIDatabase.
extern ComRef<IGVWinAPIDatabase> GlobalWinAPIDatabase;

// Creates the database, silent or not, and opens Dir + "sigbase.wdb" (Dir ends with its "\"; nothing is
// put between them) with deferred table loading; once it is open, the Functions and Libraries tables
// are loaded. Answers whether the database file opened; the database exists either way and answers -1
// for every function while its tables are empty.
bool InitWinAPIDatabase(const std::string& Dir, bool Silent);
// Releases the process's reference; extensions that still hold one keep the database alive.
void FreeWinAPIDatabase();
// The ID of the first Functions row in storage order named FunctionName exactly whose library is
// LibraryName (ASCII letters compared without regard to case) or that belongs to no library; -1 when
// none, and while there is no database. Raises what the Functions table raises.
int32_t GetWinAPIFunctionID(const std::wstring& FunctionName, const std::wstring& LibraryName);
