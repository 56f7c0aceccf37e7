#include "runtime/HookSeams.h"

namespace {
TWinAPIDatabaseSeam* g_database = nullptr;
TStackWalkers g_walkers;
} // namespace

TWinAPIDatabaseSeam* WinAPIDatabaseSeam()
{
    return g_database;
}
void SetWinAPIDatabaseSeam(TWinAPIDatabaseSeam* seam)
{
    g_database = seam;
}
TStackWalkers& StackWalkers()
{
    return g_walkers;
}
