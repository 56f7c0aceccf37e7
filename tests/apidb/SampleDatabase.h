// A small signature database on disk that describes real Windows functions: CreateFileA with its seven
// parameters and the values of dwCreationDisposition and dwDesiredAccess, CloseHandle, GetTickCount
// and MessageBoxA, their libraries, the platforms and the links of CreateFileA and CloseHandle to them.
// Written by the database itself, so its files are those Save writes.
#pragma once

#include "DatabaseFiles.h"
#include "SignatureRows.h"

#include <string>

inline TValue F(double v)
{
    return TValue::OfFloat(v);
}

struct SampleDatabaseFolder {
    TempFolder dir;

    SampleDatabaseFolder()
    {
        SignatureDb s;
        s.Put(tiLibraries, {{"LibraryID", I(1)}, {"LibraryName", S("kernel32.dll")}});
        s.Put(tiLibraries, {{"LibraryID", I(2)}, {"LibraryName", S("user32.dll")}});
        const char* platforms[] = {"Windows 95", "Windows 98", "Windows NT", "Windows 2000", "Windows XP"};
        for (int i = 0; i < 5; ++i)
            s.Put(tiPlatforms, {{"PlatformID", I(i + 1)}, {"PlatformName", S(platforms[i])}});
        struct Type {
            const char *pascalName, *cName, *basicName;
            int kind, size;
        } types[] = {{"Cardinal", "DWORD", "Long", 10, 4}, {"PChar", "LPCSTR", "String", 2, 4},
            {"THandle", "HANDLE", "Long", 10, 4}, {"BOOL", "BOOL", "Boolean", 3, 4},
            {"Pointer", "LPVOID", "Any", 13, 4}, {"HWND", "HWND", "Long", 10, 4},
            {"UINT", "UINT", "Long", 10, 4}};
        int typeID = 0;
        for (const Type& t : types)
            s.Put(tiTypes,
                {{"TypeID", I(++typeID)}, {"TypeNamePascal", S(t.pascalName)}, {"TypeNameC", S(t.cName)},
                    {"TypeNameBasic", S(t.basicName)}, {"TypeKind", I(t.kind)}, {"TypeSize", I(t.size)}});
        struct Function {
            const char* name;
            int library, result;
        } functions[]
            = {{"CreateFileA", 1, 3}, {"CloseHandle", 1, 4}, {"GetTickCount", 1, 1}, {"MessageBoxA", 2, 7}};
        int functionID = 0;
        for (const Function& f : functions)
            s.Put(tiFunctions,
                {{"ID", I(++functionID)}, {"Name", S(f.name)}, {"LibraryID", I(f.library)},
                    {"ResultType", I(f.result)}, {"ResultTypeID", I(3)}});
        struct Param {
            int function;
            const char* name;
            int type;
        } params[] = {{1, "lpFileName", 2}, {1, "dwDesiredAccess", 1}, {1, "dwShareMode", 1},
            {1, "lpSecurityAttributes", 5}, {1, "dwCreationDisposition", 1}, {1, "dwFlagsAndAttributes", 1},
            {1, "hTemplateFile", 3}, {2, "hObject", 3}, {4, "hWnd", 6}, {4, "lpText", 2}, {4, "lpCaption", 2},
            {4, "uType", 7}};
        int paramID = 0, position = 0, owner = 0;
        for (const Param& p : params) {
            position = p.function == owner ? position + 1 : 0;
            owner = p.function;
            s.Put(tiFunctionParams,
                {{"ParamID", I(++paramID)}, {"IdentifireID", I(p.function)}, {"ParamType", I(p.type)},
                    {"ParamTypeID", I(3)}, {"ParamName", S(p.name)}, {"ParamPos", I(position)}});
        }
        struct Value {
            int param;
            double value;
            bool hex;
        } values[] = {{5, 1, false}, {5, 2, false}, {5, 3, false}, {5, 4, false}, {5, 5, false},
            {2, 2147483648.0, true}, {2, 1073741824.0, true}};
        int valueID = 0;
        for (const Value& v : values)
            s.Put(tiFunctionParamValues,
                {{"ParamValueID", I(++valueID)}, {"ParamID", I(v.param)},
                    {"ParamValueActive", TValue::OfBool(true)}, {"ParamValueType", I(10)},
                    {"ParamValue", F(v.value)}, {"ValueHexadecimal", TValue::OfBool(v.hex)},
                    {"PlatformID", I(-1)}});
        for (int function : {1, 2})
            for (int platform = 1; platform <= 5; ++platform)
                s.Put(tiFunctionPlatformLinks,
                    {{"PlatformID", I(platform)}, {"IdentifireID", I(function)}, {"Compliance", I(0)}});
        EXPECT_EQ(S_OK, s->Set_FileName(Bstr(File())));
        EXPECT_EQ(S_OK, s->Save());
        WriteEmptyTableFiles(dir);
    }
    std::string File() const { return dir.path + "sigbase.wdb"; }
    std::string Read(const std::string& name) const { return dir.Read(name); }
};

// The number of lines of a table file, its header included.
inline size_t LineCount(const std::string& text)
{
    size_t n = 0;
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2))
        ++n;
    return n;
}
