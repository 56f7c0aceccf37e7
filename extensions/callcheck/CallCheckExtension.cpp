// callcheck.hxl: a hook extension that checks every CreateFileA call of the target against the API
// signature database before passing it on, and reports each error and warning the check finds, with
// the call's text, to the resource manager. An example of an extension that uses the database.
//
// The check takes the address of the call's first argument on the target's stack: the hook routine's
// own first parameter is that slot, since the hook is called in place of the real routine.
#include "apidb/WAPIBaseInterfaces.h"
#include "runtime/HookType.h"

#include <string>

namespace {

constexpr int32_t kFilesBitmap = 100; // BITMAP resource of this module, see callcheck.rc

IGVResourceManager* g_resources = nullptr;
IGVWinAPIDatabase* g_database = nullptr;
int32_t g_createFileId = -1; // CreateFileA's id in the signature database; -1 when it has none

HANDLE(WINAPI* RealCreateFileA)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) = nullptr;

std::string Ansi(BSTR text)
{
    if (!text)
        return {};
    const int length = static_cast<int>(SysStringLen(text));
    const int n = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, length, out.data(), n, nullptr, nullptr);
    return out;
}

// Checks the call whose first argument lies at FirstSlot and reports its findings. Never raises: it
// runs inside the target's call.
void CheckCall(const void* firstSlot)
{
    if (!g_database || !g_resources || g_createFileId < 0)
        return;
    try {
        BSTR text = nullptr;
        IGVStrings* messages = nullptr;
        const HRESULT hr = g_database->CheckCallEx(
            g_createFileId, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(firstSlot)), &text, &messages);
        // The record names the function itself, and its text is cut to 128 characters: the argument
        // list comes first.
        const std::string call = Ansi(text);
        SysFreeString(text);
        if (FAILED(hr) || !messages)
            return;
        int32_t count = 0;
        messages->Get_Count(&count);
        for (int32_t i = 0; i < count; ++i) {
            BSTR message = nullptr;
            int32_t kind = 0;
            messages->Get_Strings(i, &message);
            messages->Get_Objects(i, &kind);
            const std::string record = call + ": " + Ansi(message);
            SysFreeString(message);
            // Frame nil: the call stack is taken from this routine's caller.
            if (kind == 0)
                g_resources->AddError(0, 0, record.c_str(), 0, g_createFileId, nullptr);
            else
                g_resources->AddWarning(0, 0, record.c_str(), 0, g_createFileId, nullptr);
        }
        messages->Release();
    } catch (...) {
    }
}

HANDLE WINAPI HookedCreateFileA(LPCSTR fileName, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
    DWORD disposition, DWORD flags, HANDLE templateFile)
{
    // Checked as the target passed them, before the real routine sets the error code the caller reads.
    CheckCall(&fileName);
    return RealCreateFileA(fileName, access, share, security, disposition, flags, templateFile);
}

HMODULE ThisModule()
{
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCSTR>(&ThisModule), &module);
    return module;
}

} // namespace

extern "C" void __stdcall InitHookExtension(IHookManager* manager)
{
    const int32_t dll = manager->AddHookDll(ThisModule(), "kernel32.dll", "Checked calls", 0);
    const int32_t group = manager->AddGroup(dll, "Checked calls", kGroupNoUnknownReleaseWarning);
    const int32_t item = manager->AddItem(group, "Checked files", nullptr, 0, kFilesBitmap);
    if (item < 0)
        return;
    g_createFileId = manager->AddItemFunction(item, "CreateFileA",
        reinterpret_cast<void*>(&HookedCreateFileA), reinterpret_cast<void*>(&RealCreateFileA), "");
    g_resources = manager->GetResourceManager();
    g_database = manager->GetWinAPIDatabase();
}

extern "C" void __stdcall FinHookExtension()
{
    if (IGVWinAPIDatabase* database = g_database) {
        g_database = nullptr;
        database->Release();
    }
    if (IGVResourceManager* resources = g_resources) {
        g_resources = nullptr;
        resources->Release();
    }
}
