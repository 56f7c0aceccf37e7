// release-target: a target that ends the moment the host releases its entry point. A thread started
// before the entry point (from a TLS callback) watches the entry bytes: once the host holds the main
// thread there in a jump to itself and then writes the original bytes back, the watcher ends the
// process with exit code 0, while the host may still be busy with the release.
#include <windows.h>

namespace {

const volatile BYTE* EntryPoint()
{
    auto* base = reinterpret_cast<const BYTE*>(GetModuleHandleA(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    return base + nt->OptionalHeader.AddressOfEntryPoint;
}

bool Held(const volatile BYTE* entry)
{
    return entry[0] == 0xEB && entry[1] == 0xFE;
}

DWORD WINAPI Watch(void*)
{
    const volatile BYTE* entry = EntryPoint();
    for (DWORD start = GetTickCount(); !Held(entry);) {
        if (GetTickCount() - start > 30000)
            ExitProcess(3);
        Sleep(1);
    }
    while (Held(entry)) {
    }
    ExitProcess(0);
}

void NTAPI OnTls(PVOID, DWORD reason, PVOID)
{
    static bool started = false;
    if (reason == DLL_PROCESS_ATTACH && !started) {
        started = true;
        if (HANDLE t = CreateThread(nullptr, 0, &Watch, nullptr, 0, nullptr))
            CloseHandle(t);
    }
}

} // namespace

extern "C" __attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK g_releaseTargetTls = OnTls;

// Never reached while the watcher runs: it ends the process first.
int main()
{
    Sleep(30000);
    return 4;
}
