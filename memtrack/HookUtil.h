// Texts shared by the memory hooks.
#pragma once

#include <string>

namespace HookUtil {

// The text that names a record made by the routine Name: "Name(...)".
std::string FormatCallText(const std::string& name);

} // namespace HookUtil
