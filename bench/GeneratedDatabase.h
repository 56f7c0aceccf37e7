// A signature database of the size of the real Windows API, written as table files into a folder:
// 10,000 functions in five libraries, 25,000 function parameters, 2,000 parameter values over 2,000
// constants, 500 structures of four members. Function 1 is CreateFileA with its real parameters, types
// and values; the others are made up in the same shapes.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace bench {

constexpr int kFunctions = 10000;
constexpr int kFunctionParams = 25000;
constexpr int kValues = 2000;
constexpr int kStructures = 500;

class TTableFile {
public:
    TTableFile(const std::string& folder, const char* name, const char* header)
        : file_(std::fopen((folder + name + ".dat").c_str(), "wb"))
    {
        if (file_)
            std::fprintf(file_, "RecId;%s\r\n", header);
    }
    ~TTableFile()
    {
        if (file_)
            std::fclose(file_);
    }
    template <class... Cells> void Row(const char* format, Cells... cells)
    {
        if (!file_)
            return;
        std::fprintf(file_, "%d;", ++rows_);
        std::fprintf(file_, format, cells...);
        std::fputs("\r\n", file_);
    }

private:
    FILE* file_;
    int rows_ = 0;
};

// Writes sigbase.wdb and its table files into Folder (which ends in a separator).
inline void WriteGeneratedDatabase(const std::string& folder)
{
    static const char* const tables[]
        = {"StringValues", "Libraries", "Platforms", "Types", "Constants", "Structures", "Descriptions",
            "Functions", "StructureParams", "FunctionParams", "FunctionPlatformLinks", "FunctionParamValues",
            "FunctionParamsCombination", "StructureParamValues", "StructureParamsCombination", "FunctionPVPL",
            "StructurePVPL", "FunctionParamsIgnoreList", "StructureParamsIgnoreList"};
    if (FILE* ini = std::fopen((folder + "sigbase.wdb").c_str(), "wb")) {
        std::fputs("[WinAPIDatabase]\r\n", ini);
        for (const char* t : tables)
            std::fprintf(ini, "%s=%s.dat\r\n", t, t);
        std::fputs("IDEType=2\r\n", ini);
        std::fclose(ini);
    }
    {
        TTableFile t(folder, "Libraries", "LibraryID;LibraryName");
        int id = 0;
        for (const char* name : {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll"})
            t.Row("%d;%s", ++id, name);
    }
    {
        TTableFile t(folder, "Platforms", "PlatformID;PlatformName");
        int id = 0;
        for (const char* name : {"Windows NT", "Windows 95", "Windows 98", "Windows 2000", "Windows XP"})
            t.Row("%d;%s", ++id, name);
    }
    {
        // The real kinds first (DWORD, LPCSTR, LPCWSTR, HANDLE, LPVOID, BOOL, ULONG_PTR), then more.
        TTableFile t(folder, "Types", "TypeID;TypeNamePascal;TypeNameC;TypeNameBasic;TypeKind;TypeSize");
        t.Row("1;DWORD;DWORD;Long;10;4");
        t.Row("2;PAnsiChar;LPCSTR;String;2;4");
        t.Row("3;PWideChar;LPCWSTR;String;5;4");
        t.Row("4;THandle;HANDLE;Long;13;4");
        t.Row("5;Pointer;LPVOID;Long;13;4");
        t.Row("6;BOOL;BOOL;Boolean;3;4");
        t.Row("7;ULONG_PTR;ULONG_PTR;Long;10;4");
        for (int id = 8; id <= 60; ++id)
            t.Row("%d;T%d;T%d;Long;%d;4", id, id, id, id % 2 ? 1 : 10);
    }
    {
        TTableFile t(folder, "Constants", "ID;Name;ConstantValue;ConstantHex;ConstantKind");
        t.Row("1;GENERIC_READ;2147483648;True;10");
        t.Row("2;GENERIC_WRITE;1073741824;True;10");
        t.Row("3;FILE_SHARE_READ;1;True;10");
        t.Row("4;FILE_SHARE_WRITE;2;True;10");
        t.Row("5;FILE_SHARE_DELETE;4;True;10");
        t.Row("6;CREATE_NEW;1;False;10");
        t.Row("7;CREATE_ALWAYS;2;False;10");
        t.Row("8;OPEN_EXISTING;3;False;10");
        t.Row("9;OPEN_ALWAYS;4;False;10");
        t.Row("10;TRUNCATE_EXISTING;5;False;10");
        for (int id = 11; id <= kValues; ++id)
            t.Row("%d;CONSTANT_%d;%d;False;1", id, id, id % 64);
    }
    {
        TTableFile t(folder, "Structures", "ID;Name;SizeParam;IsUnion;UsedIn");
        t.Row("1;SECURITY_ATTRIBUTES;1;False;0");
        for (int id = 2; id <= kStructures; ++id)
            t.Row("%d;STRUCT_%d;0;False;0", id, id);
    }
    const char* paramHeader
        = "ParamID;IdentifireID;ParamType;ParamTypeID;ByReference;ArrayRef;ParamName;ParamPos;"
          "ValueUsage;HasValues;HasIgnoreConditions;CheckConditions;ArraySize;ArraySizeKind;"
          "OtherTypesPossible";
    {
        TTableFile t(
            folder, "StructureParams", (std::string(paramHeader) + ";ValueID;ValueIsNotSet").c_str());
        int id = 0;
        t.Row("%d;1;1;3;False;0;nLength;0;False;0;0;0;0;0;False;-1;False", ++id);
        t.Row("%d;1;5;3;False;0;lpSecurityDescriptor;1;False;0;0;0;0;0;False;-1;False", ++id);
        t.Row("%d;1;6;3;False;0;bInheritHandle;2;False;0;0;0;0;0;False;-1;False", ++id);
        for (int s = 2; s <= kStructures; ++s)
            for (int m = 0; m < 4; ++m)
                t.Row("%d;%d;%d;3;False;0;member%d;%d;False;0;0;0;0;0;False;-1;False", ++id, s, 8 + m, m, m);
    }
    {
        TTableFile t(folder, "Functions",
            "ID;Name;LibraryID;ResultType;ResultTypeID;ResultByRef;OrdinalNo;"
            "ResultConditions");
        t.Row("1;CreateFileA;1;4;3;False;0;0");
        for (int id = 2; id <= kFunctions; ++id)
            t.Row("%d;Function%d;%d;1;3;False;%d;0", id, id, 1 + id % 5, id);
    }
    // Parameters: CreateFileA's seven, then the rest spread two or three to a function; every fifth
    // parameter of the others is a flag parameter with values.
    std::vector<int> valueParams;
    {
        TTableFile t(folder, "FunctionParams", paramHeader);
        t.Row("1;1;2;3;False;0;lpFileName;0;False;0;0;65;0;0;False");
        t.Row("2;1;1;3;False;0;dwDesiredAccess;1;True;1;0;0;0;0;False");
        t.Row("3;1;1;3;False;0;dwShareMode;2;True;1;0;0;0;0;False");
        t.Row("4;1;1;2;True;0;lpSecurityAttributes;3;False;0;0;0;0;0;False");
        t.Row("5;1;1;3;False;0;dwCreationDisposition;4;False;1;0;0;0;0;False");
        t.Row("6;1;1;3;False;0;dwFlagsAndAttributes;5;False;0;0;0;0;0;False");
        t.Row("7;1;4;3;False;0;hTemplateFile;6;False;0;0;0;0;0;False");
        int id = 7;
        for (int fn = 2; fn <= kFunctions && id < kFunctionParams; ++fn) {
            const int count = fn % 2 ? 3 : 2;
            for (int pos = 0; pos < count && id < kFunctionParams; ++pos) {
                ++id;
                const bool flags = id % 5 == 0 && int(valueParams.size()) < (kValues - 10) / 2;
                if (flags)
                    valueParams.push_back(id);
                t.Row("%d;%d;%d;3;False;0;param%d;%d;%s;%d;0;0;0;0;False", id, fn, 8 + pos, pos, pos,
                    flags ? "True" : "False", flags ? 1 : 0);
            }
        }
    }
    {
        const char* header
            = "ParamValueID;ParamID;ParamValueActive;ParamValueType;ParamValue;ValueHexadecimal;"
              "ParamValueCondition;Notify;PlatformID";
        TTableFile t(folder, "FunctionParamValues", header);
        int id = 0;
        for (int c : {1, 2})
            t.Row("%d;2;True;4;%d;True;0;False;-1", ++id, c);
        for (int c : {3, 4, 5})
            t.Row("%d;3;True;4;%d;True;0;False;-1", ++id, c);
        for (int c : {6, 7, 8, 9, 10})
            t.Row("%d;5;True;4;%d;False;0;False;-1", ++id, c);
        int constant = 11;
        for (int param : valueParams)
            for (int k = 0; k < 2; ++k)
                t.Row("%d;%d;True;4;%d;True;0;False;-1", ++id, param, constant++);
        TTableFile empty(folder, "StructureParamValues", header);
    }
    TTableFile(folder, "StringValues", "ValueStringID;ValueString");
    TTableFile(folder, "Descriptions", "IdentifireID;Description;IdentifireURL");
    TTableFile(folder, "FunctionPlatformLinks", "PlatformID;IdentifireID;Compliance;Notes");
    TTableFile(folder, "FunctionParamsCombination", "FirstID;SecondID;Combination;PlatformID;ValuesRelation");
    TTableFile(
        folder, "StructureParamsCombination", "FirstID;SecondID;Combination;PlatformID;ValuesRelation");
    TTableFile(folder, "FunctionPVPL", "ParamValueID;PlatformID");
    TTableFile(folder, "StructurePVPL", "ParamValueID;PlatformID");
    TTableFile(folder, "FunctionParamsIgnoreList", "ParamID;ParamValueID;PlatformID;Ignore;Notify");
    TTableFile(
        folder, "StructureParamsIgnoreList", "ParamID;ParamValueID;PlatformID;Ignore;Notify;FunctionID");
}

// A fresh folder under the temporary folder, ending in a separator.
inline std::string NewBenchFolder(const char* name)
{
    char temp[260] = {};
    GetTempPathA(sizeof temp, temp);
    std::string folder = std::string(temp) + name + "-" + std::to_string(GetCurrentProcessId()) + "\\";
    CreateDirectoryA(folder.c_str(), nullptr);
    return folder;
}

} // namespace bench
