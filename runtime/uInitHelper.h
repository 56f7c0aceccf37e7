// The per-process block as the library opens it at load, and the product folder taken from it.
#pragma once

// Opens "FunctionSharedVars" + the process id into SharedVars (WiretapSharedVars.h) and sets the
// environment variable "Hollenby_Product_Path" to the product folder the host wrote there, so the
// companion libraries are found. Raises when the block cannot be opened.
void SetProductPathVariable();
// Frees SharedVars when unload has not done so already.
void FreeSharedVars();
