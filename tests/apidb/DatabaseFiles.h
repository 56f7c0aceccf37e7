// Database files for tests: the database file as Save writes it and folders that hold one.
#pragma once

#include "TableFixtures.h"

#include <string>
#include <vector>

inline const char* const kDatabaseTableNames[]
    = {"StringValues", "Libraries", "Platforms", "Types", "Constants", "Structures", "Descriptions",
        "Functions", "StructureParams", "FunctionParams", "FunctionPlatformLinks", "FunctionParamValues",
        "FunctionParamsCombination", "StructureParamValues", "StructureParamsCombination", "FunctionPVPL",
        "StructurePVPL", "FunctionParamsIgnoreList", "StructureParamsIgnoreList"};

// Each table's default file name, in table order.
inline std::vector<std::string> DefaultFileNames()
{
    std::vector<std::string> names;
    for (const char* name : kDatabaseTableNames)
        names.push_back(std::string(name) + ".dat");
    return names;
}

// The database file as Save writes it: the section, the table keys in table order, then "IDEType".
inline std::string DatabaseFileText(
    const std::vector<std::string>& fileNames = DefaultFileNames(), const std::string& ideType = "2")
{
    std::string text = "[WinAPIDatabase]\r\n";
    for (size_t i = 0; i < std::size(kDatabaseTableNames); ++i)
        text += std::string(kDatabaseTableNames[i]) + "=" + fileNames[i] + "\r\n";
    return text + "IDEType=" + ideType + "\r\n";
}

// A header-only file for every table that has none yet in the folder.
inline void WriteEmptyTableFiles(const TempFolder& dir)
{
    for (const std::string& name : DefaultFileNames())
        if (dir.Read(name) == "<missing>")
            dir.Write(name, "RecId\r\n");
}

// A temporary folder with "sigbase.wdb" naming the default table files.
struct DatabaseFilesFolder {
    TempFolder dir;
    DatabaseFilesFolder() { dir.Write("sigbase.wdb", DatabaseFileText()); }
    std::string File() const { return dir.path + "sigbase.wdb"; }
};
