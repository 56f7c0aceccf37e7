// The stack helper library, which the library loads at start-up and never calls into.
#pragma once

#include <string>

// Extensions folder + "\unwindsvc.dll".
std::string StackHelperPath();
// Start-up: loads the helper; its handle is not kept and a failure is ignored.
void LoadStackHelper();
