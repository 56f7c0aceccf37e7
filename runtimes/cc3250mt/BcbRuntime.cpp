// cc3250mt.dll: the memory routines of a C++Builder runtime library, backed by a heap of its own: the C
// routines (_malloc, _calloc, _free, _realloc, __expand, __msize) and the operators new and delete under
// their Borland names. The two-argument new operators are placement new: they allocate nothing and answer
// the storage their second argument names, whatever it holds. A release or resize handed a pointer that
// is no block of this heap is counted instead of reaching the heap. cc3260mt.dll is built from the same
// source: each DLL has a heap of its own.
#include <windows.h>

#include <cstdint>

namespace {

volatile LONG g_badReleases = 0;
volatile LONG g_lastRequest = 0;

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

void* Allocate(size_t size, DWORD flags = 0)
{
    InterlockedExchange(&g_lastRequest, static_cast<LONG>(size));
    return HeapAlloc(Heap(), flags, size ? size : 1);
}

void Release(void* p)
{
    if (p && IsBlock(p))
        HeapFree(Heap(), 0, p);
}

} // namespace

extern "C" {

__cdecl void* BcbMalloc(size_t size)
{
    return Allocate(size);
}
__cdecl void* BcbCalloc(size_t count, size_t size)
{
    if (size && count > SIZE_MAX / size)
        return nullptr;
    return Allocate(count * size, HEAP_ZERO_MEMORY);
}
__cdecl void BcbFree(void* p)
{
    Release(p);
}
// realloc(p, 0) releases the block and answers nil.
__cdecl void* BcbRealloc(void* p, size_t size)
{
    if (!p)
        return Allocate(size);
    InterlockedExchange(&g_lastRequest, static_cast<LONG>(size));
    if (!size) {
        Release(p);
        return nullptr;
    }
    return IsBlock(p) ? HeapReAlloc(Heap(), 0, p, size) : nullptr;
}
// Resizes in place only: nil when the block cannot grow where it is.
__cdecl void* BcbExpand(void* p, size_t size)
{
    InterlockedExchange(&g_lastRequest, static_cast<LONG>(size));
    if (!p || !IsBlock(p))
        return nullptr;
    return HeapReAlloc(Heap(), HEAP_REALLOC_IN_PLACE_ONLY, p, size ? size : 1);
}
__cdecl size_t BcbMsize(void* p)
{
    return p && IsBlock(p) ? HeapSize(Heap(), 0, p) : static_cast<size_t>(-1);
}
__cdecl void BcbDelete(void* p)
{
    Release(p);
}
__cdecl void* BcbNew(size_t size)
{
    return Allocate(size);
}
__cdecl void* BcbNewWhere(size_t, void* where)
{
    return where;
}

// For tests: releases and resizes of pointers that are no block of this heap, and the latest request.
__cdecl LONG StandinBadReleases()
{
    return g_badReleases;
}
__cdecl LONG StandinLastRequest()
{
    return g_lastRequest;
}

} // extern "C"
