// Where the host product's files live, and loading its companion libraries from there.
#pragma once

#include <windows.h>

#include <string>

// The module that holds the library's own code (the library, or a program it is linked into).
HMODULE LibraryModule();

// The product folder: the process executable's folder (with its trailing "\") when this module is the
// process's main module or a host plug-in (exports "GVPlugInInit"); else the environment variable
// "Hollenby_Product_Path" (at most 260 characters), set at load from the per-process block.
std::string GetProductPath();
// Product folder + "\Extensions".
std::string GetExtensionsPath();
// Loads product folder + "\" + Name, else its "Extensions" folder + "\" + Name; raises Exception
// "File <Name> not found. Product located at: <folder>" when neither loads. An empty product folder
// finds nothing (it would otherwise search the drive's root).
HMODULE LoadProductLibrary(const std::string& name);
