// runtime-demo: a target whose blocks come from a VCL runtime package and whose arrays, strings and
// objects come from the Visual Basic runtime. Each routine is called through its import slot, as
// compiled VCL and Visual Basic code calls it. It leaves two package blocks (32 and 64 bytes), one
// array, one string and one object alive and writes one byte past the end of one package block.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#define DELPHI_REGISTER __attribute__((regparm(3), stdcall))
#define IMPORT_SLOT(name) __asm__("__imp_" name)

// The import slots, read at each call.
extern "C" {
extern void*(DELPHI_REGISTER* GetMemSlot)(int32_t) IMPORT_SLOT("@System@@GetMem$qqri");
extern int32_t(DELPHI_REGISTER* FreeMemSlot)(void*) IMPORT_SLOT("@System@@FreeMem$qqrpv");
extern void*(DELPHI_REGISTER* ReallocMemSlot)(void**, int32_t) IMPORT_SLOT("@System@@ReallocMem$qqrrpvi");
extern void*(__cdecl* GetMemorySlot)(int32_t) IMPORT_SLOT("@System@GetMemory$qi");
extern int32_t(__cdecl* FreeMemorySlot)(void*) IMPORT_SLOT("@System@FreeMemory$qpv");
extern void*(DELPHI_REGISTER* SysGetMemSlot)(int32_t) IMPORT_SLOT("@System@SysGetMem$qqri");
extern void*(DELPHI_REGISTER* SysReallocMemSlot)(void*, int32_t) IMPORT_SLOT("@System@SysReallocMem$qqrpvi");
extern int32_t(DELPHI_REGISTER* SysFreeMemSlot)(void*) IMPORT_SLOT("@System@SysFreeMem$qqrpv");

extern void*(__cdecl* RedimSlot)(int32_t, int32_t, void**, int32_t, int32_t, int32_t, int32_t)
    IMPORT_SLOT("___vbaRedim");
extern int32_t(__stdcall* AryDestructSlot)(int32_t, void**) IMPORT_SLOT("___vbaAryDestruct");
extern int32_t(__attribute__((fastcall)) * FreeObjSlot)(void**) IMPORT_SLOT("___vbaFreeObj");
extern wchar_t*(__attribute__((fastcall)) * StrCopySlot)(wchar_t**, const wchar_t*) IMPORT_SLOT("___vbaStrCopy");
extern int32_t(__attribute__((fastcall)) * FreeStrSlot)(wchar_t**) IMPORT_SLOT("___vbaFreeStr");
extern wchar_t*(__attribute__((fastcall)) * StrMoveSlot)(wchar_t**, wchar_t*) IMPORT_SLOT("___vbaStrMove");
extern void*(__stdcall* NewSlot)(const uint32_t*) IMPORT_SLOT("___vbaNew");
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
    }
    std::memset(GetMemSlot(32), 'L', 32);
    std::memset(GetMemSlot(64), 'L', 64);
    auto* damaged = static_cast<char*>(GetMemSlot(50));
    damaged[50] = 'X'; // one byte too far
    FreeMemSlot(damaged);
}

// A class descriptor whose class information gives an instance size of 40 bytes.
int32_t g_classInfo[2] = {40, 0};
uint32_t g_class[2] = {0, 0};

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
    StrCopySlot(&g_keptText, L"first");
    StrCopySlot(&g_keptText, L"kept");
    StrCopySlot(&temp, L"temporary");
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
    std::printf("runtime-demo: left 2 package blocks (32, 64 bytes), 1 array, 1 string and 1 object "
                "alive, wrote past the end of one package block\n");
    std::fflush(stdout);
    Sleep(200); // the last counter change reaches the host before the target ends
    return 0;
}
