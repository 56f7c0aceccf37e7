// runtime-demo: a target whose blocks come from a VCL runtime package and the shared memory-manager
// library, and whose arrays, strings and objects come from the Visual Basic runtime. Each routine is
// called through its import slot, as compiled VCL and Visual Basic code calls it. It leaves two package
// blocks (32 and 64 bytes), one block of the shared manager (16 bytes), one array, one string and one
// object alive and writes one byte past the end of one package block.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#define DELPHI_REGISTER __attribute__((regparm(3), stdcall))
#define FASTCALL_ROUTINE __attribute__((fastcall))
// The import slot of an export, by the import library's symbol.
#define IMPORT_SLOT(name) __asm__("__imp_" name)

using TAllocate = void*(DELPHI_REGISTER*)(int32_t);
using TRelease = int32_t(DELPHI_REGISTER*)(void*);
using TResize = void*(DELPHI_REGISTER*)(void*, int32_t);
using TResizeVariable = void*(DELPHI_REGISTER*)(void**, int32_t);
using TAllocateC = void*(__cdecl*)(int32_t);
using TReleaseC = int32_t(__cdecl*)(void*);
using TRedim = void*(__cdecl*)(int32_t, int32_t, void**, int32_t, int32_t, int32_t, int32_t);
using TAryDestruct = int32_t(__stdcall*)(int32_t, void**);
using TFreeVariable = int32_t(FASTCALL_ROUTINE*)(void**);
using TStrCopy = wchar_t*(FASTCALL_ROUTINE*)(wchar_t**, const wchar_t*);
using TFreeStr = int32_t(FASTCALL_ROUTINE*)(wchar_t**);
using TStrMove = wchar_t*(FASTCALL_ROUTINE*)(wchar_t**, wchar_t*);
using TNew = void*(__stdcall*)(const uint32_t*);

// The import slots, read at each call.
extern "C" {
extern TAllocate GetMemSlot IMPORT_SLOT("@System@@GetMem$qqri");
extern TRelease FreeMemSlot IMPORT_SLOT("@System@@FreeMem$qqrpv");
extern TResizeVariable ReallocMemSlot IMPORT_SLOT("@System@@ReallocMem$qqrrpvi");
extern TAllocateC GetMemorySlot IMPORT_SLOT("@System@GetMemory$qi");
extern TReleaseC FreeMemorySlot IMPORT_SLOT("@System@FreeMemory$qpv");
extern TAllocate SysGetMemSlot IMPORT_SLOT("@System@SysGetMem$qqri");
extern TResize SysReallocMemSlot IMPORT_SLOT("@System@SysReallocMem$qqrpvi");
extern TRelease SysFreeMemSlot IMPORT_SLOT("@System@SysFreeMem$qqrpv");
extern TAllocate SharedGetMemSlot IMPORT_SLOT("@Borlndmm@SysGetMem$qqri");
extern TResize SharedReallocMemSlot IMPORT_SLOT("@Borlndmm@SysReallocMem$qqrpvi");
extern TRelease SharedFreeMemSlot IMPORT_SLOT("@Borlndmm@SysFreeMem$qqrpv");

extern TRedim RedimSlot IMPORT_SLOT("___vbaRedim");
extern TAryDestruct AryDestructSlot IMPORT_SLOT("___vbaAryDestruct");
extern TFreeVariable FreeObjSlot IMPORT_SLOT("___vbaFreeObj");
extern TStrCopy StrCopySlot IMPORT_SLOT("___vbaStrCopy");
extern TFreeStr FreeStrSlot IMPORT_SLOT("___vbaFreeStr");
extern TStrMove StrMoveSlot IMPORT_SLOT("___vbaStrMove");
extern TNew NewSlot IMPORT_SLOT("___vbaNew");
}

namespace {

void PackageBlocks()
{
    for (int i = 0; i < 4; ++i) {
        void* a = GetMemSlot(16 + 8 * i);
        std::memset(a, 'a', 16 + 8 * i);
        ReallocMemSlot(&a, 300);
        std::memset(a, 'A', 300);
        FreeMemSlot(a);
        void* b = GetMemorySlot(40);
        FreeMemorySlot(b);
        void* c = SysGetMemSlot(10);
        c = SysReallocMemSlot(c, 20);
        SysFreeMemSlot(c);
        void* d = SharedGetMemSlot(12);
        d = SharedReallocMemSlot(d, 24);
        SharedFreeMemSlot(d);
    }
    std::memset(SharedGetMemSlot(16), 'S', 16);
    std::memset(GetMemSlot(32), 'L', 32);
    std::memset(GetMemSlot(64), 'L', 64);
    auto* damaged = static_cast<char*>(GetMemSlot(50));
    damaged[50] = 'X'; // one byte too far
    FreeMemSlot(damaged);
}

// A class descriptor whose class information gives an instance size of 40 bytes.
int32_t g_classInfo[2] = {40, 0};
uint32_t g_class[2] = {0, 0};

// String constants as compiled Visual Basic code keeps them: the runtime's string layout, the byte
// count before the characters.
template <size_t N> struct TVbConstant {
    uint32_t Bytes;
    wchar_t Text[N];
};
template <size_t N> constexpr TVbConstant<N> VbConstant(const wchar_t (&text)[N])
{
    TVbConstant<N> c{uint32_t((N - 1) * sizeof(wchar_t)), {}};
    for (size_t i = 0; i < N; ++i)
        c.Text[i] = text[i];
    return c;
}
constexpr auto kFirst = VbConstant(L"first");
constexpr auto kKept = VbConstant(L"kept");
constexpr auto kTemporary = VbConstant(L"temporary");

// What is left alive.
void* g_keptArray = nullptr;
wchar_t* g_keptText = nullptr;
void* g_keptObject = nullptr;

void VisualBasicValues()
{
    void* dropped = nullptr;
    RedimSlot(0x80, 4, &g_keptArray, 3, 1, 10, 0);
    RedimSlot(0x80, 4, &g_keptArray, 3, 1, 20, 0);
    RedimSlot(0x80, 4, &dropped, 3, 1, 5, 0);
    AryDestructSlot(0, &dropped);

    wchar_t* temp = nullptr;
    wchar_t* moved = nullptr;
    StrCopySlot(&g_keptText, kFirst.Text);
    StrCopySlot(&g_keptText, kKept.Text);
    StrCopySlot(&temp, kTemporary.Text);
    StrMoveSlot(&moved, temp);
    FreeStrSlot(&moved);

    g_class[1] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&g_classInfo[1]));
    g_keptObject = NewSlot(g_class);
    void* droppedObject = NewSlot(g_class);
    FreeObjSlot(&droppedObject);
}

} // namespace

int main()
{
    PackageBlocks();
    VisualBasicValues();
    std::printf("runtime-demo: left 3 VCL blocks (32, 64, 16 bytes), 1 array, 1 string and 1 object "
                "alive, wrote past the end of one package block\n");
    std::fflush(stdout);
    Sleep(200); // the last counter change reaches the host before the target ends
    return 0;
}
