// Heap blocks of the Microsoft C runtime in its debug builds: the runtime DLLs the target has loaded and
// the modules the host names as linking the debug runtime statically. The library's allocation hook goes
// in through each runtime's _CrtSetAllocHook; on its first calls the hook finds the runtime's calls to its
// base allocator right after the hook call and rewires them to wrappers here, which report every new
// block under "MSVC++ Memory". The hook checks the runtime's own gap bytes when a block is resized or
// released and removes its record. Nothing here goes through the catalogue.
#pragma once

#include "runtime/ShortString.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#pragma pack(push, 1)
// One debug runtime's image and the base-allocator routines captured from its rewired calls. The first
// three fields have the layout of MODULEINFO, so GetModuleInformation fills them.
struct TCrtModuleInfo {
    void* Base;
    int32_t Size;
    void* EntryPoint;
    void* AllocTarget; // 0 until captured
    void* ReallocTarget;
    void* ExpandTarget;
    ShortString<255> Name;
};
#pragma pack(pop)
static_assert(offsetof(TCrtModuleInfo, Base) == 0);
static_assert(offsetof(TCrtModuleInfo, Size) == 4);
static_assert(offsetof(TCrtModuleInfo, EntryPoint) == 8);
static_assert(offsetof(TCrtModuleInfo, AllocTarget) == 12);
static_assert(offsetof(TCrtModuleInfo, ReallocTarget) == 16);
static_assert(offsetof(TCrtModuleInfo, ExpandTarget) == 20);
static_assert(offsetof(TCrtModuleInfo, Name) == 24);
static_assert(sizeof(TCrtModuleInfo) == 280);
// The part GetModuleInformation fills.
inline constexpr size_t kModuleInfoSize = 12;

// Catalogue ids of the "MSVC++ Memory" group and item; start-up stores them before the first
// installation (0, the "Errors" entries, until then: nothing is recorded).
void SetMsvcMemoryIds(int32_t groupId, int32_t itemId);

// Attaches the debug runtime DLLs that are loaded and not yet attached, then hooks every module the
// global block lists; a module it no longer lists gets its own hook and calls back. Modules of the system
// folder, and offsets that lead outside the named module's code, are refused. Start-up and the host's
// message 1005; may run again at any time, on any thread: no lock that an allocation takes is held while
// it calls into the loader.
void InstallMsvcHooks();
// Hooks the first listed module of that name (ignoring case): RemoteHookModule, when the host has
// loaded such a module later.
void HookStaticCrtModule(const std::string& name);
// Unload: the rewired calls lead to the runtimes' own base allocator again, every runtime gets the hook
// it had before, the extra references on the runtime DLLs are released.
void UninstallMsvcHooks();

// The allocation hook handed to _CrtSetAllocHook. Always lets the runtime go on (1).
extern "C" int __cdecl CrtAllocHook(int allocType, void* userData, size_t size, int blockUse, long request,
    const unsigned char* fileName, int lineNumber);

// The runtime whose image holds Address: the listed modules first, then the runtime DLLs; the record of
// "MSVCR72D.DLL" when none does.
TCrtModuleInfo* FindCrtModule(const void* address);
// Rewrites the 32-bit displacement of the call whose displacement lies at Address so that the call leads
// to Target.
bool PatchCallTarget(void* address, const void* target);
