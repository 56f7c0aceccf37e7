// The host's "Functions" mapping of this process.
#pragma once

// Opens the mapping named by the decimal process id followed by "Functions", maps all of it and writes
// the view's own address into its first dword; the view stays mapped for the life of the process.
// A host that made no such mapping is no failure: nothing is mapped then. Returns the view or nil.
void* MapFunctionsArea();
