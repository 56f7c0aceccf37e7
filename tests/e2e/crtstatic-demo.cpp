// crtstatic-demo: a target that links the debug C runtime statically (the stand-in's debug heap built
// into the program itself). It allocates, reallocates and frees in a loop, leaves a few blocks alive and
// writes one byte past the end of one block before freeing it. Then it unloads the library, as a target
// may, and goes on allocating: the runtime must have its own hook and its own base-allocator calls back.
#include <windows.h>

#include <cstdio>
#include <cstring>

using TAllocHook = int(__cdecl*)(int, void*, size_t, int, long, const unsigned char*, int);

extern "C" {
void* __cdecl CrtMalloc(size_t);
void __cdecl CrtFree(void*);
void* __cdecl CrtRealloc(void*, size_t);
void* __cdecl CrtExpand(void*, size_t);
TAllocHook __cdecl CrtGetAllocHook();
LONG __cdecl StandinBadReleases();
}

namespace {

constexpr int kLeaked[] = {24, 48, 96};
constexpr int kDamagedSize = 100;
constexpr int kAfterUnload = 100;

} // namespace

int main()
{
    for (int i = 0; i < 8; ++i) {
        void* a = CrtMalloc(16 + 8 * i);
        void* b = CrtMalloc(200);
        a = CrtRealloc(a, 400 + 16 * i);
        std::memset(a, 'A', 400 + 16 * i);
        CrtExpand(b, 100);
        CrtFree(b);
        CrtFree(a);
    }
    for (int size : kLeaked)
        std::memset(CrtMalloc(size), 'L', size);
    auto* damaged = static_cast<char*>(CrtMalloc(kDamagedSize));
    damaged[kDamagedSize] = 'X'; // one byte too far
    CrtFree(damaged);
    std::printf("crtstatic-demo: left 3 blocks alive, wrote past the end of one, %ld bad releases\n",
        StandinBadReleases());
    std::fflush(stdout);

    HMODULE library = GetModuleHandleA("WiretapHook.dll");
    if (library)
        FreeLibrary(library);
    const bool hookBack = CrtGetAllocHook() == nullptr;
    int ran = 0;
    for (int i = 0; i < kAfterUnload; ++i) {
        void* p = CrtMalloc(10 + i);
        p = CrtRealloc(p, 1000 + i);
        CrtExpand(p, 20);
        CrtFree(p);
        ran += p != nullptr;
    }
    std::printf("crtstatic-demo: after unload the hook is %s and %d allocations ran, %ld bad releases\n",
        hookBack ? "given back" : "still set", ran, StandinBadReleases());
    std::fflush(stdout);
    return 0;
}
