// The host's readers of the catalogue and dump files: what the library writes is read back whole, and a
// file cut short or claiming more than it holds is refused instead of read past its end.
#include <gtest/gtest.h>
#include <windows.h>

#include "host/HostFiles.h"

#include <cstring>
#include <fstream>
#include <string>

namespace {

void Int(std::string& out, int32_t v)
{
    // Copies the four bytes as they lie in memory, which is the little-endian form on Windows.
    out.append(reinterpret_cast<const char*>(&v), 4);
}

void Text(std::string& out, const std::string& s)
{
    // The length goes first and no terminator follows, so an empty text is four zero bytes.
    Int(out, int32_t(s.size()));
    out += s;
}

std::string TempFile(const std::string& bytes)
{
    char folder[MAX_PATH], name[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    // With 0 as its number the call creates the file as well as choosing a free name. The caller
    // deletes it.
    GetTempFileNameA(folder, "hft", 0, name);
    // The temporary stream closes at the end of the statement, so the bytes are on disk before a
    // reader opens the file.
    std::ofstream(name, std::ios::binary) << bytes;
    return name;
}

std::string Catalogue()
{
    // Appends the parts in the order ReadCatalogue takes them: the counted hook with its names and
    // addresses, the free functions, then the images.
    std::string c;
    Int(c, 1);
    Text(c, "kernel32.dll");
    Text(c, "GetProcAddress");
    Int(c, 0x10001000);
    Int(c, 0x10002000);
    Int(c, -1);
    Text(c, "");
    Int(c, 0); // free functions
    Int(c, 1); // images
    BITMAPFILEHEADER h = {};
    h.bfType = 0x4D42;
    // The size covers the header and the six bytes appended after it, so a cut of one byte leaves
    // the image incomplete.
    h.bfSize = sizeof(h) + 6;
    c.append(reinterpret_cast<const char*>(&h), sizeof(h));
    c.append(6, '\0');
    return c;
}

TEST(HostFiles, CatalogueIsReadWholeAndRefusedWhenCutShort)
{
    const std::string whole = Catalogue();
    // Besides the whole file: one byte short ends inside the image, 20 ends right after
    // "kernel32.dll" (4 + 4 + 12 bytes), and 2 ends inside the first count.
    for (size_t cut : {whole.size(), whole.size() - 1, size_t(20), size_t(2)}) {
        SCOPED_TRACE(cut);
        const std::string file = TempFile(whole.substr(0, cut));
        TCatalogue c;
        std::string error;
        const bool ok = ReadCatalogue(file, c, error);
        EXPECT_EQ(ok, cut == whole.size()) << error;
        if (ok) {
            ASSERT_EQ(c.ItemFunctions.size(), 1u);
            EXPECT_EQ(c.ItemFunctions[0].FuncName, "GetProcAddress");
            EXPECT_EQ(c.ItemFunctions[0].HookProc, 0x10001000u);
            EXPECT_EQ(c.ItemFunctions[0].OrigPtr, 0x10002000u);
            EXPECT_EQ(c.ImageCount, 1);
        } else {
            EXPECT_FALSE(error.empty());
        }
        DeleteFileA(file.c_str());
    }
}

TEST(HostFiles, DumpRecordsAreReportedPerItemWithErrorsApart)
{
    TResourceRecord rec[2] = {};
    rec[0].Handle = 0x44;
    rec[0].ItemId = 2;
    rec[0].Size = 10;
    // The name is stored with its length in byte 0 and its characters from byte 1.
    rec[0].ItemName[0] = 5;
    std::memcpy(rec[0].ItemName + 1, "Files", 5);
    rec[0].StackCount = 1;
    rec[0].Stack[0] = {0x00401010, 0x00400000};
    rec[1].Handle = 0x48;
    rec[1].Origin = kOriginError;
    std::string bytes;
    // The file holds two records either way; only the claimed count changes.
    for (int32_t count : {2, 3}) { // 3: more records than the file holds
        SCOPED_TRACE(count);
        bytes.clear();
        Int(bytes, count);
        Int(bytes, -1);
        Int(bytes, 1);
        bytes.append(reinterpret_cast<const char*>(rec), sizeof(rec));
        const std::string file = TempFile(bytes);
        TDump dump;
        std::string error;
        ASSERT_EQ(ReadDump(file, dump, error), count == 2) << error;
        DeleteFileA(file.c_str());
        if (count != 2)
            continue;
        // The base 0x00400000 in this list equals the second value of the stack entry, which gives
        // the stack line its module name.
        const std::string report = FormatDump(dump, {{0x00400000, 0x1000, "app.exe"}});
        EXPECT_NE(report.find("Files                    1 live, 10 bytes"), std::string::npos) << report;
        EXPECT_NE(report.find("stack: 0x00401010 app.exe"), std::string::npos) << report;
        // The record with the error origin is listed under errors and not under an item.
        EXPECT_NE(report.find("errors: 1\n    0x00000048"), std::string::npos) << report;
        EXPECT_NE(report.find("warnings: 0"), std::string::npos) << report;
    }
}

} // namespace
