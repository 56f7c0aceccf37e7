// vcl-demo: a target whose heap blocks come from the VCL-style memory manager vclmm.dll. It allocates,
// reallocates and frees in a loop, leaves a few blocks alive and writes one byte past the end of one
// block before freeing it.
//
//   vcl-demo [rounds]   default: 8 rounds
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The manager's register-convention routines (EAX, EDX), as the VCL declares them.
extern "C" {
__declspec(dllimport) void* __attribute__((regparm(3))) GetMem(int size);
__declspec(dllimport) int __attribute__((regparm(3))) FreeMem(void* p);
__declspec(dllimport) void* __attribute__((regparm(3))) ReallocMem(void** p, int size);
}

namespace {

// Blocks left alive, and the size of the block whose end is overwritten.
constexpr int kLeaked[] = {24, 48, 96};
constexpr int kDamagedSize = 100;

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 8;
    for (int i = 0; i < rounds; ++i) {
        void* a = GetMem(16 + 8 * i);
        void* b = GetMem(200);
        std::memset(a, 'a', 16 + 8 * i);
        ReallocMem(&a, 400 + 16 * i);
        std::memset(a, 'A', 400 + 16 * i);
        FreeMem(b);
        FreeMem(a);
        Sleep(20); // lets the host show the counter moving
    }
    for (int size : kLeaked)
        std::memset(GetMem(size), 'L', size);

    auto* damaged = static_cast<char*>(GetMem(kDamagedSize));
    std::memset(damaged, 'D', kDamagedSize);
    damaged[kDamagedSize] = 'X'; // one byte too far
    FreeMem(damaged);

    std::printf("vcl-demo: %d rounds, left %d blocks alive (%d, %d, %d bytes), wrote past the end of "
                "one block of %d bytes\n",
        rounds, int(sizeof(kLeaked) / sizeof(kLeaked[0])), kLeaked[0], kLeaked[1], kLeaked[2], kDamagedSize);
    std::fflush(stdout);
    Sleep(200); // the last counter change reaches the host before the target ends
    return 0;
}
