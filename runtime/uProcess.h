// The debug privilege of the process, which lets the library open other processes as the host does.
#pragma once

// Looks up the three token routines in the loaded advapi32.dll and enables "SeDebugPrivilege".
void InitDebugPrivilege();
// False when a routine is missing, the token cannot be opened for adjusting, or the adjustment fails.
bool EnableDebugPrivilege(bool enable);
