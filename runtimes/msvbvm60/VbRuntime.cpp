// msvbvm60.dll: the Visual Basic 6 runtime's array, object and string routines with the runtime's
// conventions, backed by the process heap:
//   __vbaRedim        cdecl (Features, ElementSize, &ArrayVariable, VarType, Dimensions, then an upper
//                     and a lower bound per dimension; one dimension here) -> new array descriptor,
//                     also left in the variable (the old one is released, after the terminate handler
//                     its first dword may name). Bounds that hold no element raise runtime error 9, an
//                     array that cannot be allocated error 7, both before the old array is touched.
//   __vbaAryDestruct  stdcall (Features, &ArrayVariable): releases the array, clears the variable
//   __vbaFreeObj      ECX = &ObjectVariable: releases the object, clears the variable
//   __vbaStrCopy      ECX = &Destination, EDX = Source: a copy of Source replaces the destination's string
//   __vbaFreeStr      ECX = &StringVariable: releases the string, clears the variable
//   __vbaStrMove      ECX = &Destination, EDX = Source: Source replaces the destination's string
//   __vbaNew          stdcall (ClassDescriptor) -> new object; the instance size is the Int32 4 bytes
//                     before the address at ClassDescriptor + 4 (8 bytes when there is none)
// Strings are length-prefixed wide strings like the runtime's: the pointer is to the first character,
// the 4 bytes before it hold the byte count, and a string may hold NUL characters. Runtime errors are
// raised as structured exceptions (VbRuntimeError.h), as the runtime raises them.
#include "runtimes/msvbvm60/VbRuntimeError.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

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

[[noreturn]] void RaiseRuntimeError(uint32_t number)
{
    const ULONG_PTR information = number;
    RaiseException(kVbRuntimeErrorCode, 0, 1, &information);
    __builtin_unreachable();
}

// A copy of a runtime string: as many bytes as its prefix gives, and a terminator.
wchar_t* CopyString(const wchar_t* text)
{
    if (!text)
        return nullptr;
    const uint32_t bytes = reinterpret_cast<const uint32_t*>(text)[-1];
    auto* block = bytes < 0x7FFF0000 ? static_cast<uint8_t*>(Allocate(4 + bytes + sizeof(wchar_t))) : nullptr;
    if (!block)
        RaiseRuntimeError(kVbErrorOutOfMemory);
    std::memcpy(block, &bytes, 4);
    std::memcpy(block + 4, text, bytes);
    return reinterpret_cast<wchar_t*>(block + 4);
}

void FreeString(wchar_t* s)
{
    if (s)
        Release(reinterpret_cast<uint32_t*>(s) - 1);
}

} // namespace

extern "C" {

__attribute__((cdecl)) void* VbaRedim(
    int32_t, int32_t elementSize, void** variable, int32_t, int32_t, int32_t upper, int32_t lower)
{
    if (upper < lower)
        RaiseRuntimeError(kVbErrorSubscriptOutOfRange);
    // The descriptor and room for the elements the upper bound counts.
    const uint64_t bytes = 24 + uint64_t(uint32_t(elementSize)) * uint64_t(uint32_t(upper));
    void* array = bytes < 0x7FFF0000 ? Allocate(static_cast<size_t>(bytes)) : nullptr;
    if (!array)
        RaiseRuntimeError(kVbErrorOutOfMemory);
    // An old array whose first dword is set holds an object whose release runs the target's code (its
    // terminate handler): it is called with the array before the array goes.
    if (void* old = *variable)
        if (auto terminate = *static_cast<void (**)(void*)>(old))
            terminate(old);
    Release(*variable);
    *variable = array;
    return array;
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
    wchar_t* copy = CopyString(source);
    FreeString(*destination);
    *destination = copy;
    return copy;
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
