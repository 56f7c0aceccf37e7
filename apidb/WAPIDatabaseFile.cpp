// Opening, loading, saving and closing the database: the database file, an INI file whose section
// "WinAPIDatabase" names each table's file and holds the naming style, and the tables' own files.
#include "apidb/WAPIDatabase.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

const char kSection[] = "WinAPIDatabase";
const char kIDEType[] = "IDEType";

std::wstring Wide(BSTR text)
{
    // A null BSTR becomes an empty text. The length comes from SysStringLen, not from the first
    // NUL, so a text with NULs inside keeps its full length.
    return std::wstring(text ? text : L"", text ? SysStringLen(text) : 0);
}

bool FileExists(const std::string& name)
{
    const DWORD attributes = GetFileAttributesA(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsReadOnlyFile(const std::string& name)
{
    const DWORD attributes = GetFileAttributesA(name.c_str());
    // A missing file counts as writable here, so saving to a new name passes CanWriteDatabaseFile.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

// The profile services look for a name without a folder in the Windows folder, while the existence tests
// and the table files take it from the current one: both must mean the same file.
std::string ProfilePath(const std::string& name)
{
    char full[MAX_PATH];
    const DWORD n = GetFullPathNameA(name.c_str(), MAX_PATH, full, nullptr);
    // When the buffer is too small, n is the size needed, which exceeds MAX_PATH, and the buffer
    // holds no usable path; then, as on failure with 0, the name is returned unchanged.
    return n > 0 && n < MAX_PATH ? std::string(full, n) : name;
}

// A NUL-separated list of texts from the profile services; the buffer grows until the answer fits.
std::string ReadProfile(const std::string& file, const char* key)
{
    std::vector<char> buffer(4096);
    for (;;) {
        const DWORD n
            = GetPrivateProfileStringA(kSection, key, "", buffer.data(), DWORD(buffer.size()), file.c_str());
        // A cut answer is reported as size - 1 for a single value and size - 2 for a list of keys.
        // With 4096 bytes, 4094 or 4095 therefore means try again with 8192, while 4093 is taken
        // as complete.
        if (n + 2 < buffer.size())
            return std::string(buffer.data(), n);
        buffer.resize(buffer.size() * 2);
    }
}

// The key names come as "name\0name\0...".
size_t SectionKeyCount(const std::string& file)
{
    const std::string keys = ReadProfile(file, nullptr);
    size_t count = 0;
    for (char c : keys)
        count += c == '\0';
    // The last name may come with or without its closing NUL: "A\0B\0" gives 2 separators, "A\0B"
    // gives 1 plus 1 for the open end, and an empty section gives 0.
    return count + (!keys.empty() && keys.back() != '\0');
}

// A decimal integer, the whole text; -1 for anything else, as for a missing key.
int32_t ProfileInteger(const std::string& text)
{
    // Without this test strtoll would turn an empty text into 0, and a missing key would look like
    // a valid value.
    if (text.empty())
        return -1;
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // end must reach the closing NUL, so "12x" gives -1. errno catches what overflows long long,
    // the comparisons what overflows 32 bits, such as 3000000000.
    if (*end != '\0' || errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
        return -1;
    return static_cast<int32_t>(value);
}

void WriteProfile(const std::string& file, const char* key, const std::string& value)
{
    if (!WritePrivateProfileStringA(kSection, key, value.c_str(), file.c_str()))
        throw Exception("Cannot write the database file " + file);
}

void FlushProfile(const std::string& file)
{
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, file.c_str());
}

} // namespace

void TGVWinAPIDatabase::Notify(const std::string& text, UINT flags) const
{
    if (!Silent)
        ShowDatabaseMessage(text, flags);
}

bool TGVWinAPIDatabase::LoadDatabaseFile(const std::wstring& fileName)
{
    const std::string profile = ProfilePath(AnsiText(fileName));
    bool result = SectionKeyCount(profile) == Tables.size() + 1;
    if (result) {
        for (TGVCustomWinAPITable* table : Tables) {
            std::string name = ReadProfile(profile, table->TableName.c_str());
            // Rows that came from another file, or were made here, are not this file's.
            if (name != table->FileName)
                table->HoldsFileRows = false;
            table->FileName = std::move(name);
            if (table->FileName.empty()) {
                result = false;
                break;
            }
        }
    }
    if (result) {
        const int32_t ideType = ProfileInteger(ReadProfile(profile, kIDEType));
        if (ideType == -1) {
            result = false;
        } else {
            IDEType = static_cast<uint8_t>(ideType);
            SetTypeNameField(IDEType);
        }
    }
    FileName = fileName;
    if (!result) {
        Notify("Incorrect file format or file is invalid.\n\rDatabase is not loaded.", MB_ICONSTOP);
        return false;
    }
    // The tables now stand for the files the database names; those not read yet hold none of their rows.
    for (TGVCustomWinAPITable* table : Tables)
        if (!table->Loaded)
            table->HoldsFileRows = false;
    return true;
}

bool TGVWinAPIDatabase::LoadAll(const std::wstring& fileName)
{
    if (!FileExists(AnsiText(fileName))) {
        Notify("File does not exist.", MB_ICONSTOP);
        return false;
    }
    if (!LoadDatabaseFile(fileName))
        return false;
    // The tables resolve names without a drive against the database file, which is fileName by now.
    // Each table is judged by this load: one loaded before keeps its Loaded whatever this load did.
    for (TGVCustomWinAPITable* table : Tables)
        if (!table->DoLoadFromFile(table->FileName))
            return false;
    FileName = fileName;
    return true;
}

HRESULT TGVWinAPIDatabase::Open()
{
    return WAPISafeCall([&] {
        bool loaded;
        if (!DeferTableLoading) {
            loaded = LoadAll(FileName);
        } else if (FileExists(AnsiText(FileName))) {
            loaded = LoadDatabaseFile(FileName);
        } else {
            loaded = false;
            if (!Silent)
                ShowDatabaseMessageW(L"File '" + FileName + L"' does not exits.", MB_ICONSTOP);
        }
        if (!loaded)
            return;
        for (TGVCustomWinAPITable* table : Tables) {
            if (FAILED(table->put_Active(VARIANT_TRUE)))
                throw Exception("Cannot open the " + table->TableName + " table");
        }
        Loaded = true;
    });
}

HRESULT TGVWinAPIDatabase::LoadFromFile(BSTR FileName, VARIANT_BOOL* Value)
{
    return WAPISafeCall([&] {
        VARIANT_BOOL& out = WAPIOut(Value);
        // The parameter hides the member of the same name; LoadAll stores it in the member. Loaded
        // of the database is not set here, unlike in Open.
        out = LoadAll(Wide(FileName)) ? VARIANT_TRUE : VARIANT_FALSE;
    });
}

HRESULT TGVWinAPIDatabase::Close()
{
    return WAPISafeCall([&] {
        // Cleared first, so that a table that fails to close does not leave the database marked as
        // loaded.
        Loaded = false;
        for (TGVCustomWinAPITable* table : Tables) {
            table->DoEmptyTable();
            if (FAILED(table->put_Active(VARIANT_FALSE)))
                throw Exception("Cannot close the " + table->TableName + " table");
        }
    });
}

bool TGVWinAPIDatabase::CanWriteDatabaseFile(const char* unnamed, const char* readOnly)
{
    const std::string name = AnsiText(FileName);
    if (name.empty()) {
        Notify(std::string("Cannot save ") + unnamed + ", since the database file name is not specified.",
            MB_ICONSTOP);
        return false;
    }
    if (IsReadOnlyFile(name)) {
        Notify(std::string("Cannot save ") + readOnly + ", since the " + name + " file is read-only.",
            MB_ICONEXCLAMATION);
        return false;
    }
    return true;
}

HRESULT TGVWinAPIDatabase::Save()
{
    return WAPISafeCall([&] {
        if (!CanWriteDatabaseFile("WinAPI Database", "database"))
            return;
        const std::string profile = ProfilePath(AnsiText(FileName));
        for (TGVCustomWinAPITable* table : Tables)
            WriteProfile(profile, table->TableName.c_str(), table->FileName);
        WriteProfile(profile, kIDEType, std::to_string(IDEType));
        FlushProfile(profile);
        PropertiesSaved = 1;
        for (TGVCustomWinAPITable* table : Tables) {
            if (table->FileName.empty()) {
                Notify("The file name is not specified for the " + table->TableName + " table.\n\rThe "
                        + table->TableName + " table is not saved.",
                    MB_ICONSTOP);
            } else if (!table->Saved && table->HoldsFileRows) {
                // A table that does not hold its file's rows (emptied, or never loaded from it) would
                // write over the file what little it holds.
                table->DoSaveToFile(table->FileName);
            }
        }
    });
}

HRESULT TGVWinAPIDatabase::SaveProperties()
{
    return WAPISafeCall([&] {
        if (!CanWriteDatabaseFile("database properties", "database properties"))
            return;
        const std::string profile = ProfilePath(AnsiText(FileName));
        WriteProfile(profile, kIDEType, std::to_string(IDEType));
        FlushProfile(profile);
        PropertiesSaved = 1;
    });
}

HRESULT TGVWinAPIDatabase::Get_Saved(VARIANT_BOOL* Value)
{
    return WAPISafeCall([&] {
        bool saved = true;
        for (TGVCustomWinAPITable* table : Tables) {
            if (!table->Saved) {
                saved = false;
                break;
            }
        }
        WAPIOut(Value) = saved && PropertiesSaved ? VARIANT_TRUE : VARIANT_FALSE;
    });
}
