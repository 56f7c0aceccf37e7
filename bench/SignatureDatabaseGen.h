// A signature database of real size written into a folder for the benchmarks: functions spread over
// 40 libraries with two or three parameters each, values, constants, structures and members, platform
// links and string values, in the files the database itself writes.
#pragma once

#include "apidb/WAPIDatabase.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct TGeneratedDatabase {
    std::string folder; // ends in "\"
    std::string file; // the database file
    int functions = 0;
    int params = 0;
    // Names of functions that exist, with their libraries, in a scattered order.
    std::vector<std::pair<std::string, std::string>> known;
};

inline std::string GeneratedLibraryName(int i)
{
    static const char* const real[] = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll",
        "shell32.dll", "ole32.dll", "oleaut32.dll", "comctl32.dll", "comdlg32.dll", "winmm.dll"};
    return i < 10 ? real[i] : "module" + std::to_string(i) + ".dll";
}

inline std::string GeneratedFunctionName(int i)
{
    static const char* const verbs[] = {"Get", "Set", "Create", "Delete", "Open", "Close", "Query", "Enum"};
    static const char* const nouns[]
        = {"Window", "File", "Object", "Handle", "Key", "Value", "Process", "Thread"};
    return std::string(verbs[i % 8]) + nouns[(i / 8) % 8] + std::to_string(i) + ((i & 1) ? "W" : "A");
}

// Writes the database; the rows go straight into the tables and every table saves its own file.
inline TGeneratedDatabase GenerateSignatureDatabase(const std::string& folder, int functions, int params)
{
    TGeneratedDatabase out;
    out.folder = folder;
    out.file = folder + "sigbase.wdb";
    out.functions = functions;
    out.params = params;
    CreateDirectoryA(folder.c_str(), nullptr);
    auto* db = new TGVWinAPIDatabase(true);
    db->AddRef();
    for (TGVCustomWinAPITable* t : db->Tables)
        t->Table().Open();
    auto row = [&](int32_t index, std::initializer_list<std::pair<const char*, TValue>> cells) {
        TMemData& t = db->Table(index)->Table();
        t.AppendDirect(0);
        for (auto& c : cells)
            t.SetDirectValue(t.FieldByName(c.first), c.second);
    };
    auto I = TValue::OfInt;
    auto S = TValue::OfStr;
    const int libraries = 40, types = 60;
    for (int i = 0; i < libraries; ++i)
        row(tiLibraries, {{"LibraryID", I(i + 1)}, {"LibraryName", S(GeneratedLibraryName(i))}});
    const char* platforms[] = {"Windows 95", "Windows 98", "Windows NT", "Windows 2000", "Windows XP"};
    for (int i = 0; i < 5; ++i)
        row(tiPlatforms, {{"PlatformID", I(i + 1)}, {"PlatformName", S(platforms[i])}});
    static const int kinds[] = {1, 10, 13, 2, 9, 6, 3, 7};
    for (int i = 0; i < types; ++i) {
        const std::string name = "TYPE" + std::to_string(i);
        row(tiTypes,
            {{"TypeID", I(i + 1)}, {"TypeNamePascal", S("T" + name)}, {"TypeNameC", S(name)},
                {"TypeNameBasic", S(name + "_B")}, {"TypeKind", I(kinds[i % 8])}, {"TypeSize", I(4)}});
    }
    for (int i = 0; i < 100; ++i)
        row(tiStringValues, {{"ValueStringID", I(i + 1)}, {"ValueString", S("text " + std::to_string(i))}});
    for (int i = 0; i < 1000; ++i)
        row(tiConstants,
            {{"ID", I(i + 1)}, {"Name", S("CONSTANT_" + std::to_string(i))},
                {"ConstantValue", TValue::OfFloat(i * 3)}, {"ConstantKind", I(10)}});
    for (int i = 0; i < 200; ++i)
        row(tiStructures, {{"ID", I(i + 1)}, {"Name", S("STRUCT" + std::to_string(i))}, {"SizeParam", I(0)}});
    static const char* const members[] = {"cbSize", "dwFlags", "hwnd", "lpData", "cch"};
    for (int i = 0; i < 1000; ++i)
        row(tiStructureParams,
            {{"ParamID", I(i + 1)}, {"IdentifireID", I(i / 5 + 1)}, {"ParamType", I(1)},
                {"ParamTypeID", I(3)}, {"ParamName", S(members[i % 5])}, {"ParamPos", I(i % 5)}});
    int paramID = 0;
    for (int f = 0; f < functions; ++f) {
        const std::string name = GeneratedFunctionName(f);
        const std::string library = GeneratedLibraryName(f % libraries);
        row(tiFunctions,
            {{"ID", I(f + 1)}, {"Name", S(name)}, {"LibraryID", I(f % libraries + 1)},
                {"ResultType", I(f % types + 1)}, {"ResultTypeID", I(3)}});
        if (f % 7 == 0)
            out.known.emplace_back(name, library);
        // Two or three parameters each, as many in all as asked.
        const int left = params - paramID, functionsLeft = functions - f;
        const int count = functionsLeft > 0 ? (left + functionsLeft - 1) / functionsLeft : 0;
        for (int p = 0; p < count; ++p)
            row(tiFunctionParams,
                {{"ParamID", I(++paramID)}, {"IdentifireID", I(f + 1)}, {"ParamType", I((f + p) % types + 1)},
                    {"ParamTypeID", I(3)}, {"ParamName", S("param" + std::to_string(p))},
                    {"ParamPos", I(p)}});
    }
    for (int v = 0; v < 5000 && v < paramID; ++v)
        row(tiFunctionParamValues,
            {{"ParamValueID", I(v + 1)}, {"ParamID", I(v + 1)}, {"ParamValueActive", TValue::OfBool(true)},
                {"ParamValueType", I(10)}, {"ParamValue", TValue::OfFloat(v)}, {"PlatformID", I(-1)}});
    for (int l = 0; l < 300; ++l)
        row(tiFunctionPlatformLinks,
            {{"PlatformID", I(l % 5 + 1)}, {"IdentifireID", I(l / 5 + 1)}, {"Compliance", I(0)}});
    for (TGVCustomWinAPITable* t : db->Tables) {
        t->Table().RebuildRecordList();
        t->DoSaveToFile(folder + t->FileName);
    }
    db->FileName = std::wstring(out.file.begin(), out.file.end());
    db->Save();
    db->Release();
    // A scattered order, so that the lookups do not walk the table from its start.
    for (size_t i = 0; i + 1 < out.known.size(); i += 2)
        std::swap(out.known[i], out.known[out.known.size() - 1 - i / 2]);
    return out;
}

inline void RemoveGeneratedDatabase(const TGeneratedDatabase& generated)
{
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((generated.folder + "*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do
            DeleteFileA((generated.folder + fd.cFileName).c_str());
        while (FindNextFileA(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryA(generated.folder.c_str());
}

} // namespace bench
