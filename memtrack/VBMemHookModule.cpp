#include "memtrack/VBMemHookModule.h"

#include "memtrack/HookUtil.h"
#include "memtrack/MemHelpers.h"
#include "runtime/MemoryProbe.h"
#include "runtime/uLastError.h"

#include <windows.h>

#include <atomic>
#include <cstddef>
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

// ---- __vbaRedim calls in flight -------------------------------------------------------------------
// A call holds the lock from its entry to its return: the runtime releases the old array inside the
// call, and until its record is gone another thread must not be handed that address and record it.
// The lock is re-entrant: the release of an old array of objects runs the target's code, which may
// ReDim again before the first call returns.
//
// The runtime raises its errors as structured exceptions, which the calling procedure's error handler
// catches by unwinding the frames in between, and target code that the runtime calls may leave by a
// jump. No such exit may keep the lock: the entry thunk calls the real routine from a frame of its own
// whose record in the thread's exception chain lets every unwind give the call's hold back. An exit
// that unwinds nothing is noticed when the thread next calls ReDim or ends.

// The entry thunk's frame, below the caller's return address; the thunk addresses its fields by offset.
#pragma pack(push, 1)
struct TRedimFrame {
    void* ChainNext; // the exception record: the next one of the thread's chain
    void* Handler; // and the routine that each unwind calls
    uint32_t OldArray; // the array descriptor that the call's array variable held on entry
    int32_t SizeArgument; // the call's sixth stack argument, recorded as the size
    uint32_t IsNew; // the array variable was empty on entry
};
#pragma pack(pop)
static_assert(offsetof(TRedimFrame, ChainNext) == 0);
static_assert(offsetof(TRedimFrame, Handler) == 4);
static_assert(offsetof(TRedimFrame, OldArray) == 8);
static_assert(offsetof(TRedimFrame, SizeArgument) == 12);
static_assert(offsetof(TRedimFrame, IsNew) == 16);
static_assert(sizeof(TRedimFrame) == 20);

// The stack arguments of __vbaRedim: features, element size, the array variable's address, the element
// type and the number of dimensions, then an upper and a lower bound per dimension.
constexpr uint32_t kFixedArguments = 5;
constexpr uint32_t kMaxDimensions = 60; // as many as the language allows

// Each thread's calls in flight, innermost last, kept apart from the stack, where a call left by a jump
// leaves nothing readable: where each call's frame lies, and the exception chain below its record.
struct TRedimCallsInFlight {
    static constexpr int kMaxDepth = 32;
    int Depth;
    struct {
        const TRedimFrame* Frame;
        void* ChainNext;
    } Calls[kMaxDepth];
};

// TLS slot of each thread's TRedimCallsInFlight. Set when the lock is made: a thread that ends before
// (or after) finds none.
DWORD g_callsSlot = TLS_OUT_OF_INDEXES;

struct TRedimLock {
    CRITICAL_SECTION Section;
    TRedimLock()
    {
        InitializeCriticalSection(&Section);
        g_callsSlot = TlsAlloc();
    }
    ~TRedimLock()
    {
        if (g_callsSlot != TLS_OUT_OF_INDEXES)
            TlsFree(g_callsSlot);
        g_callsSlot = TLS_OUT_OF_INDEXES;
        DeleteCriticalSection(&Section);
    }
};
TRedimLock g_redim;

// TlsGetValue clears the thread's last error, which the target's code may still be about to read (also
// from an unwind or a thread's end).
TRedimCallsInFlight* ThreadCalls(bool create)
{
    if (g_callsSlot == TLS_OUT_OF_INDEXES)
        return nullptr;
    const DWORD lastError = GetLastError();
    auto* calls = static_cast<TRedimCallsInFlight*>(TlsGetValue(g_callsSlot));
    if (!calls && create) {
        calls = static_cast<TRedimCallsInFlight*>(
            HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(TRedimCallsInFlight)));
        if (calls && !TlsSetValue(g_callsSlot, calls)) {
            HeapFree(GetProcessHeap(), 0, calls);
            calls = nullptr;
        }
    }
    SetLastError(lastError);
    return calls;
}

void* ExceptionChain()
{
    void* head;
    asm volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}

void SetExceptionChain(void* head)
{
    asm volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}

// Gives back the holds of the thread's innermost calls whose frames lie at or below Frame.
void ForgetCalls(TRedimCallsInFlight* calls, const void* frame)
{
    while (calls->Depth > 0 && calls->Calls[calls->Depth - 1].Frame <= frame) {
        --calls->Depth;
        LeaveCriticalSection(&g_redim.Section);
    }
}

// At a new call's entry (Frame is its frame): calls whose frames lie at or below it were left by a jump
// that unwound nothing. Their records may still head the thread's exception chain, and whatever heads
// it below the live stack is gone with its frame: the chain goes on where it went on below them.
void ForgetAbandonedCalls(TRedimCallsInFlight* calls, const void* frame)
{
    while (calls->Depth > 0 && calls->Calls[calls->Depth - 1].Frame <= frame) {
        const auto& call = calls->Calls[--calls->Depth];
        if (reinterpret_cast<uintptr_t>(ExceptionChain()) <= reinterpret_cast<uintptr_t>(call.Frame))
            SetExceptionChain(call.ChainNext);
        LeaveCriticalSection(&g_redim.Section);
    }
}

// A thread that ends gives back the holds of its calls still in flight.
void NTAPI ReleaseCallsOfEndingThread(PVOID, DWORD reason, PVOID)
{
    if (reason != DLL_THREAD_DETACH)
        return;
    if (TRedimCallsInFlight* calls = ThreadCalls(false)) {
        while (calls->Depth > 0) {
            --calls->Depth;
            LeaveCriticalSection(&g_redim.Section);
        }
        TlsSetValue(g_callsSlot, nullptr);
        HeapFree(GetProcessHeap(), 0, calls);
    }
}
// Called by the loader on every thread's end, for the library and for a program that links this unit.
__attribute__((section(".CRT$XLV"), used)) const PIMAGE_TLS_CALLBACK VbThreadEndCallback
    = &ReleaseCallsOfEndingThread;

void Report(IGVResourceManager* manager, const std::string& text, uint32_t handle, int32_t size, int32_t id)
{
    manager->AddResource(
        text.c_str(), static_cast<int32_t>(handle), size, g_groupId, g_itemId, id, 0, nullptr);
}

// Release paths other than ReDim stay silent for handles the group does not hold.
void RemoveIfKnown(IGVResourceManager* manager, uint32_t handle)
{
    if (handle && manager->FindResource(static_cast<int32_t>(handle), g_groupId))
        manager->RemoveResource(static_cast<int32_t>(handle), g_groupId);
}

uint32_t ValueOf(void* variable)
{
    return variable ? *static_cast<uint32_t*>(variable) : 0;
}

// The characters of a string of the runtime: the byte count in the 4 bytes before them says how many,
// whatever they hold. 0 when the count cannot be read.
int32_t StringLength(uint32_t text)
{
    uint32_t bytes = 0;
    if (text < sizeof bytes || !ReadGuarded(text - sizeof bytes, &bytes, sizeof bytes))
        return 0;
    return static_cast<int32_t>(bytes / sizeof(wchar_t));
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

// At the entry of a __vbaRedim call: StackPointer points at its return address, Frame is the thunk's
// frame. Answers how many argument dwords the thunk passes on to the real routine from its own frame;
// 0 lets the call through unrecorded, as it came.
extern "C" uint32_t __stdcall VbBeforeRedim(TRedimFrame* frame, const uint32_t* stackPointer)
{
    const TLastErrorKeeper keep;
    if (!g_manager.load(std::memory_order_acquire))
        return 0;
    TRedimCallsInFlight* calls = ThreadCalls(true);
    if (!calls)
        return 0;
    ForgetAbandonedCalls(calls, frame);
    // Deeper nesting than any runtime reaches, and counts of dimensions no array has, pass through.
    const uint32_t dimensions = stackPointer[5];
    if (dimensions == 0 || dimensions > kMaxDimensions || calls->Depth == TRedimCallsInFlight::kMaxDepth)
        return 0;
    // Read before the lock is taken: a fault here leaves no hold behind.
    const uint32_t oldArray = ValueOf(reinterpret_cast<void*>(static_cast<uintptr_t>(stackPointer[3])));
    EnterCriticalSection(&g_redim.Section);
    calls->Calls[calls->Depth++] = {frame, ExceptionChain()};
    frame->OldArray = oldArray;
    frame->SizeArgument = static_cast<int32_t>(stackPointer[6]);
    frame->IsNew = oldArray == 0;
    return kFixedArguments + 2 * dimensions;
}

// When the real routine has returned Result to the thunk whose frame is Frame. The frame's record stays
// linked until this step is done: a fault inside it that is unwound gives the hold back as well.
extern "C" void __stdcall VbAfterRedim(const TRedimFrame* frame, uint32_t result)
{
    const TLastErrorKeeper keep;
    WithResourceManager([&](IGVResourceManager* manager) {
        if (!frame->IsNew)
            manager->RemoveResource(static_cast<int32_t>(frame->OldArray), g_groupId);
        if (result)
            Report(manager, kRedimText, result, frame->SizeArgument, RedimId);
    });
    // The call's own hold, and those of calls nested in it that a jump left.
    if (TRedimCallsInFlight* calls = ThreadCalls(false))
        ForgetCalls(calls, frame);
}

// The exception handler of the thunk's frame: an unwind past the frame ends the call.
extern "C" EXCEPTION_DISPOSITION __cdecl VbRedimUnwind(EXCEPTION_RECORD* record, void* frame, CONTEXT*, void*)
{
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
        if (TRedimCallsInFlight* calls = ThreadCalls(false))
            ForgetCalls(calls, frame);
    return ExceptionContinueSearch;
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
            Report(manager, kStrCopyText, copy, StringLength(source), StrCopyId);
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
        Report(manager, kStrMoveText, result, StringLength(result), StrMoveId);
    });
}

// ---- Thunks ---------------------------------------------------------------------------------------
// The runtime passes these routines their arguments in ECX and EDX and expects the registers of a
// plain call back: every step runs between PUSHAD and POPAD, the real routine gets the caller's
// registers, and its EAX goes back to the caller. A real routine the host has not filled in yet makes
// the thunk answer 0.
//
// __vbaRedim: the entry thunk builds a frame below the caller's return address (EBP chained to the
// caller's, the TRedimFrame at EBP - 20, the caller's flags and registers under it), links the frame's
// exception record, copies the arguments (their count depends on the dimensions) and calls the real
// routine with the caller's flags and registers; EBP is the frame's, which chains to the caller's. After
// the return it records the new array, unlinks the record and returns the routine's registers and flags
// to the caller. A call the steps do not record goes to the real routine as it came.

asm(R"(
    .text
    .intel_syntax noprefix

    .globl _VbRedimEntryThunk
    .p2align 4
_VbRedimEntryThunk:
    cmp dword ptr [_VbRealRedim], 0
    je 9f
    push ebp
    mov ebp, esp
    sub esp, 20
    pushfd
    pushad
    cld
    lea eax, [ebp + 4]
    push eax
    lea eax, [ebp - 20]
    push eax
    call _VbBeforeRedim@8
    test eax, eax
    jz 8f
    mov ecx, dword ptr fs:[0]
    mov [ebp - 20], ecx
    mov dword ptr [ebp - 16], offset _VbRedimUnwind
    lea ecx, [ebp - 20]
    mov dword ptr fs:[0], ecx
    mov ecx, eax
    shl eax, 2
    sub esp, eax
    mov edi, esp
    lea esi, [ebp + 8]
    rep movsd
    mov edi, [ebp - 56]
    mov esi, [ebp - 52]
    mov ebx, [ebp - 40]
    mov edx, [ebp - 36]
    mov ecx, [ebp - 32]
    mov eax, [ebp - 28]
    push dword ptr [ebp - 24]
    popfd
    call dword ptr [_VbRealRedim]
    lea esp, [ebp - 20]
    pushfd
    pushad
    cld
    push eax
    lea eax, [ebp - 20]
    push eax
    call _VbAfterRedim@8
    mov ecx, [ebp - 20]
    mov dword ptr fs:[0], ecx
    popad
    popfd
    leave
    ret
8:  popad
    popfd
    leave
    jmp dword ptr [_VbRealRedim]
9:  xor eax, eax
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
    // An array variable that holds no array is nothing released, and an array the hooks never saw (made
    // before they were installed) is none of theirs.
    WithResourceManager([&](IGVResourceManager* manager) { RemoveIfKnown(manager, ValueOf(variable)); });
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
