// Callpath.dll intercepting the routines of vclmm.dll and of this program: what the handlers see,
// what they may change, nesting, threads, and the engine's set-up and interception rules.
#include "memtrack/Callroute.h"
#include "tests/BesideThisProgram.h"
#include "tests/SehCatch.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---- Calling a routine the way compiled callers do, with chosen registers ------------------------

// Layout read by CallThroughEngine below.
struct CallSpec {
    void* Routine; // 0
    uint32_t Eax; // 4
    uint32_t Edx; // 8
    uint32_t Ecx; // 12
    // Number of Args in use. The assembly pushes from [esi + 16 + ecx * 4], which for a count of 2
    // is offset 24, Args[1], and then counts down to Args[0].
    uint32_t StackArgs; // 16
    // Room for four stack arguments, the most a test may pass.
    uint32_t Args[4]; // 20
    uint32_t OutEax; // 36
    uint32_t OutEdx; // 40
    // Holds the stack pointer from just before the call until the routine returns, then the
    // difference: 0 when the caller cleans up, 12 after a stdcall routine with three arguments.
    int32_t Popped; // 44: stack bytes the call removed
    uint32_t Preserved; // 48: 1 when EBX, ESI and EDI came back unchanged
};
// The assembly addresses the fields by literal offsets, so moving or resizing a field means
// changing both. Checking the last two catches a shift of the fields before them.
static_assert(offsetof(CallSpec, Popped) == 44 && offsetof(CallSpec, Preserved) == 48);

extern "C" void CallThroughEngine(CallSpec* spec);
// A label inside the assembly, declared as an array so that its name gives its address: the return
// address handlers must see for calls made through CallThroughEngine.
extern "C" char CallThroughEngineReturn[];
// The jump goes through this variable because EAX, EDX and ECX already hold the chosen values and
// EBX, ESI and EDI the sentinels. Being one global, it rules out CallThroughEngine on two threads
// at once.
extern "C" void* CallThroughEngineTarget;
void* CallThroughEngineTarget = nullptr;

// Calls with a rel32 call instruction (so the return address less 5 is the call), arguments pushed
// right to left, EAX/EDX/ECX loaded and sentinels in the registers the callee must keep.
asm(R"(
    .text
    .globl _CallThroughEngine
    .globl _CallThroughEngineReturn
_CallThroughEngine:
    .intel_syntax noprefix
    push ebp
    mov ebp, esp
    push ebx
    push esi
    push edi
    sub esp, 4
    mov esi, dword ptr [ebp + 8]
    mov dword ptr [ebp - 16], esi
    mov eax, dword ptr [esi]
    mov dword ptr [_CallThroughEngineTarget], eax
    mov ecx, dword ptr [esi + 16]
1:  test ecx, ecx
    jz 2f
    push dword ptr [esi + 16 + ecx * 4]
    dec ecx
    jmp 1b
2:  mov dword ptr [esi + 44], esp
    mov eax, dword ptr [esi + 4]
    mov edx, dword ptr [esi + 8]
    mov ecx, dword ptr [esi + 12]
    mov ebx, 0xB0B0B0B0
    mov edi, 0xD0D0D0D0
    mov esi, 0x50505050
    call 3f
_CallThroughEngineReturn:
    mov ecx, dword ptr [ebp - 16]
    mov dword ptr [ecx + 36], eax
    mov dword ptr [ecx + 40], edx
    mov eax, esp
    sub eax, dword ptr [ecx + 44]
    mov dword ptr [ecx + 44], eax
    xor eax, eax
    cmp ebx, 0xB0B0B0B0
    jne 4f
    cmp edi, 0xD0D0D0D0
    jne 4f
    cmp esi, 0x50505050
    jne 4f
    mov eax, 1
4:  mov dword ptr [ecx + 48], eax
    lea esp, [ebp - 12]
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret
3:  jmp dword ptr [_CallThroughEngineTarget]
    .att_syntax prefix
)");

// ---- Routines of this program that tests intercept ---------------------------------------------

#define PATCHABLE __attribute__((ms_hook_prologue, noinline, used))

// With regparm(3) the single argument travels in EAX, where the manager's register-convention
// routines expect it.
typedef void*(__attribute__((regparm(3))) * RegisterGetMem)(int);
typedef int(__attribute__((regparm(3))) * RegisterFreeMem)(void*);

template <class F> F As(void* p)
{
    return reinterpret_cast<F>(p);
}

// Filled by SetUp with the address of the loaded GetMem. Being volatile, it is read anew for each
// call, so the compiler cannot assume a fixed target.
RegisterGetMem volatile GetMemOf = nullptr;

extern "C" PATCHABLE int OuterRoutine(int size)
{
    // Returning 1 or 0 instead of the block leaves work to do after the call, so GetMem returns
    // into this routine and not straight to its caller. The nesting test relies on that return
    // address, and gets the block from the inner exit event.
    return GetMemOf(size) ? 1 : 0;
}

extern "C" PATCHABLE __attribute__((stdcall)) int StdcallRoutine(int a, int b, int c)
{
    // Gives each argument its own decimal digit: 1, 2, 3 make 321, so swapped or lost arguments
    // show in the result.
    return a + 10 * b + 100 * c;
}

// Register convention with two stack arguments: EAX, EDX, ECX, then the callee pops 8 bytes.
extern "C" PATCHABLE __attribute__((regparm(3), stdcall)) int RegisterRoutine(
    int a, int b, int c, int d, int e)
{
    // Uses the same digit scheme across registers and stack: 1, 2, 3 in registers and 4, 5 on the
    // stack make 54321.
    return a + 10 * b + 100 * c + 1000 * d + 10000 * e;
}

// Hands the handler an address it fills (kind 13 below).
extern "C" PATCHABLE void ProbeRoutine(uint32_t* out)
{
    // The empty assembly makes the compiler treat the pointer as used and memory as changed, so
    // the argument is really passed and the caller reads back what the handler stored.
    asm volatile("" ::"r"(out) : "memory");
}

// Leave by an exception or a long jump instead of returning, as the VCL's GetMem does when the heap is
// full and as code that long-jumps out of a callback does.
constexpr DWORD OutOfMemoryCode = 0x0EEDFADE;
jmp_buf LongJumpTarget;

extern "C" PATCHABLE void RaisingRoutine(int size)
{
    const ULONG_PTR arguments[] = {static_cast<ULONG_PTR>(size), 0};
    RaiseException(OutOfMemoryCode, EXCEPTION_NONCONTINUABLE, 2, arguments);
}

extern "C" PATCHABLE void JumpingRoutine(int value)
{
    longjmp(LongJumpTarget, value);
}

// ---- A handler that records what it is given ---------------------------------------------------

struct Event {
    bool Enter;
    uint32_t Kind;
    uint32_t* Sp;
    uint32_t Eax, Ecx, Edx, Arg1, Arg2;
    uint32_t Return;
    void* Frame;
    uint32_t* Slot;
    void* CallData;
    void* ThreadData;
    uint32_t ExitEax;
    int16_t Flag; // OnLeave's
};

// Gives the current handler's block for this thread, or null if the thread object lacks the
// interface. The interface is released at once, but the pointer is still used afterwards: the
// block belongs to the thread, not to this reference.
void* ThreadDataOf(IUnknown* thread)
{
    IFlowThreadData* data = nullptr;
    if (FAILED(thread->QueryInterface(IID_IFlowThreadData, reinterpret_cast<void**>(&data))))
        return nullptr;
    void* p = nullptr;
    data->GetHandlerData(&p);
    data->Release();
    return p;
}

class TestHandler final : public IFlowHandler {
public:
    HRESULT __stdcall QueryInterface(REFIID iid, void** object) override
    {
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IFlowHandler)) {
            *object = this;
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG __stdcall AddRef() override { return InterlockedIncrement(&Refs); }
    ULONG __stdcall Release() override { return InterlockedDecrement(&Refs); }

    HRESULT __stdcall Initialize(IUnknown* flow) override
    {
        Setup += "Initialize ";
        Flow = flow;
        flow->AddRef();
        return InitializeResult;
    }
    HRESULT __stdcall Finalize() override
    {
        Setup += "Finalize ";
        if (Flow)
            Flow->Release();
        Flow = nullptr;
        return S_OK;
    }
    HRESULT __stdcall OnEnter(
        void* sp, int32_t, TFlowCallContext* c, IUnknown* thread, int32_t, int32_t) override
    {
        auto* s = static_cast<uint32_t*>(sp);
        if (Record)
            Events.push_back({true, c->Kind, s, s[-3], s[-4], s[-5], s[1], s[2], c->ReturnAddress, c->Frame,
                c->ReturnSlot, c->CallData, ThreadDataOf(thread), 0, 0});
        if (Enter)
            Enter(s, c, thread);
        return S_OK;
    }
    HRESULT __stdcall OnLeave(
        int16_t flag, TFlowCallContext* c, uint32_t* exit, IUnknown* thread, int32_t, int32_t) override
    {
        if (Record)
            Events.push_back({false, c->Kind, nullptr, 0, 0, 0, 0, 0, c->ReturnAddress, c->Frame,
                c->ReturnSlot, c->CallData, ThreadDataOf(thread), exit[FlowExitEax], flag});
        if (Leave)
            Leave(c, exit, thread);
        return S_OK;
    }
    HRESULT __stdcall Notify7(int32_t, int32_t, int32_t, int32_t) override { return S_OK; }
    HRESULT __stdcall Notify8(int32_t) override { return S_OK; }
    HRESULT __stdcall Notify9(int32_t) override { return S_OK; }
    HRESULT __stdcall GetThreadDataSize(int32_t* size) override
    {
        Setup += "GetThreadDataSize ";
        *size = ThreadSize;
        return S_OK;
    }
    HRESULT __stdcall SetExtraDataOffset(int32_t offset, int32_t* size) override
    {
        Setup += "SetExtraDataOffset ";
        ExtraOffset = offset;
        *size = ExtraSize;
        return S_OK;
    }
    HRESULT __stdcall SetCallDataOffset(int32_t offset, int32_t* size) override
    {
        Setup += "SetCallDataOffset ";
        CallOffset = offset;
        *size = CallSize;
        return S_OK;
    }

    // The fixture's own reference, so a handler that the engine has let go is back at 1.
    LONG Refs = 1;
    // Eight bytes of thread data hold the two numbers that the thread test keeps there. Tests that
    // change these sizes must do so before StartFlow, since the engine asks for them in
    // AddHandler.
    int32_t ThreadSize = 8, ExtraSize = 0, CallSize = 12;
    // -1 stands for an offset that the engine has not given yet.
    int32_t ExtraOffset = -1, CallOffset = -1;
    HRESULT InitializeResult = S_OK;
    std::string Setup;
    IUnknown* Flow = nullptr;
    // Must be off where several threads call at once, because Events is a plain vector without a
    // lock.
    bool Record = true;
    std::vector<Event> Events;
    std::function<void(uint32_t*, TFlowCallContext*, IUnknown*)> Enter;
    std::function<void(TFlowCallContext*, uint32_t*, IUnknown*)> Leave;
};

// ---- Fixture: the engine and the memory manager, loaded for each test ---------------------------

const char* const ManagerExports[]
    = {"GetMem", "FreeMem", "ReallocMem", "GetMemory", "FreeMemory", "ReallocMemory", "SysGetMem",
        "SysFreeMem", "SysReallocMem", "malloc", "free", "realloc", "_expand", "_msize"};
// The first five bytes of the manager's exports while they are not intercepted. Five bytes is also
// the length of the jump that replaces them, so comparing these tells whether an entry is in its
// original state.
const uint8_t HotPatchPrologue[5] = {0x8B, 0xFF, 0x55, 0x8B, 0xEC};

// Loads manager and engine anew for each test and unloads them afterwards, so flows and
// interceptions do not carry over. The order matters at both ends: the manager is there before a
// flow looks for its routines and stays until the engine has restored them.
class FlowEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        Manager = LoadLibraryA(BesideThisProgram("vclmm.dll").c_str());
        ASSERT_NE(Manager, nullptr);
        Engine = LoadLibraryA(BesideThisProgram("Callpath.dll").c_str());
        ASSERT_NE(Engine, nullptr);
        auto get = As<HRESULT(__stdcall*)(IUnknown**)>(
            reinterpret_cast<void*>(GetProcAddress(Engine, "GetModuleIntf")));
        ASSERT_NE(get, nullptr);
        IUnknown* unknown = nullptr;
        ASSERT_EQ(get(&unknown), S_OK);
        // Module gets its own reference from the query, so the first pointer can be released right
        // after it.
        ASSERT_EQ(unknown->QueryInterface(IID_ICallrouteModule, reinterpret_cast<void**>(&Module)), S_OK);
        unknown->Release();
        Intercept = As<CallpathInterceptRoutinesProc>(
            reinterpret_cast<void*>(GetProcAddress(Engine, "CallpathInterceptRoutines")));
        ASSERT_NE(Intercept, nullptr);
        GetMemOf = As<RegisterGetMem>(Export("GetMem"));
    }

    void TearDown() override
    {
        // Null when a test has already released the module and unloaded the engine itself; those
        // tests clear Module and Engine to have these steps skipped.
        if (Module) {
            EXPECT_EQ(Module->FinalizeModule(), S_OK);
            Module->Release();
        }
        if (Engine)
            FreeLibrary(Engine);
        // Unloading the engine gives every routine its entry back.
        for (const char* name : ManagerExports)
            EXPECT_EQ(std::memcmp(Export(name), HotPatchPrologue, 5), 0) << name;
        // Goes last, because the loop above still reads the entries inside the manager.
        if (Manager)
            FreeLibrary(Manager);
    }

    void* Export(const char* name) { return reinterpret_cast<void*>(GetProcAddress(Manager, name)); }

    // A started flow with the handlers; the flow parameter selects the memory manager's routines.
    ICallroute* StartFlow(std::initializer_list<TestHandler*> handlers, int32_t param = CallpathFlowVclMemory)
    {
        // The reference returned is the caller's to release. Handlers are added before Start,
        // since a started flow refuses more with CallpathWrongState.
        ICallroute* flow = nullptr;
        EXPECT_EQ(Module->CreateFlow(param, 0, 0, 0, &flow), S_OK);
        for (TestHandler* h : handlers)
            EXPECT_EQ(flow->AddHandler(h), S_OK);
        EXPECT_EQ(flow->Start(), S_OK);
        return flow;
    }

    HRESULT InterceptOwn(void* routine, int32_t kind, int32_t convention, int32_t stackArgs)
    {
        // Without a name the routine is given by its address, so no module is needed either.
        // stackArgs leaves out arguments passed in registers: RegisterRoutine takes five and gives
        // 2.
        const TCallpathRoutine r = {nullptr, routine, kind, convention, stackArgs};
        return Intercept(nullptr, &r, 1);
    }

    CallSpec Call(const char* name, uint32_t eax, uint32_t edx, std::initializer_list<uint32_t> args)
    {
        return CallAt(Export(name), eax, edx, 0, args);
    }

    static CallSpec CallAt(
        void* routine, uint32_t eax, uint32_t edx, uint32_t ecx, std::initializer_list<uint32_t> args)
    {
        // Zeroed so that StackArgs starts at 0; the loop below uses it both as the index and as
        // the final count.
        CallSpec s{};
        s.Routine = routine;
        s.Eax = eax;
        s.Edx = edx;
        s.Ecx = ecx;
        for (uint32_t a : args)
            s.Args[s.StackArgs++] = a;
        CallThroughEngine(&s);
        return s;
    }

    // Handlers outlive the flows, which the engine stops in TearDown.
    TestHandler H[3];
    // The exports, GetMemOf and Intercept point into these two modules and are valid as long as
    // the modules stay loaded.
    HMODULE Manager = nullptr;
    HMODULE Engine = nullptr;
    ICallrouteModule* Module = nullptr;
    CallpathInterceptRoutinesProc Intercept = nullptr;
};

size_t HeapBlockSize(uint32_t block)
{
    // The manager takes its blocks from the process heap, so HeapSize gives the number of bytes it
    // really asked for. That is how tests see a request changed by a handler.
    return HeapSize(GetProcessHeap(), 0, reinterpret_cast<void*>(block));
}

TEST_F(FlowEngine, HandlerSeesArgumentsRegistersAndReturnAddressOfEveryManagerRoutine)
{
    TestHandler& h = H[0];
    ICallroute* flow = StartFlow({&h});
    struct Case {
        const char* Name;
        uint32_t Kind;
        bool Register;
    };
    // Two register routines and two stack routines, so the size is looked for in EAX with one pair
    // and in the first stack argument with the other.
    const Case cases[]
        = {{"GetMem", 1, true}, {"GetMemory", 4, false}, {"SysGetMem", 7, true}, {"malloc", 10, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        h.Events.clear();
        // A register routine takes 40 from EAX. A stack routine ignores EAX, so the marker 0xAAAA
        // shows that the handler gets the caller's register and not a leftover of the engine.
        const CallSpec get = c.Register ? Call(c.Name, 40, 0x1234, {}) : Call(c.Name, 0xAAAA, 0x1234, {40});
        ASSERT_NE(get.OutEax, 0u);
        EXPECT_EQ(get.Popped, 0);
        EXPECT_EQ(get.Preserved, 1u);
        ASSERT_EQ(h.Events.size(), 2u);
        const Event& in = h.Events[0];
        const Event& out = h.Events[1];
        EXPECT_TRUE(in.Enter);
        EXPECT_EQ(in.Kind, c.Kind);
        EXPECT_EQ(in.Eax, c.Register ? 40u : 0xAAAAu);
        EXPECT_EQ(in.Edx, 0x1234u);
        if (!c.Register) {
            EXPECT_EQ(in.Arg1, 40u);
        }
        // The handler must see the true caller, even though the engine makes the routine return to
        // itself first.
        EXPECT_EQ(in.Return, reinterpret_cast<uint32_t>(CallThroughEngineReturn));
        EXPECT_EQ(in.Slot, in.Sp);
        EXPECT_EQ(*in.Slot, in.Return);
        EXPECT_EQ(reinterpret_cast<uint8_t*>(in.Return)[-5], 0xE8); // the call instruction
        // Frame has the form of an EBP frame, with the return address in its second word. It
        // therefore lies 4 bytes below the slot, although the routine has not built a frame of its
        // own yet.
        EXPECT_EQ(static_cast<uint32_t*>(in.Frame)[1], in.Return);
        EXPECT_EQ(in.Frame, reinterpret_cast<uint8_t*>(in.Sp) - 4);
        EXPECT_FALSE(out.Enter);
        EXPECT_EQ(out.Kind, c.Kind);
        EXPECT_EQ(out.ExitEax, get.OutEax);
        // The per-call block is the same on entry and exit, so a handler can leave notes in it for
        // OnLeave.
        EXPECT_EQ(out.CallData, in.CallData);
        EXPECT_EQ(out.Frame, in.Frame);
        EXPECT_GE(HeapBlockSize(get.OutEax), 40u);
        // Frees straight through the heap, which passes by the intercepted routines and so adds no
        // events.
        HeapFree(GetProcessHeap(), 0, reinterpret_cast<void*>(get.OutEax));
    }
    flow->Release();
}

TEST_F(FlowEngine, EveryKindAndConventionReturnsToItsCallerWithTheRoutinesResult)
{
    TestHandler& h = H[0];
    ICallroute* flow = StartFlow({&h});
    // Three stack arguments are 12 bytes that the routine pops itself. The engine has to know the
    // number to leave the stack as the caller expects it.
    ASSERT_EQ(InterceptOwn(reinterpret_cast<void*>(&StdcallRoutine), 0, CallpathStdcall, 3), S_OK);
    ASSERT_EQ(InterceptOwn(reinterpret_cast<void*>(&RegisterRoutine), 15, CallpathRegister, 2), S_OK);

    // The routines run with what their callers gave them and each block comes back sound.
    auto addr = [](void* p) { return reinterpret_cast<uint32_t>(p); };
    // Carries the current block from one case to the next, so the order of the cases matters: a
    // GetMem, ReallocMem, FreeMem run shares one block, and the later groups work the same way.
    uint32_t var = 0;
    struct Case {
        const char* Name;
        uint32_t Kind;
        int32_t Popped; // stack bytes the call takes off
        std::function<CallSpec()> Run;
        std::function<void(const CallSpec&)> Check;
    };
    const std::vector<Case> cases = {
        {"GetMem", 1, 0, [&] { return Call("GetMem", 24, 0, {}); },
            [&](const CallSpec& s) {
                var = s.OutEax;
                EXPECT_GE(HeapBlockSize(var), 24u);
            }},
        {"ReallocMem", 3, 0, [&] { return Call("ReallocMem", addr(&var), 200, {}); },
            [&](const CallSpec& s) {
                EXPECT_EQ(s.OutEax, var);
                EXPECT_GE(HeapBlockSize(var), 200u);
            }},
        {"FreeMem", 2, 0, [&] { return Call("FreeMem", var, 0, {}); },
            [&](const CallSpec& s) { EXPECT_EQ(s.OutEax, 0u); }},
        {"SysGetMem", 7, 0, [&] { return Call("SysGetMem", 16, 0, {}); },
            [&](const CallSpec& s) {
                var = s.OutEax;
                EXPECT_NE(var, 0u);
            }},
        {"SysReallocMem", 9, 0, [&] { return Call("SysReallocMem", var, 300, {}); },
            [&](const CallSpec& s) {
                var = s.OutEax;
                EXPECT_GE(HeapBlockSize(var), 300u);
            }},
        {"SysFreeMem", 8, 0, [&] { return Call("SysFreeMem", var, 0, {}); },
            [&](const CallSpec& s) { EXPECT_EQ(s.OutEax, 0u); }},
        {"GetMemory", 4, 0, [&] { return Call("GetMemory", 0, 0, {32}); },
            [&](const CallSpec& s) {
                var = s.OutEax;
                EXPECT_NE(var, 0u);
            }},
        {"ReallocMemory", 6, 0,
            [&] {
                return Call("ReallocMemory", 0, 0, {var, 100});
            },
            [&](const CallSpec& s) {
                var = s.OutEax;
                EXPECT_GE(HeapBlockSize(var), 100u);
            }},
        {"FreeMemory", 5, 0, [&] { return Call("FreeMemory", 0, 0, {var}); },
            [&](const CallSpec& s) { EXPECT_EQ(s.OutEax, 0u); }},
        {"malloc", 10, 0, [&] { return Call("malloc", 0, 0, {8}); },
            [&](const CallSpec& s) {
                var = s.OutEax;
                EXPECT_NE(var, 0u);
            }},
        {"realloc", 12, 0,
            [&] {
                return Call("realloc", 0, 0, {var, 16});
            },
            [&](const CallSpec& s) {
                var = s.OutEax;
                EXPECT_GE(HeapBlockSize(var), 16u);
            }},
        {"_expand", 13, 0,
            [&] {
                // Shrinks the block from 16 to 8 bytes, which can be done in place, so the same
                // address must come back.
                return Call("_expand", 0, 0, {var, 8});
            },
            [&](const CallSpec& s) { EXPECT_EQ(s.OutEax, var); }},
        {"_msize", 14, 0, [&] { return Call("_msize", 0, 0, {var}); },
            [&](const CallSpec& s) { EXPECT_EQ(s.OutEax, HeapBlockSize(var)); }},
        {"free", 11, 0, [&] { return Call("free", 0, 0, {var}); }, [](const CallSpec&) {}},
        {"stdcall", 0, 12,
            [&] {
                // Arguments go on the stack from right to left; 321 shows that they arrived in
                // order after passing through the engine.
                return CallAt(reinterpret_cast<void*>(&StdcallRoutine), 0, 0, 0, {1, 2, 3});
            },
            [](const CallSpec& s) { EXPECT_EQ(s.OutEax, 321u); }},
        {"register", 15, 8,
            [&] {
                // The first three values go to EAX, EDX and ECX, the order in which regparm(3)
                // takes its arguments.
                return CallAt(reinterpret_cast<void*>(&RegisterRoutine), 1, 2, 3, {4, 5});
            },
            [](const CallSpec& s) { EXPECT_EQ(s.OutEax, 54321u); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        h.Events.clear();
        const CallSpec s = c.Run();
        c.Check(s);
        // A wrong number here would mean that the engine removed too much or too little, and the
        // caller's stack would be off after the call.
        EXPECT_EQ(s.Popped, c.Popped);
        EXPECT_EQ(s.Preserved, 1u);
        ASSERT_EQ(h.Events.size(), 2u);
        EXPECT_EQ(h.Events[0].Kind, c.Kind);
        EXPECT_EQ(h.Events[1].ExitEax, s.OutEax);
        EXPECT_EQ(h.Events[0].Return, reinterpret_cast<uint32_t>(CallThroughEngineReturn));
    }
    flow->Release();
}

// The way guard bytes use the engine: a larger request on entry, the caller handed block + 4 on exit,
// and block - 4 given back to the manager on release.
TEST_F(FlowEngine, HandlerChangesRequestArgumentsAndResult)
{
    TestHandler& h = H[0];
    h.Record = false;
    h.Enter = [](uint32_t* sp, TFlowCallContext* c, IUnknown*) {
        // Works on the saved copies of registers and stack, which are what the routine gets to
        // see. A size grows by 8; a block is moved back by 4, to the address the manager gave out.
        switch (c->Kind) {
        case 1:
            sp[-3] += 8;
            break; // GetMem: EAX is the size
        case 2:
            sp[-3] -= 4;
            break; // FreeMem: EAX is the block
        case 3:
            *reinterpret_cast<uint32_t*>(sp[-3]) -= 4; // ReallocMem: EAX is the variable
            sp[-5] += 8;
            break; //   and EDX the size
        case 4:
            sp[1] += 8;
            break; // GetMemory(size)
        case 5:
            sp[1] -= 4;
            break; // FreeMemory(block)
        case 6:
            sp[1] -= 4;
            sp[2] += 8;
            break; // ReallocMemory(block, size)
        }
    };
    uint32_t var = 0;
    // Routines that return a block have the result moved on by 4. For ReallocMem the caller's
    // variable holds the block too, so it needs the same shift; otherwise the next call would
    // subtract 4 from an address that was never raised.
    h.Leave = [&](TFlowCallContext* c, uint32_t* exit, IUnknown*) {
        if (c->Kind == 1 || c->Kind == 4 || c->Kind == 6)
            exit[FlowExitEax] += 4;
        if (c->Kind == 3) {
            var += 4;
            exit[FlowExitEax] += 4;
        }
    };
    ICallroute* flow = StartFlow({&h});

    const CallSpec get = Call("GetMem", 100, 0, {});
    // 100 bytes asked for and 8 added; the block the manager knows starts 4 before the address
    // handed out.
    EXPECT_EQ(HeapBlockSize(get.OutEax - 4), 108u);
    var = get.OutEax;
    const CallSpec re = Call("ReallocMem", reinterpret_cast<uint32_t>(&var), 50, {});
    EXPECT_EQ(re.OutEax, var);
    // Had the entry hook not taken 4 off the variable, the manager would have been asked to resize
    // an address that it had not given out. The size is 50 + 8.
    EXPECT_EQ(HeapBlockSize(var - 4), 58u);
    EXPECT_EQ(Call("FreeMem", var, 0, {}).OutEax, 0u); // 0: the manager took block - 4

    const CallSpec getm = Call("GetMemory", 0, 0, {10});
    EXPECT_EQ(HeapBlockSize(getm.OutEax - 4), 18u);
    const CallSpec rem = Call("ReallocMemory", 0, 0, {getm.OutEax, 30});
    EXPECT_EQ(HeapBlockSize(rem.OutEax - 4), 38u);
    EXPECT_EQ(Call("FreeMemory", 0, 0, {rem.OutEax}).OutEax, 0u);
    // A block released at a wrong address or written past its end could damage the heap; this
    // looks over the whole process heap.
    EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, nullptr));
    flow->Release();
}

TEST_F(FlowEngine, NestedCallsReachTheHandlerButItsOwnCallsDoNot)
{
    TestHandler& h = H[0];
    auto freeMem = As<RegisterFreeMem>(Export("FreeMem"));
    // Calls the intercepted routines from inside the handler. If they reached the handler again,
    // each allocation would start another one without end.
    h.Enter = [&](uint32_t*, TFlowCallContext* c, IUnknown*) {
        if (c->Kind == 1)
            freeMem(GetMemOf(16)); // the handler's own allocation: passes straight through
    };
    ICallroute* flow = StartFlow({&h});
    ASSERT_EQ(InterceptOwn(reinterpret_cast<void*>(&OuterRoutine), 15, CallpathCdecl, 1), S_OK);

    EXPECT_EQ(CallAt(reinterpret_cast<void*>(&OuterRoutine), 0, 0, 0, {24}).OutEax, 1u);
    // Two calls with an entry and an exit event each. The handler's own GetMem and FreeMem must
    // add nothing to them.
    ASSERT_EQ(h.Events.size(), 4u);
    // The inner GetMem, kind 1, begins and ends between the entry and the exit of the outer
    // routine, kind 15.
    const uint32_t kinds[] = {15, 1, 1, 15};
    const bool enters[] = {true, true, false, false};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(h.Events[i].Kind, kinds[i]) << i;
        EXPECT_EQ(h.Events[i].Enter, enters[i]) << i;
    }
    // Each call has its own per-call block; the inner call returns into the outer routine.
    EXPECT_NE(h.Events[1].CallData, h.Events[0].CallData);
    // Exits pair up with entries from the inside out: event 2 belongs to event 1 and event 3 to
    // event 0.
    EXPECT_EQ(h.Events[2].CallData, h.Events[1].CallData);
    EXPECT_EQ(h.Events[3].CallData, h.Events[0].CallData);
    EXPECT_EQ(h.Events[1].ThreadData, h.Events[0].ThreadData);
    const auto outer = reinterpret_cast<uint32_t>(&OuterRoutine);
    EXPECT_GT(h.Events[1].Return, outer);
    // The return address must lie inside OuterRoutine, and 64 bytes are taken as enough for its
    // body. A longer routine would need a larger bound.
    EXPECT_LT(h.Events[1].Return, outer + 64);
    // OuterRoutine returned 1 and not the address, so the block can be reached through the inner
    // exit event alone.
    HeapFree(GetProcessHeap(), 0, reinterpret_cast<void*>(h.Events[2].ExitEax));
    flow->Release();
}

// Each thread has its own zeroed data block, the same on every call; calls of two threads at once
// each see their own per-call block on entry and exit.
TEST_F(FlowEngine, TwoThreadsKeepTheirOwnThreadAndCallData)
{
    TestHandler& h = H[0];
    h.Record = false;
    // Handlers run on both threads, so they count errors with interlocked calls, and the main
    // thread checks the sum after joining them.
    volatile LONG faults = 0;
    h.Enter = [&](uint32_t* sp, TFlowCallContext* c, IUnknown* thread) {
        auto* data = static_cast<uint32_t*>(ThreadDataOf(thread));
        // The second word holds the thread's ID, and 0 marks a block not used yet, whose counter
        // must be 0 as well. Any other ID means that two threads were given the same block.
        if (data[1] == 0) {
            if (data[0] != 0)
                InterlockedIncrement(&faults);
            data[1] = GetCurrentThreadId();
        } else if (data[1] != GetCurrentThreadId()) {
            InterlockedIncrement(&faults);
        }
        // Returns before counting, so the probe does not add itself to the number it reports.
        if (c->Kind == 13) { // the probe: hand out the count and the block
            auto* out = reinterpret_cast<uint32_t*>(sp[1]);
            out[0] = data[0];
            out[1] = reinterpret_cast<uint32_t>(data);
            return;
        }
        ++data[0];
        *static_cast<uint32_t*>(c->CallData) = reinterpret_cast<uint32_t>(sp);
    };
    // Entry stored its stack pointer in the per-call block, and that must equal the return slot
    // seen on exit. If the threads shared a block, one would overwrite the other's value.
    h.Leave = [&](TFlowCallContext* c, uint32_t*, IUnknown*) {
        if (c->Kind != 13
            && *static_cast<uint32_t*>(c->CallData) != reinterpret_cast<uint32_t>(c->ReturnSlot))
            InterlockedIncrement(&faults);
    };
    ICallroute* flow = StartFlow({&h});
    ASSERT_EQ(InterceptOwn(reinterpret_cast<void*>(&ProbeRoutine), 13, CallpathCdecl, 1), S_OK);
    auto freeMem = As<RegisterFreeMem>(Export("FreeMem"));

    // Each round makes two intercepted calls, GetMem and FreeMem, so a thread must count 10000.
    constexpr uint32_t Rounds = 5000;
    uint32_t seen[2][2] = {};
    // Both threads stay alive until both have probed, so their blocks cannot be one block reused.
    volatile LONG probed = 0;
    auto work = [&](uint32_t* out) {
        for (uint32_t i = 0; i < Rounds; ++i)
            freeMem(GetMemOf(16 + i % 64));
        ProbeRoutine(out);
        InterlockedIncrement(&probed);
        // Waits for the other thread's probe, giving up the rest of its time slice on each turn.
        while (probed < 2)
            Sleep(0);
    };
    std::thread a(work, seen[0]);
    std::thread b(work, seen[1]);
    a.join();
    b.join();
    EXPECT_EQ(faults, 0);
    EXPECT_EQ(seen[0][0], 2 * Rounds);
    EXPECT_EQ(seen[1][0], 2 * Rounds);
    EXPECT_NE(seen[0][1], seen[1][1]);
    flow->Release();
}

// The flow parameter's bit picks the modules that export the VCL manager's routines, all of their
// routines and nothing of a module with only C-style names such as the C runtime.
TEST_F(FlowEngine, FlowParameterSelectsTheVclMemoryManagers)
{
    TestHandler& h = H[0];
    // Parameter 0 selects no routines, so the started flow must leave the manager's entries
    // untouched.
    ICallroute* idle = StartFlow({&h}, 0);
    for (const char* name : ManagerExports)
        EXPECT_EQ(std::memcmp(Export(name), HotPatchPrologue, 5), 0) << name;
    // Stops the first flow; a second one could not be started while it runs.
    EXPECT_EQ(Module->FinalizeModule(), S_OK);
    idle->Release();

    // The C runtime exports malloc under the same name but none of the VCL names. That makes it
    // the module that a search by C names alone would wrongly intercept.
    HMODULE crt = GetModuleHandleA("msvcrt.dll");
    ASSERT_NE(crt, nullptr);
    const auto* crtMalloc = reinterpret_cast<const uint8_t*>(GetProcAddress(crt, "malloc"));
    // Copied before the flow starts, so the comparison does not depend on how this runtime's
    // malloc begins.
    uint8_t before[8];
    std::memcpy(before, crtMalloc, sizeof before);
    ICallroute* flow = StartFlow({&H[1]});
    // 0xE9 is the opcode of a jump with a 32-bit offset, here the jump that leads into the engine.
    for (const char* name : ManagerExports)
        EXPECT_EQ(*static_cast<uint8_t*>(Export(name)), 0xE9) << name;
    EXPECT_EQ(std::memcmp(crtMalloc, before, sizeof before), 0);
    flow->Release();
}

// Entries are rewritten while another thread keeps calling the routine.
TEST_F(FlowEngine, InterceptsARoutineThatAnotherThreadIsRunning)
{
    TestHandler& h = H[0];
    h.Record = false;
    // Raised on the worker and read on the main thread, hence volatile with an interlocked
    // increment.
    volatile LONG seen = 0;
    h.Enter = [&](uint32_t*, TFlowCallContext*, IUnknown*) { InterlockedIncrement(&seen); };
    auto freeMem = As<RegisterFreeMem>(Export("FreeMem"));
    volatile bool stop = false;
    std::thread worker([&] {
        while (!stop)
            freeMem(GetMemOf(32));
    });
    // Gives the worker time to be inside the routines when their entries are rewritten.
    Sleep(20);
    ICallroute* flow = StartFlow({&h});
    // Ends as soon as 1000 calls were seen, and after 500 waits of 2 ms at the latest, so a
    // failure does not hang the test.
    for (int i = 0; i < 500 && seen < 1000; ++i)
        Sleep(2);
    // The worker leaves its loop on this flag, so it must be set before the join.
    stop = true;
    worker.join();
    EXPECT_GE(seen, 1000);
    EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, nullptr));
    flow->Release();
}

TEST_F(FlowEngine, SetUpLaysOutEachHandlersDataAndOrdersTheCalls)
{
    TestHandler& first = H[0];
    TestHandler& second = H[1];
    // The odd size 5 makes the padding visible: the extra data starts at 8, not at 5.
    first.ThreadSize = 5;
    first.ExtraSize = 4;
    first.CallSize = 12;
    second.CallSize = 20;
    std::string order;
    first.Enter = [&](uint32_t*, TFlowCallContext*, IUnknown*) { order += "1"; };
    second.Enter = [&](uint32_t*, TFlowCallContext*, IUnknown*) { order += "2"; };
    first.Leave = [&](TFlowCallContext*, uint32_t*, IUnknown*) { order += "1"; };
    second.Leave = [&](TFlowCallContext*, uint32_t*, IUnknown*) { order += "2"; };
    ICallroute* flow = StartFlow({&first, &second});
    EXPECT_EQ(first.Setup, "GetThreadDataSize SetExtraDataOffset SetCallDataOffset Initialize ");
    EXPECT_EQ(first.ExtraOffset, 8); // after its 5 bytes of thread data
    EXPECT_EQ(first.CallOffset, 40);
    // The first handler's 12 bytes end at 40 + 12 = 52, and the second's start at 56, the next
    // multiple of 8.
    EXPECT_EQ(second.CallOffset, 56);
    // One reference is the fixture's own, the other is held by the flow.
    EXPECT_EQ(first.Refs, 2);

    const CallSpec s = Call("GetMem", 10, 0, {});
    // Entry runs in the order the handlers were added and exit in reverse, so the first handler
    // encloses the second like nested calls.
    EXPECT_EQ(order, "1221");
    ASSERT_EQ(first.Events.size(), 2u);
    ASSERT_EQ(second.Events.size(), 2u);
    // Both parts lie in one block for the call, 56 - 40 = 16 bytes apart.
    EXPECT_EQ(
        static_cast<uint8_t*>(second.Events[0].CallData) - static_cast<uint8_t*>(first.Events[0].CallData),
        16);
    EXPECT_NE(first.Events[0].ThreadData, second.Events[0].ThreadData);
    HeapFree(GetProcessHeap(), 0, reinterpret_cast<void*>(s.OutEax));

    // Stopping the flow finalizes and releases the handlers, which drop their references to it.
    EXPECT_EQ(Module->FinalizeModule(), S_OK);
    EXPECT_EQ(first.Setup, "GetThreadDataSize SetExtraDataOffset SetCallDataOffset Initialize Finalize ");
    EXPECT_EQ(first.Refs, 1);
    EXPECT_EQ(second.Refs, 1);
    EXPECT_EQ(first.Flow, nullptr);
    first.Events.clear();
    // Allocates and frees after the stop: the entries still lead into the engine until it is
    // unloaded, but the handler must hear nothing.
    Call("FreeMem", Call("GetMem", 10, 0, {}).OutEax, 0, {});
    EXPECT_TRUE(first.Events.empty()); // routines pass calls through once no flow is started
    // Zero shows that neither the engine nor a handler still holds the stopped flow.
    EXPECT_EQ(flow->Release(), 0u);
}

TEST_F(FlowEngine, FlowOperationsAtTheWrongTimeFail)
{
    TestHandler& h = H[0];
    TestHandler& late = H[1];
    TestHandler& refused = H[2];
    refused.InitializeResult = E_FAIL;
    ICallroute* flow = nullptr;
    ASSERT_EQ(Module->CreateFlow(0, 0, 0, 0, &flow), S_OK);
    EXPECT_EQ(flow->AddHandler(nullptr), E_POINTER);
    EXPECT_EQ(flow->AddHandler(&refused), E_FAIL);
    EXPECT_EQ(refused.Refs, 1);
    // The whole set-up ran before Initialize failed, and Finalize followed so that the handler
    // could undo it.
    EXPECT_EQ(refused.Setup, "GetThreadDataSize SetExtraDataOffset SetCallDataOffset Initialize Finalize ");
    EXPECT_EQ(refused.Flow, nullptr); // the reference it took is given back
    ASSERT_EQ(flow->AddHandler(&h), S_OK);
    ASSERT_EQ(flow->Start(), S_OK);
    EXPECT_EQ(flow->Start(), CallpathWrongState);
    EXPECT_EQ(flow->AddHandler(&late), CallpathWrongState);
    // The state is checked before the handler is asked for anything, so its log stays empty.
    EXPECT_EQ(late.Setup, "");
    ICallroute* other = nullptr;
    ASSERT_EQ(Module->CreateFlow(0, 0, 0, 0, &other), S_OK);
    // One flow is already started in this module, so a second may be created but not started.
    EXPECT_EQ(other->Start(), CallpathWrongState);
    other->Release();

    int32_t value = 0;
    EXPECT_EQ(Module->GetVersion(&value), S_OK);
    EXPECT_EQ(value, CallpathVersion);
    EXPECT_EQ(Module->GetKnownFlowParams(&value), S_OK);
    EXPECT_EQ(value, CallpathFlowVclMemory);
    EXPECT_EQ(Module->CreateFlow(0, 0, 0, 0, nullptr), E_POINTER);
    flow->Release();
}

TEST_F(FlowEngine, InterceptionRefusesBadRoutinesAndChangesNothingThen)
{
    // Entries the engine cannot move: a short jump first, a return within the first 5 bytes.
    auto* code = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_EXECUTE_READWRITE));
    ASSERT_NE(code, nullptr);
    const uint8_t shortJump[] = {0xEB, 0x00, 0x90, 0x90, 0x90, 0x90, 0xC3};
    const uint8_t tooShort[] = {0x31, 0xC0, 0xC3, 0x90, 0x90, 0x90, 0x90};
    std::memcpy(code, shortJump, sizeof shortJump);
    // Placed 64 bytes further on, so that the two code pieces do not overlap.
    std::memcpy(code + 64, tooShort, sizeof tooShort);
    void* stdcallEntry = reinterpret_cast<void*>(&StdcallRoutine);
    // Succeeds first, so that the list below can ask for the same entry with another kind and be
    // told that it already exists.
    ASSERT_EQ(InterceptOwn(stdcallEntry, 3, CallpathStdcall, 3), S_OK);
    EXPECT_EQ(InterceptOwn(stdcallEntry, 3, CallpathStdcall, 3), S_OK); // the same again: kept

    struct Case {
        const char* What;
        TCallpathRoutine Routine;
        HRESULT Expected;
    };
    const Case cases[] = {
        {"unknown export", {"NoSuchRoutine", nullptr, 1, CallpathRegister, 0},
            HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)},
        {"kind 16", {"GetMem", nullptr, 16, CallpathRegister, 0}, E_INVALIDARG},
        {"convention", {"GetMem", nullptr, 1, 7, 0}, E_INVALIDARG},
        {"too many arguments", {"GetMem", nullptr, 1, CallpathCdecl, CallpathMaxStackArgs + 1}, E_INVALIDARG},
        {"short jump", {nullptr, code, 0, CallpathCdecl, 0}, HRESULT_FROM_WIN32(ERROR_BAD_FORMAT)},
        {"early return", {nullptr, code + 64, 0, CallpathCdecl, 0}, HRESULT_FROM_WIN32(ERROR_BAD_FORMAT)},
        {"other kind", {nullptr, stdcallEntry, 4, CallpathStdcall, 3},
            HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS)},
        {"the engine itself", {"GetModuleIntf", nullptr, 0, CallpathStdcall, 1}, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // Each bad routine comes after a good one, which must stay as it was.
        const TCallpathRoutine pair[] = {{nullptr, Export("GetMem"), 1, CallpathRegister, 0}, c.Routine};
        // GetModuleIntf is an export of the engine, so that case must search there; looked up in
        // the manager it would fail as an unknown name instead.
        HMODULE module = std::string(c.What) == "the engine itself" ? Engine : Manager;
        // The pair is accepted or refused as a whole: the good GetMem in front must not stay
        // intercepted when the second routine fails.
        EXPECT_EQ(Intercept(module, pair, 2), c.Expected);
        EXPECT_EQ(std::memcmp(Export("GetMem"), HotPatchPrologue, 5), 0);
    }
    EXPECT_EQ(Intercept(Manager, nullptr, 1), E_POINTER);
    // The count is checked before the pointer: a null list with -1 gives E_INVALIDARG, whereas
    // with 1 it gives E_POINTER.
    EXPECT_EQ(Intercept(Manager, nullptr, -1), E_INVALIDARG);
    VirtualFree(code, 0, MEM_RELEASE);
}

// A routine that does not return still ends its call for the handlers: they see its exit, marked as
// abandoned, while its frame is unwound; the exception goes on to the caller's handler, and the thread's
// next call is an ordinary one.
TEST_F(FlowEngine, ARoutineLeftByAnExceptionOrALongJumpEndsItsCallForTheHandlers)
{
    TestHandler& h = H[0];
    TestHandler& second = H[1];
    ICallroute* flow = StartFlow({&h, &second});
    ASSERT_EQ(InterceptOwn(reinterpret_cast<void*>(&RaisingRoutine), 1, CallpathCdecl, 1), S_OK);
    ASSERT_EQ(InterceptOwn(reinterpret_cast<void*>(&JumpingRoutine), 2, CallpathCdecl, 1), S_OK);
    for (const char* how : {"exception", "long jump"}) {
        SCOPED_TRACE(how);
        h.Events.clear();
        second.Events.clear();
        if (std::string(how) == "exception") {
            EXPECT_EQ(CatchSeh([](void*) { RaisingRoutine(64); }, nullptr), OutOfMemoryCode);
        } else if (setjmp(LongJumpTarget) == 0) {
            JumpingRoutine(5);
            ADD_FAILURE() << "the routine returned";
        }
        for (TestHandler* handler : {&h, &second}) {
            ASSERT_EQ(handler->Events.size(), 2u);
            EXPECT_TRUE(handler->Events[0].Enter);
            EXPECT_FALSE(handler->Events[1].Enter);
            EXPECT_EQ(handler->Events[1].Flag, FlowLeaveAbandoned);
            EXPECT_EQ(handler->Events[1].Kind, handler->Events[0].Kind);
            EXPECT_EQ(handler->Events[1].CallData, handler->Events[0].CallData);
            EXPECT_EQ(handler->Events[1].ExitEax, 0u);
        }

        // The thread is not left inside a handler call: its next call reaches both handlers in full.
        h.Events.clear();
        const CallSpec get = Call("GetMem", 24, 0, {});
        ASSERT_EQ(h.Events.size(), 2u);
        EXPECT_EQ(h.Events[1].Flag, 0);
        EXPECT_EQ(h.Events[1].ExitEax, get.OutEax);
        HeapFree(GetProcessHeap(), 0, reinterpret_cast<void*>(get.OutEax));
    }
    flow->Release();
}

int __cdecl FortyTwo()
{
    // A value that can be recognised on the far side of the moved call, both in the handler's exit
    // event and in the caller's EAX.
    return 42;
}

// A rel32 call among the displaced instructions must still reach its target from the trampoline.
TEST_F(FlowEngine, DisplacedCallIsRelocated)
{
    auto* code = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_EXECUTE_READWRITE));
    ASSERT_NE(code, nullptr);
    const uint8_t body[] = {0x55, 0x89, 0xE5, 0xE8, 0, 0, 0, 0, 0x5D, 0xC3}; // push ebp; mov; call; pop; ret
    std::memcpy(code, body, sizeof body);
    // A rel32 offset counts from the end of its instruction. The call starts at byte 3 and is 5
    // bytes long, so it counts from code + 8, and its operand is written at code + 4.
    const int32_t rel = reinterpret_cast<int32_t>(&FortyTwo) - reinterpret_cast<int32_t>(code + 8);
    std::memcpy(code + 4, &rel, 4);
    uint8_t before[sizeof body];
    std::memcpy(before, code, sizeof body);
    TestHandler& h = H[0];
    ICallroute* flow = StartFlow({&h}, 0);
    // The 5-byte jump covers bytes 0 to 4 and so cuts into the call at bytes 3 to 7. The engine
    // has to move the whole call, and at its new place the old offset would lead elsewhere.
    ASSERT_EQ(InterceptOwn(code, 2, CallpathCdecl, 0), S_OK);
    EXPECT_EQ(code[0], 0xE9);
    EXPECT_EQ(CallAt(code, 0, 0, 0, {}).OutEax, 42u);
    ASSERT_EQ(h.Events.size(), 2u);
    EXPECT_EQ(h.Events[1].ExitEax, 42u);
    flow->Release();
    EXPECT_EQ(Module->FinalizeModule(), S_OK);
    Module->Release();
    // Tells TearDown that the module is already finalized and released, as the cleared Engine
    // below does for the library.
    Module = nullptr;
    FreeLibrary(Engine); // gives the entry back before the code goes
    Engine = nullptr;
    EXPECT_EQ(std::memcmp(code, before, sizeof before), 0);
    // Comes after the engine is gone, because unloading writes the original bytes back into this
    // memory.
    VirtualFree(code, 0, MEM_RELEASE);
}

// ModuleDestroyed follows the three IUnknown methods in the vtable, which is the place where the
// engine calls it through the cast pointer. Adding a virtual method before it would break that.
class Notifier final : public IUnknown {
public:
    HRESULT __stdcall QueryInterface(REFIID, void** object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG __stdcall AddRef() override { return ++Refs; }
    ULONG __stdcall Release() override { return --Refs; }
    virtual HRESULT __stdcall ModuleDestroyed(int32_t, int32_t)
    {
        ++Calls;
        return S_OK;
    }
    int Refs = 1;
    int Calls = 0;
};

TEST_F(FlowEngine, UnloadNotifiesTheDestroyNotifiersOfBothPairsOnce)
{
    Notifier viaFirst, viaSecond, removed;
    // The classes are unrelated to the compiler, so this cast relies on both having the same
    // vtable layout.
    auto as = [](Notifier& n) { return reinterpret_cast<IModuleDestroyNotifier*>(&n); };
    EXPECT_EQ(Module->AddDestroyNotifier(as(viaFirst)), S_OK);
    EXPECT_EQ(Module->RegisterDestroyNotifier(as(viaSecond)), S_OK);
    // Registered through one pair and removed through the other, which shows that both pairs work
    // on the same list.
    EXPECT_EQ(Module->AddDestroyNotifier(as(removed)), S_OK);
    EXPECT_EQ(Module->UnregisterDestroyNotifier(as(removed)), S_OK);
    EXPECT_EQ(Module->RemoveDestroyNotifier(as(removed)), S_OK); // no longer registered: no error
    // A registration holds one reference, and removing it gives that reference back.
    EXPECT_EQ(viaFirst.Refs, 2);
    EXPECT_EQ(removed.Refs, 1);
    Module->Release();
    Module = nullptr;
    // Unloading the library is what sends the notifications, so the counts are read after it. The
    // notifiers are locals and must still exist at this point.
    FreeLibrary(Engine);
    Engine = nullptr;
    EXPECT_EQ(viaFirst.Calls, 1);
    EXPECT_EQ(viaSecond.Calls, 1);
    EXPECT_EQ(removed.Calls, 0);
    // The engine releases each notifier after telling it, which leaves the count the object
    // started with.
    EXPECT_EQ(viaFirst.Refs, 1);
    EXPECT_EQ(viaSecond.Refs, 1);
}

} // namespace
