// The built library loads into a process, exports Init under its plain name and unloads again.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

std::string BesideThisProgram(const char* file)
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    return s.substr(0, s.find_last_of("\\/") + 1) + file;
}

TEST(LibraryLoad, LoadsExportsInitAndFrees)
{
    HMODULE lib = LoadLibraryA(BesideThisProgram("WiretapHook.dll").c_str());
    ASSERT_NE(lib, nullptr) << "LoadLibrary failed: " << GetLastError();
    EXPECT_NE(GetProcAddress(lib, "Init"), nullptr);
    EXPECT_EQ(GetProcAddress(lib, "Init@0"), nullptr);
    EXPECT_EQ(GetProcAddress(lib, "_Init@0"), nullptr);
    EXPECT_TRUE(FreeLibrary(lib));
}

TEST(LibraryLoad, CarriesTheItemBitmaps)
{
    HMODULE lib = LoadLibraryExA(BesideThisProgram("WiretapHook.dll").c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(lib, nullptr);
    for (int id = 1000; id <= 1006; ++id) {
        HRSRC res = FindResourceA(lib, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(2)); // RT_BITMAP
        ASSERT_NE(res, nullptr) << "bitmap " << id;
        const auto* info = static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(lib, res)));
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->biWidth, 14) << "bitmap " << id;
        EXPECT_EQ(info->biHeight, 14) << "bitmap " << id;
    }
    FreeLibrary(lib);
}

} // namespace
