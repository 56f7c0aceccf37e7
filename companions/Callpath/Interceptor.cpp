/*
 * Redirects the entries of x86 routines into CallpathThunkBody by writing a five-byte jump over
 * their first instructions, and later puts the old bytes back. A request is checked as a whole
 * first; then a code slot is built for each new routine, and only after that are the entries
 * patched, with the other threads suspended. A slot holds a stub, where the patched entry leads,
 * and a trampoline, which runs the displaced instructions and continues behind them. The routine
 * table, the code chunks and their fill mark are used under one exclusive lock, from the first
 * check to the final restore.
 */
#include "Interceptor.h"

#include "FlowThunk.h"
#include "ThreadFreeze.h"

#include <psapi.h>

#include <cstring>
#include <memory>
#include <vector>

namespace callpath {

namespace {

// Opcode E9 and its rel32. Rollback and restore also write just this many bytes, because the rest
// of the displaced instructions is never altered in place.
constexpr uint32_t JumpBytes = 5;

// Length of the ModRM operand (ModRM byte, SIB, displacement) at P.
uint32_t ModRmLength(const uint8_t* p)
{
    // In 8B 44 24 08 the operand starts at 44: mod is 1 and rm is 4, so a SIB byte and a one-byte
    // displacement follow and the result is 3.
    const uint8_t modrm = p[0];
    const uint8_t mod = modrm >> 6;
    const uint8_t rm = modrm & 7;
    uint32_t n = 1;
    if (mod == 3)
        return n;
    if (rm == 4) {
        const uint8_t base = p[1] & 7;
        ++n;
        if (mod == 0 && base == 5)
            n += 4;
    } else if (mod == 0 && rm == 5) {
        // With mod 0, rm 5 means a plain 32-bit address without a base register; base 5 in a SIB
        // byte means the same.
        n += 4;
    }
    if (mod == 1)
        n += 1;
    else if (mod == 2)
        n += 4;
    return n;
}

struct Instruction {
    uint32_t Length = 0; // 0: not relocatable
    uint32_t RelOffset = 0; // offset of a rel32 field that must be moved, 0 when none
};

// Decodes the instruction forms that routine prologues use. Anything else, short relative jumps and
// returns end the decoding: the entry cannot be moved then.
Instruction Decode(const uint8_t* p)
{
    uint32_t prefix = 0;
    bool operand16 = false;
    // The address-size prefix 67 is not accepted here and matches no opcode test below, so
    // ModRmLength can count on 32-bit addressing.
    while (prefix < 4) {
        const uint8_t b = p[prefix];
        if (b == 0x66)
            operand16 = true;
        else if (b != 0x2E && b != 0x3E && b != 0x26 && b != 0x36 && b != 0x64 && b != 0x65 && b != 0xF2
            && b != 0xF3)
            break;
        ++prefix;
    }
    const uint8_t* op = p + prefix;
    // Prefix 66 shrinks a full immediate to two bytes: 68 takes 5 bytes in all, 66 68 takes 4.
    const uint32_t imm = operand16 ? 2 : 4;
    const uint8_t b = op[0];
    uint32_t n = 0;
    uint32_t rel = 0;
    if ((b >= 0x40 && b <= 0x61) || b == 0x90 || b == 0x9C || b == 0x9D || b == 0xFC || b == 0xFD) {
        n = 1; // inc, dec, push, pop, pusha, popa, nop, pushfd, popfd, cld, std
    } else if (b < 0x40 && (b & 7) <= 3) {
        n = 1 + ModRmLength(op + 1); // add, or, adc, sbb, and, sub, xor, cmp r/m forms
    } else if (b < 0x40 && (b & 7) == 4) {
        n = 2;
    } else if (b < 0x40 && (b & 7) == 5) {
        n = 1 + imm;
    } else if (b == 0x6A || (b >= 0xB0 && b <= 0xB7)) {
        n = 2;
    } else if (b == 0x68 || (b >= 0xB8 && b <= 0xBF)) {
        n = 1 + imm;
    } else if ((b >= 0x84 && b <= 0x8B) || b == 0x8D || b == 0x8F || b == 0xD1 || b == 0xD3) {
        n = 1 + ModRmLength(op + 1);
    } else if (b == 0x80 || b == 0x83 || b == 0xC0 || b == 0xC1 || b == 0xC6) {
        n = 1 + ModRmLength(op + 1) + 1;
    } else if (b == 0x81 || b == 0xC7) {
        n = 1 + ModRmLength(op + 1) + imm;
    } else if (b == 0xF7) {
        // Of the F7 group, reg 0 (test) carries an immediate, while not, neg, mul and div end with
        // the operand.
        n = 1 + ModRmLength(op + 1) + (((op[1] >> 3) & 7) == 0 ? imm : 0);
    } else if (b == 0xFF) {
        const uint8_t reg = (op[1] >> 3) & 7;
        if (reg == 0 || reg == 1 || reg == 2 || reg == 4 || reg == 6)
            n = 1 + ModRmLength(op + 1); // inc, dec, call, jmp, push through an absolute operand
    } else if ((b == 0xE8 || b == 0xE9) && !operand16) {
        // rel counts from the opcode; the prefixes are added on return. With a 66 prefix the field
        // would not be a plain rel32, so that form is refused.
        n = 5;
        rel = 1;
    } else if (b == 0x0F) {
        const uint8_t b2 = op[1];
        if (b2 >= 0x80 && b2 <= 0x8F && !operand16) {
            n = 6;
            rel = 2;
        } else if (b2 == 0xB6 || b2 == 0xB7 || b2 == 0xBE || b2 == 0xBF || b2 == 0x1F
            || (b2 >= 0x40 && b2 <= 0x4F)) {
            n = 2 + ModRmLength(op + 2); // movzx, movsx, long nop, cmovcc
        }
    }
    if (n == 0)
        return {};
    // Offset 0 can mean "none" because at least one opcode byte comes before a rel32 field.
    return {prefix + n, rel ? prefix + rel : 0};
}

// Executable memory for the stubs and trampolines, in slots that are never moved.
constexpr uint32_t SlotBytes = 64;
// One chunk holds 65536 / 64 = 1024 slots.
constexpr uint32_t ChunkBytes = 64 * 1024;
constexpr uint32_t StubBytes = 16;

// The engine's tables are made on first use and never destroyed by the runtime: the library's static
// destructors may run before DllMain sees the unload, which still needs them.
std::vector<uint8_t*>& Chunks = *new std::vector<uint8_t*>;
// Starting at the full mark makes the first NewSlot allocate a chunk before it asks for
// Chunks.back().
uint32_t ChunkUsed = ChunkBytes;

// Returns null when no chunk can be allocated. The memory is executable but not writable at this
// point; BuildSlot opens a slot for the time it fills it.
uint8_t* NewSlot()
{
    if (ChunkUsed + SlotBytes > ChunkBytes) {
        auto* chunk = static_cast<uint8_t*>(
            VirtualAlloc(nullptr, ChunkBytes, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READ));
        if (!chunk)
            return nullptr;
        Chunks.push_back(chunk);
        ChunkUsed = 0;
    }
    uint8_t* slot = Chunks.back() + ChunkUsed;
    ChunkUsed += SlotBytes;
    return slot;
}

void PutRel32(uint8_t* field, const void* destination)
{
    // A rel32 counts from the end of its field. With the field at 0x2001 and the destination at
    // 0x1000, the value is 0x1000 - 0x2005 = -0x1005.
    const int32_t rel = static_cast<int32_t>(
        reinterpret_cast<uintptr_t>(destination) - (reinterpret_cast<uintptr_t>(field) + 4));
    std::memcpy(field, &rel, 4);
}

// Writes up to 8 bytes of code over code that may be running: in one locked write when they lie
// within one aligned quadword.
bool WriteCode(uint8_t* at, const uint8_t* bytes, uint32_t n)
{
    DWORD old;
    if (!VirtualProtect(at, n, PAGE_EXECUTE_READWRITE, &old))
        return false;
    const uintptr_t a = reinterpret_cast<uintptr_t>(at);
    // Five bytes at an address ending in 3 just fit (3 + 5 = 8) and go in one exchange; at an
    // address ending in 4 they cross into the next quadword and are copied plainly.
    if ((a & 7) + n <= 8) {
        auto* q = reinterpret_cast<volatile LONG64*>(a & ~uintptr_t(7));
        LONG64 seen = *q;
        // The exchange succeeds only if the quadword still equals what was read, so neighbouring
        // bytes changed in the meantime are not overwritten with stale values. On a mismatch the
        // patch is merged again into the current content.
        for (;;) {
            LONG64 wanted = seen;
            std::memcpy(reinterpret_cast<uint8_t*>(&wanted) + (a & 7), bytes, n);
            const LONG64 was = InterlockedCompareExchange64(q, wanted, seen);
            if (was == seen)
                break;
            seen = was;
        }
    } else {
        std::memcpy(at, bytes, n);
    }
    VirtualProtect(at, n, old, &old);
    FlushInstructionCache(GetCurrentProcess(), at, n);
    return true;
}

// Fills a slot: the stub that enters the thunk body with the routine, then the trampoline.
bool BuildSlot(uint8_t* slot, Routine* r)
{
    DWORD old;
    if (!VirtualProtect(slot, SlotBytes, PAGE_EXECUTE_READWRITE, &old))
        return false;
    // The stub opens a frame, saves ebx and loads it with the Routine address, which is how the
    // shared thunk body learns which routine was called. These are 14 bytes; int3 fills the rest
    // up to StubBytes.
    uint8_t* s = slot;
    *s++ = 0x55; // push ebp
    *s++ = 0x8B, *s++ = 0xEC; // mov ebp, esp
    *s++ = 0x53; // push ebx
    *s++ = 0xBB; // mov ebx, imm32
    // The address is baked into the code, so the Routine must not move. The table holds it through
    // a unique_ptr, and growing the vector leaves it in place.
    std::memcpy(s, &r, 4);
    s += 4;
    *s++ = 0xE9; // jmp rel32
    PutRel32(s, reinterpret_cast<const void*>(&CallpathThunkBody));
    s += 4;
    while (s < slot + StubBytes)
        *s++ = 0xCC;

    uint8_t* t = slot + StubBytes;
    uint32_t done = 0;
    // Instructions are copied one by one at unchanged lengths, so an offset into the trampoline
    // equals the offset into the routine. MoveInstructionPointers depends on this. Decode cannot
    // fail here, since DisplacedLength has accepted the same bytes.
    while (done < r->PatchLength) {
        const Instruction ins = Decode(r->Target + done);
        std::memcpy(t + done, r->Target + done, ins.Length);
        if (ins.RelOffset) {
            int32_t rel;
            std::memcpy(&rel, r->Target + done + ins.RelOffset, 4);
            // The old rel32 counted from the end of the original instruction. The absolute
            // destination is worked out from there and encoded again for the field's new address.
            const uint8_t* destination = r->Target + done + ins.Length + rel;
            PutRel32(t + done + ins.RelOffset, destination);
        }
        done += ins.Length;
    }
    // With 6 displaced bytes this jump sits at t[6], its field at t[7], and it leads to Target +
    // 6.
    t[done] = 0xE9;
    PutRel32(t + done + 1, r->Target + r->PatchLength);
    VirtualProtect(slot, SlotBytes, PAGE_EXECUTE_READ, &old);
    FlushInstructionCache(GetCurrentProcess(), slot, SlotBytes);
    r->Stub = slot;
    r->Trampoline = t;
    return true;
}

// The jump written over a routine's entry.
void MakeJump(uint8_t (&jump)[JumpBytes], const uint8_t* at, const void* to)
{
    jump[0] = 0xE9;
    // The bytes are built in a local buffer but must be right for the address they will be written
    // to, so the distance is taken from At and not from the buffer.
    const int32_t rel = static_cast<int32_t>(
        reinterpret_cast<uintptr_t>(to) - (reinterpret_cast<uintptr_t>(at) + JumpBytes));
    std::memcpy(jump + 1, &rel, 4);
}

// True while the entry still holds the very jump Install wrote; another hook on the same entry
// makes it false.
bool JumpsToStub(const Routine& r)
{
    uint8_t jump[JumpBytes];
    MakeJump(jump, r.Target, r.Stub);
    return std::memcmp(r.Target, jump, JumpBytes) == 0;
}

// Guards Table, Chunks and ChunkUsed. FindRoutine, NewSlot and Install take no lock themselves and
// expect the caller to hold it.
SRWLOCK TableLock = SRWLOCK_INIT;
std::vector<std::unique_ptr<Routine>>& Table = *new std::vector<std::unique_ptr<Routine>>;

Routine* FindRoutine(const void* target)
{
    for (auto& r : Table)
        if (r->Target == target)
            return r.get();
    return nullptr;
}

// Bytes the callee removes from the stack on return: 3 stack arguments give 12 for the register
// and stdcall conventions, and 0 for cdecl, where the caller cleans up.
uint32_t PopBytesOf(int32_t convention, int32_t stackArgs)
{
    return convention == CallpathCdecl ? 0 : static_cast<uint32_t>(stackArgs) * 4;
}

// A checked routine waiting to be installed. Spec points into the caller's array, so it is good
// only during the InterceptRoutines call.
struct Pending {
    uint8_t* Target;
    const TCallpathRoutine* Spec;
    uint32_t Length;
};

// Patches nothing. S_OK means the routine was added to Pending, S_FALSE that the same request is
// already installed or pending. A Name takes precedence over Address and needs a module.
HRESULT CheckRoutine(HMODULE module, const TCallpathRoutine& spec, std::vector<Pending>& pending)
{
    if (spec.Kind < 0 || spec.Kind > 15 || spec.StackArgs < 0 || spec.StackArgs > CallpathMaxStackArgs
        || (spec.Convention != CallpathRegister && spec.Convention != CallpathCdecl
            && spec.Convention != CallpathStdcall))
        return E_INVALIDARG;
    void* address = spec.Address;
    if (spec.Name) {
        if (!module)
            return E_INVALIDARG;
        address = reinterpret_cast<void*>(GetProcAddress(module, spec.Name));
    }
    if (!address)
        return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    auto* target = static_cast<uint8_t*>(address);

    // The engine's own code runs on the path of every call: intercepting it would loop.
    HMODULE owner = nullptr;
    HMODULE self = nullptr;
    // Neither lookup adds a module reference, so there is nothing to release. Code outside any
    // module leaves owner null and passes.
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        static_cast<LPCSTR>(address), &owner);
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCSTR>(&CallpathThunkBody), &self);
    if (owner && owner == self)
        return E_INVALIDARG;

    const auto same = [&](int32_t kind, int32_t convention, int32_t stackArgs) {
        return kind == spec.Kind && convention == spec.Convention && stackArgs == spec.StackArgs;
    };
    if (const Routine* r = FindRoutine(target))
        return same(static_cast<int32_t>(r->Kind), r->Convention, static_cast<int32_t>(r->StackArgs))
            ? S_FALSE
            : HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
    // The batch itself may name an address twice, for instance through two exports of one routine.
    // Patching it twice would save our own jump as the original bytes.
    for (const Pending& p : pending)
        if (p.Target == target)
            return same(p.Spec->Kind, p.Spec->Convention, p.Spec->StackArgs)
                ? S_FALSE
                : HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);

    // The decoder reads past the fifth byte when a long instruction starts before it, so 32 bytes
    // from the entry must lie in the same committed, executable region.
    MEMORY_BASIC_INFORMATION mbi;
    if (!VirtualQuery(target, &mbi, sizeof mbi) || mbi.State != MEM_COMMIT
        || !(mbi.Protect
            & (PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY))
        || static_cast<uint8_t*>(mbi.BaseAddress) + mbi.RegionSize < target + 32)
        return HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);
    const uint32_t length = DisplacedLength(target);
    if (!length)
        return HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);
    pending.push_back({target, &spec, length});
    return S_OK;
}

} // namespace

uint32_t DisplacedLength(const uint8_t* entry)
{
    // 55, 8B EC, 83 EC 10 gives 1, then 3, then 6: the jump needs five bytes, but the third
    // instruction must move whole, so the result is 6.
    uint32_t n = 0;
    while (n < JumpBytes) {
        const Instruction ins = Decode(entry + n);
        if (!ins.Length)
            return 0;
        n += ins.Length;
    }
    // The displaced bytes are also saved in Routine::Original, whose size is the upper limit.
    return n <= sizeof(Routine::Original) ? n : 0;
}

namespace {

// Makes the routines' code and patches their entries, all or none. The table lock is held.
HRESULT Install(const std::vector<Pending>& pending)
{
    std::vector<std::unique_ptr<Routine>> made;
    made.reserve(pending.size());
    // Reserved before any entry is patched, so the final push_back calls cannot fail and leave a
    // live patch without a table entry.
    Table.reserve(Table.size() + pending.size());
    for (const Pending& p : pending) {
        uint8_t* slot = NewSlot();
        if (!slot)
            return E_OUTOFMEMORY;
        auto r = std::make_unique<Routine>();
        r->Kind = static_cast<uint32_t>(p.Spec->Kind);
        r->StackArgs = static_cast<uint32_t>(p.Spec->StackArgs);
        r->PopBytes = PopBytesOf(p.Spec->Convention, p.Spec->StackArgs);
        r->Convention = p.Spec->Convention;
        r->Target = p.Target;
        r->PatchLength = p.Length;
        // Must be taken before the entry is overwritten; rollback and restore write these bytes
        // back.
        std::memcpy(r->Original, p.Target, p.Length);
        if (!BuildSlot(slot, r.get()))
            return HRESULT_FROM_WIN32(GetLastError());
        made.push_back(std::move(r));
    }
    HRESULT hr = S_OK;
    {
        // Nothing allocates while the other threads stand still.
        ThreadFreeze freeze;
        size_t written = 0;
        for (; written < made.size(); ++written) {
            // Below, the moved range starts one byte into the routine: a thread stopped exactly at
            // Target has not begun the displaced code and simply runs the new jump when it
            // resumes.
            Routine& r = *made[written];
            uint8_t jump[JumpBytes];
            MakeJump(jump, r.Target, r.Stub);
            if (!WriteCode(r.Target, jump, JumpBytes)) {
                hr = HRESULT_FROM_WIN32(GetLastError());
                break;
            }
            // A thread stopped inside the displaced instructions finishes them in the trampoline.
            freeze.MoveInstructionPointers(
                r.Target + 1, r.PatchLength - 1, static_cast<const uint8_t*>(r.Trampoline) + 1);
        }
        // If the entry with index 2 fails, entries 1 and 0 are put back. Threads already moved to
        // a trampoline finish there, as its slot is not released.
        if (FAILED(hr))
            while (written-- > 0)
                WriteCode(made[written]->Target, made[written]->Original, JumpBytes);
    }
    if (SUCCEEDED(hr))
        for (auto& r : made)
            Table.push_back(std::move(r));
    return hr;
}

} // namespace

HRESULT InterceptRoutines(HMODULE module, const TCallpathRoutine* routines, int32_t count)
{
    if (count < 0)
        return E_INVALIDARG;
    if (count > 0 && !routines)
        return E_POINTER;
    AcquireSRWLockExclusive(&TableLock);
    HRESULT hr = S_OK;
    // The vectors and Routine objects may throw. Catching here releases the lock and turns the
    // exception into an error code.
    try {
        std::vector<Pending> pending;
        for (int32_t i = 0; i < count && SUCCEEDED(hr); ++i)
            hr = CheckRoutine(module, routines[i], pending);
        // One failed check means that nothing is installed. If every routine was a duplicate,
        // Pending is empty and the call still reports S_OK.
        if (SUCCEEDED(hr))
            hr = pending.empty() ? S_OK : Install(pending);
    } catch (...) {
        hr = E_OUTOFMEMORY;
    }
    ReleaseSRWLockExclusive(&TableLock);
    return hr;
}

HRESULT InterceptVclMemoryManagers()
{
    HMODULE modules[1024];
    DWORD bytes = 0;
    if (!EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &bytes))
        return HRESULT_FROM_WIN32(GetLastError());
    // The reported size covers the whole module list and can exceed the array: 1500 modules report
    // 6000 bytes, and the count is then cut to 1024.
    const DWORD n = bytes / sizeof(HMODULE) < 1024 ? bytes / sizeof(HMODULE) : 1024;
    for (DWORD i = 0; i < n; ++i) {
        HMODULE m = modules[i];
        if (!GetProcAddress(m, "GetMem") || !GetProcAddress(m, "FreeMem") || !GetProcAddress(m, "ReallocMem"))
            continue;
        // InterceptRoutines works all or none, so a name this module lacks would make the whole
        // set fail. Only the names it exports are passed on.
        TCallpathRoutine present[std::size(CallpathVclMemoryRoutines)];
        int32_t count = 0;
        for (const TCallpathRoutine& r : CallpathVclMemoryRoutines)
            if (GetProcAddress(m, r.Name))
                present[count++] = r;
        // Modules handled before a failing one stay intercepted. Running this again is harmless
        // for them, since equal requests count as duplicates.
        const HRESULT hr = InterceptRoutines(m, present, count);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

void RestoreRoutines()
{
    AcquireSRWLockExclusive(&TableLock);
    bool allRestored = true;
    {
        ThreadFreeze freeze;
        for (auto& r : Table) {
            // Another hook written over ours may still jump into the stub: then the code stays.
            if (JumpsToStub(*r)) {
                // The entry is whole again, so a thread inside the trampoline's copy goes back to
                // the same offset in the routine. Offset 0 is included, as the first instruction
                // there is the original one again.
                WriteCode(r->Target, r->Original, JumpBytes);
                freeze.MoveInstructionPointers(
                    static_cast<const uint8_t*>(r->Trampoline), r->PatchLength, r->Target);
            } else {
                allRestored = false;
            }
        }
    }
    // Runs after the freeze has ended: deleting the Routine objects uses the heap, whose lock a
    // suspended thread might hold.
    Table.clear();
    if (allRestored)
        for (uint8_t* chunk : Chunks)
            VirtualFree(chunk, 0, MEM_RELEASE);
    Chunks.clear();
    // Chunks is empty now, so the full mark is needed to make a later NewSlot allocate.
    ChunkUsed = ChunkBytes;
    ReleaseSRWLockExclusive(&TableLock);
}

} // namespace callpath
