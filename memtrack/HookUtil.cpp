/*
 * Appends a fixed suffix to a routine name: malloc becomes malloc(...).
 */
#include "memtrack/HookUtil.h"

namespace HookUtil {

std::string FormatCallText(const std::string& name)
{
    return name + "(...)";
}

} // namespace HookUtil
