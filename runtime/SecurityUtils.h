// The security attributes that every kernel object the library creates for the host carries: its
// mappings and the host channel.
#pragma once

#include <windows.h>

// The attributes, or nullptr when they could not be built (callers then use default security). They are
// built the first time anything asks for them, at the latest while the library loads, and freed when it
// unloads.
SECURITY_ATTRIBUTES* GetSecurityAttributes();
// The descriptor the attributes point to, or nullptr when it could not be built.
PSECURITY_DESCRIPTOR GetSecurityDescriptor();
