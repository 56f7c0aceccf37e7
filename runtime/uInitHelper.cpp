/*
 * Opens the shared block for the current process id and publishes its product path to the
 * environment.
 */
#include "runtime/uInitHelper.h"

#include "runtime/WiretapSharedVars.h"

#include <windows.h>

void SetProductPathVariable()
{
    FreeSharedVars();
    SharedVars = new TSharedVariables(GetCurrentProcessId());
    SetEnvironmentVariableA("Hollenby_Product_Path", SharedVars->GetProductPath().c_str());
}

void FreeSharedVars()
{
    delete SharedVars;
    SharedVars = nullptr;
}
