// The files the library hands the host: the catalogue written at start-up and the dumps of live
// resources. Reading them never trusts a count or length beyond what the file holds.
#pragma once

#include "runtime/HookType.h"

#include <cstdint>
#include <string>
#include <vector>

struct TCatalogueFunction {
    std::string LibName;
    std::string FuncName;
    uint32_t HookProc = 0;
    uint32_t OrigPtr = 0;
    int32_t Id = -1;
    std::string Extra;
};

struct TCatalogue {
    std::vector<TCatalogueFunction> ItemFunctions;
    std::vector<TCatalogueFunction> FreeFunctions;
    int32_t ImageCount = 0;
};

// False (with Error saying why) when the file cannot be read or is cut short.
bool ReadCatalogue(const std::string& fileName, TCatalogue& catalogue, std::string& error);

struct TDump {
    int32_t ItemIndex = -1;
    int32_t Flag = 0;
    std::vector<TResourceRecord> Records;
};
bool ReadDump(const std::string& fileName, TDump& dump, std::string& error);

// Names a code address for reports: the module whose image holds it.
struct TModuleSpan {
    uint32_t Base = 0;
    uint32_t Size = 0;
    std::string Name; // file name without folder
};
std::string ModuleOf(const std::vector<TModuleSpan>& modules, uint32_t address, uint32_t allocationBase);

// The readable dump report: per item the live count and size, then each record with its size, thread,
// creating function and library and call stack; errors and warnings in their own sections.
std::string FormatDump(const TDump& dump, const std::vector<TModuleSpan>& modules);

// File name without its folder.
std::string BaseName(const std::string& path);
