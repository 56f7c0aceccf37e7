/*
 * Works out the product folder, from the executable's path or from an environment variable, and
 * builds from it the paths that companion libraries are loaded from.
 */
#include "runtime/uProduct.h"

#include "runtime/Errors.h"

namespace {

constexpr DWORD kMaxProductPath = 260;

std::string ExecutableFolder()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A path that was cut returns n == MAX_PATH; like a failure (0), it gives an empty string
    // instead of a wrong folder.
    std::string s(path, n < MAX_PATH ? n : 0);
    // Without a backslash, npos + 1 wraps to 0 and the result is empty.
    return s.substr(0, s.find_last_of('\\') + 1);
}

} // namespace

HMODULE LibraryModule()
{
    HMODULE m = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCSTR>(&LibraryModule), &m);
    return m;
}

std::string GetProductPath()
{
    HMODULE self = LibraryModule();
    if (self == GetModuleHandleA(nullptr) || GetProcAddress(self, "GVPlugInInit"))
        return ExecutableFolder();
    char value[kMaxProductPath + 1];
    DWORD n = GetEnvironmentVariableA("Hollenby_Product_Path", value, sizeof value);
    if (n == 0)
        return {};
    // When the buffer is too small, n counts the terminating null too: a value of 300 characters
    // gives 301, while the second call returns 300. A variable that grew in between returns at
    // least the buffer's size and yields an empty string.
    if (n > kMaxProductPath) {
        // Longer than the buffer: read it whole and keep the first 260 characters.
        std::string whole(n, '\0');
        n = GetEnvironmentVariableA("Hollenby_Product_Path", whole.data(), n);
        whole.resize(n < whole.size() ? n : 0);
        return whole.substr(0, kMaxProductPath);
    }
    return std::string(value, n);
}

std::string GetExtensionsPath()
{
    return GetProductPath() + "\\Extensions";
}

HMODULE LoadProductLibrary(const std::string& name)
{
    std::string folder = GetProductPath();
    if (!folder.empty()) {
        if (HMODULE h = LoadLibraryA((folder + "\\" + name).c_str()))
            return h;
        if (HMODULE h = LoadLibraryA((folder + "\\Extensions\\" + name).c_str()))
            return h;
    }
    throw Exception("File " + name + " not found. Product located at: " + folder);
}
