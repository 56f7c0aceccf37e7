#include "memtrack/VBMemHookModule.h"

#include "memtrack/HookUtil.h"
#include "memtrack/MemHelpers.h"
#include "runtime/MemoryProbe.h"
#include "runtime/uLastError.h"

#include <windows.h>

#include <atomic>
#include <string>

// The real routines, filled by the host. The thunks below reach them and the C++ steps by their plain
// C names.
extern "C" {
void* VbRealRedim = nullptr;
void* VbRealFreeObj = nullptr;
void* VbRealStrCopy = nullptr;
void* VbRealFreeStr = nullptr;
void* VbRealStrMove = nullptr;
void VbRedimEntryThunk();
void VbRedimReturnThunk();
void VbFreeObjHook();
void VbStrCopyHook();
void VbFreeStrHook();
void VbStrMoveHook();
}

namespace {

int32_t(__stdcall* RealAryDestruct)(int32_t features, void** variable) = nullptr;
void*(__stdcall* RealNew)(void* descriptor) = nullptr;

// Set once the ids are in place; cleared at unload, after which the replacements only pass calls on.
std::atomic<IHookManager*> g_manager{nullptr};
int32_t g_groupId = -1;
int32_t g_itemId = -1;

// Database ids of the exports whose records carry them, as their registrations gave them.
int32_t RedimId = -1, StrCopyId = -1, StrMoveId = -1, NewId = -1;

const std::string kRedimText = HookUtil::FormatCallText("__vbaRedim");
const std::string kStrCopyText = HookUtil::FormatCallText("StrCopy");
const std::string kStrMoveText = HookUtil::FormatCallText("vbaStrMove");
const std::string kNewText = HookUtil::FormatCallText("__vbaNew");

// One __vbaRedim call in flight. Each thread keeps its calls in flight on a stack of its own: the
// runtime's release of an old array of objects can run the target's code, which may ReDim again before
// the first call returns, and the runtime may leave a call by raising an error, never to return to it.
// A call holds the lock from its entry to its return: the runtime releases the old array inside the
// call, and until its record is gone another thread must not be handed that address and record it.
struct TRedimCall {
    uint32_t* StackPointer; // at the call's entry: it points at the return address
    uint32_t SavedReturn; // the caller's return address
    uint32_t OldArray; // the array descriptor the call's array variable held on entry
    int32_t SizeArgument; // the call's sixth stack argument, recorded as the size
    bool IsNew; // the array variable was empty on entry
};
struct TRedimCalls {
    static constexpr int kMaxDepth = 32;
    int Depth;
    TRedimCall Calls[kMaxDepth];
};
thread_local TRedimCalls t_redim;

struct TRedimLock {
    CRITICAL_SECTION Section;
    TRedimLock() { InitializeCriticalSection(&Section); }
    ~TRedimLock() { DeleteCriticalSection(&Section); }
};
TRedimLock g_redimLock;
const uint32_t ReturnThunkAddress = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&VbRedimReturnThunk));

void Report(IGVResourceManager* manager, const std::string& text, uint32_t handle, int32_t size, int32_t id)
{
    manager->AddResource(
        text.c_str(), static_cast<int32_t>(handle), size, g_groupId, g_itemId, id, 0, nullptr);
}

// Release paths other than ReDim and array destruction stay silent for handles the group does not hold.
void RemoveIfKnown(IGVResourceManager* manager, uint32_t handle)
{
    if (handle && manager->FindResource(static_cast<int32_t>(handle), g_groupId))
        manager->RemoveResource(static_cast<int32_t>(handle), g_groupId);
}

uint32_t ValueOf(void* variable)
{
    return variable ? *static_cast<uint32_t*>(variable) : 0;
}

// The characters of a NUL-terminated wide text of the target, counted up to the first one that cannot
// be read: the pages are asked once each, as the scan reaches them.
int32_t WideLength(uint32_t text)
{
    constexpr uintptr_t kPage = 0x1000;
    int32_t n = 0;
    uintptr_t at = text, readableEnd = text;
    for (;; ++n, at += sizeof(wchar_t)) {
        if (at + sizeof(wchar_t) > readableEnd) {
            const uintptr_t next = (at + sizeof(wchar_t) + kPage - 1) & ~(kPage - 1);
            if (next <= at || IsBadReadRange(at, next - at))
                return n;
            readableEnd = next;
        }
        if (*reinterpret_cast<const wchar_t*>(at) == 0)
            return n;
    }
}

// Runs one step of a hook with the resource manager; nothing reaches the runtime's caller.
template <class Step> void WithResourceManager(Step step)
{
    try {
        TResourceManagerRef ref(g_manager.load(std::memory_order_acquire));
        if (IGVResourceManager* manager = ref.Get())
            step(manager);
    } catch (...) {
    }
}

} // namespace

// ---- Steps the thunks call ------------------------------------------------------------------------

extern "C" void __stdcall VbBeforeRedim(uint32_t* stackPointer)
{
    const TLastErrorKeeper keep;
    if (!g_manager.load(std::memory_order_acquire))
        return;
    TRedimCalls& calls = t_redim;
    EnterCriticalSection(&g_redimLock.Section);
    // Calls whose frames lie at or below this one's were left by a raise: their returns never come, and
    // the holds they took are given back here (the lock is re-entrant, and they are this thread's).
    while (calls.Depth > 0 && calls.Calls[calls.Depth - 1].StackPointer <= stackPointer) {
        --calls.Depth;
        LeaveCriticalSection(&g_redimLock.Section);
    }
    // Deeper nesting than any runtime reaches passes through unrecorded.
    if (calls.Depth == TRedimCalls::kMaxDepth) {
        LeaveCriticalSection(&g_redimLock.Section);
        return;
    }
    TRedimCall& call = calls.Calls[calls.Depth++];
    call.StackPointer = stackPointer;
    call.SavedReturn = stackPointer[0];
    call.OldArray = ValueOf(reinterpret_cast<void*>(static_cast<uintptr_t>(stackPointer[3])));
    call.SizeArgument = static_cast<int32_t>(stackPointer[6]);
    call.IsNew = call.OldArray == 0;
    stackPointer[0] = ReturnThunkAddress;
}

// Returns the caller's return address of the call that returned: the innermost one in flight.
extern "C" uint32_t __stdcall VbAfterRedim(uint32_t result)
{
    const TLastErrorKeeper keep;
    TRedimCalls& calls = t_redim;
    const TRedimCall call = calls.Calls[--calls.Depth];
    WithResourceManager([&](IGVResourceManager* manager) {
        if (!call.IsNew)
            manager->RemoveResource(static_cast<int32_t>(call.OldArray), g_groupId);
        if (result)
            Report(manager, kRedimText, result, call.SizeArgument, RedimId);
    });
    LeaveCriticalSection(&g_redimLock.Section);
    return call.SavedReturn;
}

extern "C" void __stdcall VbBeforeRelease(void* variable)
{
    const TLastErrorKeeper keep;
    WithResourceManager([&](IGVResourceManager* manager) { RemoveIfKnown(manager, ValueOf(variable)); });
}

extern "C" void __stdcall VbBeforeStrCopy(void* destination, uint32_t)
{
    const TLastErrorKeeper keep;
    WithResourceManager([&](IGVResourceManager* manager) { RemoveIfKnown(manager, ValueOf(destination)); });
}

extern "C" void __stdcall VbAfterStrCopy(void* destination, uint32_t source)
{
    const TLastErrorKeeper keep;
    if (!source || !destination)
        return;
    WithResourceManager([&](IGVResourceManager* manager) {
        if (const uint32_t copy = ValueOf(destination))
            Report(manager, kStrCopyText, copy, WideLength(source), StrCopyId);
    });
}

extern "C" void __stdcall VbBeforeStrMove(void* destination, uint32_t source)
{
    const TLastErrorKeeper keep;
    WithResourceManager([&](IGVResourceManager* manager) {
        RemoveIfKnown(manager, source);
        RemoveIfKnown(manager, ValueOf(destination));
    });
}

extern "C" void __stdcall VbAfterStrMove(uint32_t result)
{
    const TLastErrorKeeper keep;
    if (!result)
        return;
    WithResourceManager([&](IGVResourceManager* manager) {
        Report(manager, kStrMoveText, result, WideLength(result), StrMoveId);
    });
}

// ---- Thunks ---------------------------------------------------------------------------------------
// The runtime passes these routines their arguments in ECX and EDX and expects the registers of a
// plain call back: every step runs between PUSHAD and POPAD, the real routine gets the caller's
// registers, and its EAX goes back to the caller. A real routine the host has not filled in yet makes
// the thunk answer 0.
//
// __vbaRedim: the entry thunk points the call's return address at the return thunk and jumps on; the
// return thunk records the new array and returns to the caller's return address that its call kept.

asm(R"(
    .text
    .intel_syntax noprefix

    .globl _VbRedimEntryThunk
    .p2align 4
_VbRedimEntryThunk:
    cmp dword ptr [_VbRealRedim], 0
    je 9f
    pushfd
    pushad
    lea eax, [esp + 36]
    push eax
    call _VbBeforeRedim@4
    popad
    popfd
    jmp dword ptr [_VbRealRedim]
9:  xor eax, eax
    ret

    .globl _VbRedimReturnThunk
    .p2align 4
_VbRedimReturnThunk:
    sub esp, 4
    pushfd
    pushad
    push eax
    call _VbAfterRedim@4
    mov dword ptr [esp + 36], eax
    popad
    popfd
    ret

    .globl _VbFreeObjHook
    .p2align 4
_VbFreeObjHook:
    cmp dword ptr [_VbRealFreeObj], 0
    je 9f
    pushad
    push ecx
    call _VbBeforeRelease@4
    popad
    jmp dword ptr [_VbRealFreeObj]
9:  xor eax, eax
    ret

    .globl _VbFreeStrHook
    .p2align 4
_VbFreeStrHook:
    cmp dword ptr [_VbRealFreeStr], 0
    je 9f
    pushad
    push ecx
    call _VbBeforeRelease@4
    popad
    jmp dword ptr [_VbRealFreeStr]
9:  xor eax, eax
    ret

    .globl _VbStrCopyHook
    .p2align 4
_VbStrCopyHook:
    cmp dword ptr [_VbRealStrCopy], 0
    je 9f
    pushad
    push edx
    push ecx
    call _VbBeforeStrCopy@8
    popad
    push ecx
    push edx
    call dword ptr [_VbRealStrCopy]
    pop edx
    pop ecx
    pushad
    push edx
    push ecx
    call _VbAfterStrCopy@8
    popad
    ret
9:  xor eax, eax
    ret

    .globl _VbStrMoveHook
    .p2align 4
_VbStrMoveHook:
    cmp dword ptr [_VbRealStrMove], 0
    je 9f
    pushad
    push edx
    push ecx
    call _VbBeforeStrMove@8
    popad
    push ecx
    push edx
    call dword ptr [_VbRealStrMove]
    pop edx
    pop ecx
    pushad
    push eax
    call _VbAfterStrMove@4
    popad
    ret
9:  xor eax, eax
    ret

    .att_syntax prefix
)");

namespace {

int32_t __stdcall AryDestructHook(int32_t features, void** variable)
{
    TLastErrorKeeper keep;
    WithResourceManager([&](IGVResourceManager* manager) {
        // An array variable that holds no array is nothing released.
        if (const uint32_t array = ValueOf(variable))
            manager->RemoveResource(static_cast<int32_t>(array), g_groupId);
    });
    return keep.CallReal([&] { return RealAryDestruct ? RealAryDestruct(features, variable) : 0; });
}

// The instance size of a class: the Int32 4 bytes before the address at Descriptor + 4; -1 when there
// is none or it cannot be read.
int32_t InstanceSize(void* descriptor)
{
    const auto d = reinterpret_cast<uintptr_t>(descriptor);
    uint32_t info = 0;
    int32_t size = -1;
    if (!d || !ReadGuarded(d + 4, &info, sizeof info) || !info)
        return -1;
    return ReadGuarded(info - 4, &size, sizeof size) ? size : -1;
}

void* __stdcall NewHook(void* descriptor)
{
    TLastErrorKeeper keep;
    int32_t size = -1;
    if (g_manager)
        size = InstanceSize(descriptor);
    void* object = keep.CallReal([&] { return RealNew ? RealNew(descriptor) : nullptr; });
    if (size > 0 && object)
        WithResourceManager([&](IGVResourceManager* manager) {
            Report(
                manager, kNewText, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object)), size, NewId);
        });
    return object;
}

template <class F> void* Address(F f)
{
    return reinterpret_cast<void*>(f);
}

} // namespace

void InstallVbHooks(IHookManager* manager, int32_t groupId, int32_t itemId)
{
    g_groupId = groupId;
    g_itemId = itemId;
    const struct {
        const char* Export;
        void* Hook;
        void* Variable;
        int32_t* Id; // nil for the release routines, which make no record
    } kRows[] = {
        {"__vbaRedim", Address(&VbRedimEntryThunk), &VbRealRedim, &RedimId},
        {"__vbaAryDestruct", Address(&AryDestructHook), &RealAryDestruct, nullptr},
        {"__vbaFreeObj", Address(&VbFreeObjHook), &VbRealFreeObj, nullptr},
        {"__vbaStrCopy", Address(&VbStrCopyHook), &VbRealStrCopy, &StrCopyId},
        {"__vbaFreeStr", Address(&VbFreeStrHook), &VbRealFreeStr, nullptr},
        {"__vbaStrMove", Address(&VbStrMoveHook), &VbRealStrMove, &StrMoveId},
        {"__vbaNew", Address(&NewHook), &RealNew, &NewId},
    };
    for (const auto& row : kRows) {
        const int32_t id = manager->AddItemFunction(itemId, row.Export, row.Hook, row.Variable, "");
        if (row.Id)
            *row.Id = id;
    }
    g_manager.store(manager, std::memory_order_release);
}

void UninstallVbHooks()
{
    WithResourceManager(
        [](IGVResourceManager* manager) { manager->RemoveOwnedResources(0, g_groupId, true); });
    g_manager.store(nullptr, std::memory_order_release);
}
