// crt-demo: a target whose heap blocks come from the debug C runtime MSVCR71D.DLL. It allocates,
// reallocates and frees in a loop, leaves a few blocks alive and writes one byte past the end of one
// block before freeing it.
#include <windows.h>

#include <cstdio>
#include <cstring>

// Imported by name so that the runtime is loaded before the host loads the library; the heap routines
// are looked up, since the program's own C runtime exports the same names.
extern "C" __declspec(dllimport) LONG __cdecl StandinBadReleases();

namespace {

constexpr int kLeaked[] = {24, 48, 96};
constexpr int kDamagedSize = 100;

template <class T> T Routine(HMODULE module, const char* name)
{
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

} // namespace

int main()
{
    HMODULE crt = GetModuleHandleA("MSVCR71D.DLL");
    auto alloc = Routine<void*(__cdecl*)(size_t)>(crt, "malloc");
    auto release = Routine<void(__cdecl*)(void*)>(crt, "free");
    auto resize = Routine<void*(__cdecl*)(void*, size_t)>(crt, "realloc");
    for (int i = 0; i < 8; ++i) {
        void* a = alloc(16 + 8 * i);
        void* b = alloc(200);
        a = resize(a, 400 + 16 * i);
        std::memset(a, 'A', 400 + 16 * i);
        release(b);
        release(a);
    }
    for (int size : kLeaked)
        std::memset(alloc(size), 'L', size);
    auto* damaged = static_cast<char*>(alloc(kDamagedSize));
    damaged[kDamagedSize] = 'X'; // one byte too far
    release(damaged);
    std::printf(
        "crt-demo: left 3 blocks alive, wrote past the end of one, %ld bad releases\n", StandinBadReleases());
    std::fflush(stdout);
    return 0;
}
