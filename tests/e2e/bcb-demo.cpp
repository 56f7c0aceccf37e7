// bcb-demo: a target whose heap blocks come from the C++Builder runtime cc3250mt.dll, imported by name
// so that the host can redirect the calls to the library's replacements. It allocates, reallocates and
// frees in a loop, leaves a few blocks alive and writes one byte past the end of one block before
// freeing it.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

extern "C" {
__declspec(dllimport) void* __cdecl _malloc(size_t size);
__declspec(dllimport) void* __cdecl _calloc(size_t count, size_t size);
__declspec(dllimport) void* __cdecl _realloc(void* p, size_t size);
__declspec(dllimport) void __cdecl _free(void* p);
__declspec(dllimport) LONG __cdecl StandinBadReleases();
}

int main()
{
    for (int i = 0; i < 8; ++i) {
        void* a = _malloc(16 + 8 * i);
        void* b = _calloc(10, 20);
        a = _realloc(a, 400 + 16 * i);
        std::memset(a, 'A', 400 + 16 * i);
        _free(b);
        _free(a);
    }
    for (int size : {24, 48, 96})
        std::memset(_malloc(size), 'L', size);
    auto* damaged = static_cast<char*>(_malloc(100));
    damaged[100] = 'X'; // one byte too far
    _free(damaged);
    std::printf(
        "bcb-demo: left 3 blocks alive, wrote past the end of one, %ld bad releases\n", StandinBadReleases());
    std::fflush(stdout);
    return 0;
}
