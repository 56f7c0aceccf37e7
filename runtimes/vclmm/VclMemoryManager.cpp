// vclmm.dll: a memory manager with the VCL's routine names and conventions, backed by the process
// heap. GetMem, FreeMem, ReallocMem and the Sys routines take their arguments in registers (EAX, EDX)
// like the VCL's register convention; GetMemory, FreeMemory, ReallocMemory and the C-style routines
// are cdecl. Every export starts with the 5-byte hot-patch prologue, so that an interceptor can
// replace its entry.
//
// Built with VCLMM_GETMEM_RAISES (vclmm.dll), GetMem raises as the VCL's does when the heap has no room:
// an EOutOfMemory exception, which leaves the routine through the SEH chain instead of returning. Built
// with VCLMM_OWN_HEAP (borlndmm.dll), the manager keeps a heap of its own, as a separate memory-manager
// library does, and counts a release or resize of a pointer that is no block of its heap instead of
// handing it to the heap.
#include <windows.h>

#include <cstddef>

#define VCLMM_REGISTER __attribute__((regparm(3), ms_hook_prologue, noinline))
#define VCLMM_CDECL __attribute__((cdecl, ms_hook_prologue, noinline))

namespace {

#ifdef VCLMM_OWN_HEAP
volatile LONG g_badReleases = 0;

HANDLE Heap()
{
    static HANDLE heap = HeapCreate(0, 0, 0);
    return heap;
}

bool IsBlock(void* p)
{
    if (HeapValidate(Heap(), 0, p))
        return true;
    InterlockedIncrement(&g_badReleases);
    return false;
}
#else
HANDLE Heap()
{
    return GetProcessHeap();
}

bool IsBlock(void*)
{
    return true;
}
#endif

void* Allocate(int size)
{
    return size > 0 ? HeapAlloc(Heap(), 0, static_cast<SIZE_T>(size)) : nullptr;
}

// 0 on success, as the VCL's release routines answer.
int Release(void* p)
{
    if (!p)
        return 0;
    if (!IsBlock(p))
        return 1;
    return HeapFree(Heap(), 0, p) ? 0 : 1;
}

// nil for a new size of 0 or less (the block is released then) or when the heap has no room (the
// block stays as it was).
void* Resize(void* p, int size)
{
    if (size <= 0) {
        Release(p);
        return nullptr;
    }
    if (!p)
        return Allocate(size);
    if (!IsBlock(p))
        return nullptr;
    return HeapReAlloc(Heap(), 0, p, static_cast<SIZE_T>(size));
}

#ifdef VCLMM_GETMEM_RAISES
// The exception code of a Delphi exception object (here EOutOfMemory).
constexpr DWORD kDelphiException = 0x0EEDFADE;
#endif

} // namespace

extern "C" {

VCLMM_REGISTER void* VclGetMem(int size)
{
    void* p = Allocate(size);
#ifdef VCLMM_GETMEM_RAISES
    if (!p && size > 0) {
        const ULONG_PTR arguments[] = {reinterpret_cast<ULONG_PTR>(__builtin_return_address(0)), 0};
        RaiseException(kDelphiException, EXCEPTION_NONCONTINUABLE, 2, arguments);
    }
#endif
    return p;
}

VCLMM_REGISTER int VclFreeMem(void* p)
{
    return Release(p);
}

// The VCL's ReallocMem(var P; Size): the variable receives the new block.
VCLMM_REGISTER void* VclReallocMem(void** p, int size)
{
    void* q = Resize(*p, size);
    if (q || size <= 0)
        *p = q;
    return q;
}

VCLMM_CDECL void* VclGetMemory(int size)
{
    return Allocate(size);
}

VCLMM_CDECL int VclFreeMemory(void* p)
{
    return Release(p);
}

VCLMM_CDECL void* VclReallocMemory(void* p, int size)
{
    return Resize(p, size);
}

VCLMM_REGISTER void* VclSysGetMem(int size)
{
    return Allocate(size);
}

VCLMM_REGISTER int VclSysFreeMem(void* p)
{
    return Release(p);
}

VCLMM_REGISTER void* VclSysReallocMem(void* p, int size)
{
    return Resize(p, size);
}

// The C-style routines keep the C runtime's answers: malloc(0) gives a block, realloc(p, 0) frees.
VCLMM_CDECL void* VclMalloc(size_t size)
{
    return HeapAlloc(Heap(), 0, size ? size : 1);
}

VCLMM_CDECL void VclFree(void* p)
{
    if (p)
        HeapFree(Heap(), 0, p);
}

VCLMM_CDECL void* VclRealloc(void* p, size_t size)
{
    if (!p)
        return VclMalloc(size);
    if (!size) {
        HeapFree(Heap(), 0, p);
        return nullptr;
    }
    return HeapReAlloc(Heap(), 0, p, size);
}

// Resizes in place only; nil when the block cannot grow where it is.
VCLMM_CDECL void* VclExpand(void* p, size_t size)
{
    if (!p)
        return nullptr;
    return HeapReAlloc(Heap(), HEAP_REALLOC_IN_PLACE_ONLY, p, size ? size : 1);
}

VCLMM_CDECL size_t VclMsize(void* p)
{
    return p ? HeapSize(Heap(), 0, p) : static_cast<size_t>(-1);
}

#ifdef VCLMM_OWN_HEAP
// For tests: whether P is a block of this manager's heap, and the releases and resizes of pointers that
// were none.
__cdecl BOOL StandinHolds(void* p)
{
    return p && HeapValidate(Heap(), 0, p);
}
__cdecl LONG StandinBadReleases()
{
    return g_badReleases;
}
#endif

} // extern "C"
