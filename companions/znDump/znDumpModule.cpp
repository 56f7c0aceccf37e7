// znDump.dll: the crash-dump library. It keeps a log of every call it receives (the initialisation
// record, the module names, the dump requests) that "ReadDumpLog" hands back, one call per line. Like
// a real crash-dump library it also leaves each dump as a file in the log folder it was given, named
// after the process ("<program>-<process id>.dmp"), so that a dump outlives the process that crashed;
// the file holds the log up to that dump.
#include "runtime/znDumpIntf.h"

#include <cwchar>
#include <mutex>
#include <string>

namespace {

class TDumpLibrary final : public IDumpLibrary {
public:
    HRESULT __stdcall QueryInterface(REFIID iid, void** obj) override
    {
        if (!obj)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IznModuleIntf || iid == IID_IDumpLibrary) {
            *obj = static_cast<IDumpLibrary*>(this);
            return S_OK;
        }
        *obj = nullptr;
        return E_NOINTERFACE;
    }
    // Static object: it lives as long as the DLL.
    ULONG __stdcall AddRef() override { return 2; }
    ULONG __stdcall Release() override { return 1; }

    // No notifier is ever called: the module only goes away with the DLL.
    HRESULT __stdcall AddDestroyNotifier(IModuleDestroyNotifier*) override { return S_OK; }
    HRESULT __stdcall RemoveDestroyNotifier(IModuleDestroyNotifier*) override { return S_OK; }
    HRESULT __stdcall RegisterDestroyNotifier(IModuleDestroyNotifier*) override { return S_OK; }
    HRESULT __stdcall UnregisterDestroyNotifier(IModuleDestroyNotifier*) override { return S_OK; }

    HRESULT __stdcall Initialize(const ZNDUMP_INIT_INFO* info) override
    {
        if (!info)
            return E_POINTER;
        std::wstring line = L"Initialize";
        for (const wchar_t* s : {info->ProductName, info->CompanyName, info->VersionText, info->WebHost,
                 info->BugReportPath, info->LogFolder, info->DbgHelpPath})
            line += L"|" + std::wstring(s ? s : L"");
        line += L"|" + std::to_wstring(info->Options);
        {
            std::lock_guard<std::mutex> l(lock_);
            logFolder_ = info->LogFolder ? info->LogFolder : L"";
        }
        return Log(line);
    }
    HRESULT __stdcall AddModule(const wchar_t* name) override
    {
        return Log(L"AddModule|" + std::wstring(name ? name : L""));
    }
    HRESULT __stdcall WriteDump() override
    {
        HRESULT hr = Log(L"WriteDump");
        if (SUCCEEDED(hr))
            hr = WriteDumpFile();
        return hr;
    }

    HRESULT __stdcall Reserved8() override { return E_NOTIMPL; }
    HRESULT __stdcall Reserved9() override { return E_NOTIMPL; }
    HRESULT __stdcall Reserved10() override { return E_NOTIMPL; }
    HRESULT __stdcall Reserved11() override { return E_NOTIMPL; }
    HRESULT __stdcall Reserved12() override { return E_NOTIMPL; }
    HRESULT __stdcall Reserved14() override { return E_NOTIMPL; }
    HRESULT __stdcall Reserved15() override { return E_NOTIMPL; }
    HRESULT __stdcall Reserved16() override { return E_NOTIMPL; }
    HRESULT __stdcall Reserved17() override { return E_NOTIMPL; }

    int32_t Read(wchar_t* buffer, int32_t size)
    {
        std::lock_guard<std::mutex> l(lock_);
        if (buffer && size > 0) {
            size_t n = log_.size() < size_t(size) ? log_.size() : size_t(size - 1);
            wmemcpy(buffer, log_.data(), n);
            buffer[n] = 0;
        }
        return static_cast<int32_t>(log_.size());
    }

private:
    HRESULT Log(const std::wstring& line)
    {
        try {
            std::lock_guard<std::mutex> l(lock_);
            log_ += line + L"\n";
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

    HRESULT WriteDumpFile()
    {
        try {
            std::lock_guard<std::mutex> l(lock_);
            if (logFolder_.empty())
                return S_OK;
            CreateDirectoryW(logFolder_.c_str(), nullptr);
            wchar_t program[MAX_PATH] = L"";
            const DWORD n = GetModuleFileNameW(nullptr, program, MAX_PATH);
            std::wstring name(program, n < MAX_PATH ? n : 0);
            name = name.substr(name.find_last_of(L"\\/") + 1);
            name = name.substr(0, name.find_last_of(L'.'));
            std::wstring path = logFolder_;
            if (path.back() != L'\\')
                path += L'\\';
            path += name + L"-" + std::to_wstring(GetCurrentProcessId()) + L".dmp";
            HANDLE file = CreateFileW(
                path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE)
                return HRESULT_FROM_WIN32(GetLastError());
            DWORD written = 0;
            const BOOL ok = WriteFile(
                file, log_.data(), static_cast<DWORD>(log_.size() * sizeof(wchar_t)), &written, nullptr);
            CloseHandle(file);
            return ok ? S_OK : E_FAIL;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

    std::mutex lock_;
    std::wstring log_;
    std::wstring logFolder_;
};

TDumpLibrary g_library;

} // namespace

extern "C" void __stdcall GetModuleIntf(IUnknown** intf)
{
    if (!intf)
        return;
    *intf = static_cast<IDumpLibrary*>(&g_library);
}

// Copies the log (at most size - 1 characters and a NUL) and returns its full length.
extern "C" int32_t __stdcall ReadDumpLog(wchar_t* buffer, int32_t size)
{
    return g_library.Read(buffer, size);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(instance);
    return TRUE;
}
