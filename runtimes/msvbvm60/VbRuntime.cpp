// msvbvm60.dll: the Visual Basic 6 runtime's array, object and string routines with the runtime's
// conventions, backed by the process heap:
//   __vbaRedim        cdecl (Features, ElementSize, &ArrayVariable, VarType, Dimensions, Count, LowBound)
//                     -> new array descriptor, also left in the variable (the old one is released,
//                     after the terminate handler its first dword may name)
//   __vbaAryDestruct  stdcall (Features, &ArrayVariable): releases the array, clears the variable
//   __vbaFreeObj      ECX = &ObjectVariable: releases the object, clears the variable
//   __vbaStrCopy      ECX = &Destination, EDX = Source: a copy of Source replaces the destination's string
//   __vbaFreeStr      ECX = &StringVariable: releases the string, clears the variable
//   __vbaStrMove      ECX = &Destination, EDX = Source: Source replaces the destination's string
//   __vbaNew          stdcall (ClassDescriptor) -> new object; the instance size is the Int32 4 bytes
//                     before the address at ClassDescriptor + 4 (8 bytes when there is none)
// Strings are length-prefixed wide strings like the runtime's: the pointer is to the first character.
#include <windows.h>

#include <cstdint>
#include <cwchar>

namespace {

void* Allocate(size_t size)
{
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size);
}

void Release(void* p)
{
    if (p)
        HeapFree(GetProcessHeap(), 0, p);
}

wchar_t* NewString(const wchar_t* text)
{
    if (!text)
        return nullptr;
    const size_t n = wcslen(text);
    auto* block = static_cast<uint32_t*>(Allocate(4 + (n + 1) * sizeof(wchar_t)));
    block[0] = static_cast<uint32_t>(n * sizeof(wchar_t));
    auto* s = reinterpret_cast<wchar_t*>(block + 1);
    wmemcpy(s, text, n + 1);
    return s;
}

void FreeString(wchar_t* s)
{
    if (s)
        Release(reinterpret_cast<uint32_t*>(s) - 1);
}

} // namespace

extern "C" {

__attribute__((cdecl)) void* VbaRedim(
    int32_t, int32_t elementSize, void** variable, int32_t, int32_t, int32_t count, int32_t)
{
    // An old array whose first dword is set holds an object whose release runs the target's code (its
    // terminate handler): it is called with the array before the array goes.
    if (void* old = *variable)
        if (auto terminate = *static_cast<void (**)(void*)>(old))
            terminate(old);
    Release(*variable);
    *variable = Allocate(24 + static_cast<size_t>(elementSize) * static_cast<size_t>(count));
    return *variable;
}

__attribute__((stdcall)) int32_t VbaAryDestruct(int32_t, void** variable)
{
    Release(*variable);
    *variable = nullptr;
    return 0;
}

__attribute__((fastcall)) int32_t VbaFreeObj(void** variable)
{
    Release(*variable);
    *variable = nullptr;
    return 0;
}

__attribute__((fastcall)) wchar_t* VbaStrCopy(wchar_t** destination, const wchar_t* source)
{
    FreeString(*destination);
    *destination = NewString(source);
    return *destination;
}

__attribute__((fastcall)) int32_t VbaFreeStr(wchar_t** variable)
{
    FreeString(*variable);
    *variable = nullptr;
    return 0;
}

__attribute__((fastcall)) wchar_t* VbaStrMove(wchar_t** destination, wchar_t* source)
{
    FreeString(*destination);
    *destination = source;
    return source;
}

__attribute__((stdcall)) void* VbaNew(const uint32_t* descriptor)
{
    // A class without instance data still gets an object.
    const auto* info = reinterpret_cast<const int32_t*>(static_cast<uintptr_t>(descriptor[1]));
    return Allocate(info && info[-1] > 0 ? static_cast<size_t>(info[-1]) : 8);
}

} // extern "C"
