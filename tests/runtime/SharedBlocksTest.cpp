// The blocks shared with the host: names, sizes, layout as the host sees it (raw offsets), the limit
// bit of the counter blocks, the clamps on what the host writes, and the globals' life cycle.
#include <gtest/gtest.h>
#include <windows.h>

#include "runtime/Errors.h"
#include "runtime/SecurityUtils.h"
#include "runtime/WiretapSharedVars.h"

#include <climits>
#include <cstring>
#include <string>

namespace {

// A mapping as the host makes it before the library loads.
class HostBlock {
public:
    // The size goes in the low half of the 64-bit maximum, and the system backs the mapping with
    // the paging file, so a newly made block starts zero-filled. If the name is already taken,
    // Windows hands back a handle to the existing mapping and ignores the size.
    HostBlock(const std::string& name, DWORD size)
    {
        handle_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name.c_str());
        // A constructor has no return value for failure, so it leaves a null view. Tests assert
        // that bytes() is not null before they use Put, At or PutText, which don't check it.
        view_ = handle_ ? static_cast<uint8_t*>(MapViewOfFile(handle_, FILE_MAP_ALL_ACCESS, 0, 0, size))
                        : nullptr;
    }
    ~HostBlock()
    {
        // A named mapping lives until its last handle and view are gone. Both go here, so the name
        // is free again for the next test.
        if (view_)
            UnmapViewOfFile(view_);
        if (handle_)
            CloseHandle(handle_);
    }
    // A copy would unmap the same view and close the same handle a second time.
    HostBlock(const HostBlock&) = delete;
    HostBlock& operator=(const HostBlock&) = delete;

    uint8_t* bytes() const { return view_; }
    // T sets how many bytes are written, so callers name it: Put<uint8_t>(4, 1) touches one byte,
    // while a deduced int would overwrite offsets 4 to 7. Copying bytes also works at offsets not
    // aligned for T. The offset is not checked against the block size.
    template <typename T> void Put(size_t offset, T value) const
    {
        std::memcpy(view_ + offset, &value, sizeof(value));
    }
    template <typename T> T At(size_t offset) const
    {
        T value;
        std::memcpy(&value, view_ + offset, sizeof(value));
        return value;
    }
    // Writes a length byte and then the characters, with no terminator. "target.exe" at 16 puts 10
    // at offset 16 and the text at 17 to 26. The length must fit in a byte, so text is limited to
    // 255 characters.
    void PutText(size_t offset, const std::string& text) const
    {
        view_[offset] = static_cast<uint8_t>(text.size());
        std::memcpy(view_ + offset + 1, text.data(), text.size());
    }

private:
    HANDLE handle_ = nullptr;
    uint8_t* view_ = nullptr;
};

// The probe closes its own handle at once; left open, it would keep the mapping alive and spoil
// later checks that the name is gone.
bool MappingExists(const char* name)
{
    HANDLE h = OpenFileMappingA(FILE_MAP_READ, FALSE, name);
    if (h)
        CloseHandle(h);
    return h != nullptr;
}

bool AllZero(const void* p, size_t n)
{
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i])
            return false;
    return true;
}

// RegionSize counts from the page of the given address to the end of the run of like pages. Given
// the start of a view it is therefore a multiple of the page size, even when fewer bytes were
// asked for.
size_t MappedBytes(const void* view)
{
    MEMORY_BASIC_INFORMATION info;
    VirtualQuery(view, &info, sizeof(info));
    return info.RegionSize;
}

// Runs on a second thread because a mutex can be taken again by the thread that owns it, so a wait
// on the test's own thread would succeed either way. With a zero timeout an owned mutex gives
// WAIT_TIMEOUT at once. The result travels back as the thread's exit code.
DWORD WINAPI TryMutexFromAnotherThread(void*)
{
    HANDLE m = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, "MEMTRACK_MODULESFILENAMES");
    DWORD r = m ? WaitForSingleObject(m, 0) : WAIT_FAILED;
    // A thread that ends while owning the mutex leaves it abandoned, and the next waiter would get
    // WAIT_ABANDONED instead of WAIT_OBJECT_0.
    if (r == WAIT_OBJECT_0)
        ReleaseMutex(m);
    if (m)
        CloseHandle(m);
    return r;
}

// Takes a plain function pointer, which a lambda without captures converts to. The fallback text
// makes a missing exception show up as a readable mismatch.
std::string ExceptionText(void (*open)())
{
    try {
        open();
    } catch (const Exception& e) {
        return e.what();
    }
    return "(nothing raised)";
}

TEST(SharedBlocks, NamesUseDecimalIdsWithUnderscoreForMinus)
{
    // INT_MIN is the edge case: its magnitude, 2147483648, does not fit in int32_t, so a name
    // built by simply negating the id would fail there.
    const struct {
        int32_t id;
        const char* name;
    } cases[] = {
        {0, "KESTR_TRACK_RES_0"},
        {17, "KESTR_TRACK_RES_17"},
        {-5, "KESTR_TRACK_RES__5"},
        {INT_MAX, "KESTR_TRACK_RES_2147483647"},
        {INT_MIN, "KESTR_TRACK_RES__2147483648"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TSharedResource::BlockName(c.id), c.name) << c.id;
    EXPECT_EQ(TSharedVariables::BlockName(4711), "FunctionSharedVars4711");

    TSharedResource block(-5);
    EXPECT_EQ(block.GetName(), "KESTR_TRACK_RES__5");
    EXPECT_TRUE(MappingExists("KESTR_TRACK_RES__5"));
}

TEST(SharedBlocks, BlocksNobodyMadeAreCreatedZeroFilledWithTheirSizes)
{
    // A block left over under this name would be opened rather than created, and the zero checks
    // below would then test someone else's data.
    ASSERT_FALSE(MappingExists("MEMTRACK_GLOBVARS"));
    TGlobalVars globals;
    TSharedResource counters(3);
    // The shifted id keeps this name apart from the block of the current process, which another
    // test creates as the host.
    TSharedVariables perProcess(GetCurrentProcessId() + 100000);
    TModulesFileNames fileNames;

    EXPECT_EQ(globals.GetViewSize(), 4);
    EXPECT_EQ(counters.GetViewSize(), 288);
    EXPECT_EQ(perProcess.GetViewSize(), 1100);
    EXPECT_EQ(fileNames.GetViewSize(), 1101060);

    // The system maps whole pages; the global block's fields reach to the end of its one page.
    EXPECT_EQ(MappedBytes(globals.GetMemory()), 4096u);
    EXPECT_TRUE(AllZero(globals.GetMemory(), 4096));
    EXPECT_TRUE(AllZero(counters.GetMemory(), 288));
    EXPECT_TRUE(AllZero(perProcess.GetMemory(), 1100));
    // At least, not exactly: 1101060 bytes do not fill whole 4096-byte pages, so the view is
    // rounded up to 269 pages, 1101824 bytes.
    EXPECT_GE(MappedBytes(fileNames.GetMemory()), 1101060u);
    EXPECT_TRUE(AllZero(fileNames.GetMemory(), 1101060));

    EXPECT_FALSE(globals.GetCheckBounds());
    EXPECT_FALSE(globals.GetMemoryTracking());
    EXPECT_FALSE(globals.GetReportErrors());
    EXPECT_EQ(globals.GetExtensionCount(), 0);
    EXPECT_EQ(globals.GetModuleRecordCount(), 0);
    EXPECT_EQ(globals.GetSharedPath(), "");
    EXPECT_EQ(perProcess.GetProductPath(), "");

    ASSERT_NE(fileNames.GetList(), nullptr);
    EXPECT_EQ(fileNames.GetList()->GetCount(), 0);
    EXPECT_EQ(fileNames.GetIndex(), -1);
    EXPECT_EQ(fileNames.GetData(), static_cast<uint8_t*>(fileNames.GetMemory()) + 4);
    // The mutex exists under its name and nobody owns it.
    ASSERT_NE(fileNames.GetMutex(), nullptr);
    HANDLE thread = CreateThread(nullptr, 0, TryMutexFromAnotherThread, nullptr, 0, nullptr);
    // The exit code is final once the thread has ended; before that GetExitCodeThread reports
    // STILL_ACTIVE.
    WaitForSingleObject(thread, INFINITE);
    DWORD waited = WAIT_FAILED;
    GetExitCodeThread(thread, &waited);
    CloseHandle(thread);
    EXPECT_EQ(waited, WAIT_OBJECT_0);
}

TEST(SharedBlocks, GlobalAccessorsReadTheHostsOffsets)
{
    // Larger than the library's view, as a host may make it; the library still sees the first page.
    HostBlock host("MEMTRACK_GLOBVARS", 65536);
    ASSERT_NE(host.bytes(), nullptr);
    // The fields get differing values, so that an accessor reading a neighbour's offset would
    // mostly show. The 2 at 294 checks that a flag byte other than 1 also reads as true.
    host.Put<uint8_t>(4, 1);
    host.Put<int32_t>(8, 77);
    host.PutText(16, "target.exe");
    host.Put<int32_t>(272, 0x12345678);
    host.Put<int32_t>(288, -3);
    host.Put<uint8_t>(292, 0xA5);
    host.Put<uint8_t>(293, 1);
    host.Put<uint8_t>(294, 2);
    host.Put<uint8_t>(295, 0);
    host.Put<uint8_t>(302, 1);
    host.Put<int32_t>(312, 2);
    // Module records are 76 bytes apart from 316, so record 1 starts at 392. Its name slot takes
    // 68 bytes, which puts the hook offset at 460.
    host.PutText(316 + 76, "static.dll");
    host.Put<int32_t>(316 + 76 + 68, 0x1100);
    host.PutText(924, "C:\\db\\");
    host.Put<int32_t>(1436, 2);
    // Extension slots are 256 bytes apart from 1440, so entry 1 starts at 1696. Slot 0 stays zero,
    // and its zero length byte must read as an empty name.
    host.PutText(1440 + 256, "second.hxl");

    TGlobalVars globals;
    EXPECT_TRUE(globals.GetCheckBounds());
    EXPECT_EQ(globals.GetSmartStackWalking(), 77);
    EXPECT_EQ(globals.GetRemoteModuleName(), "target.exe");
    EXPECT_EQ(globals.GetReplacedProcAddress(), reinterpret_cast<void*>(0x12345678));
    EXPECT_EQ(globals.GetTranslateParams(), -3);
    EXPECT_EQ(globals.GetAuxOption(), 0xA5);
    EXPECT_TRUE(globals.GetReportErrors());
    EXPECT_TRUE(globals.GetReportWarnings());
    EXPECT_FALSE(globals.GetPublishCounters());
    EXPECT_TRUE(globals.GetMemoryTracking());
    EXPECT_EQ(globals.GetModuleRecordCount(), 2);
    TCrtModuleRecord record = globals.GetModuleRecord(1);
    EXPECT_EQ(record.ModuleName.Get(), "static.dll");
    EXPECT_EQ(record.CrtSetAllocHookOffset, 0x1100);
    EXPECT_EQ(globals.GetSharedPath(), "C:\\db\\");
    EXPECT_EQ(globals.GetExtensionCount(), 2);
    EXPECT_EQ(globals.GetExtensionName(0), "");
    EXPECT_EQ(globals.GetExtensionName(1), "second.hxl");

    // From here the direction is reversed: the library writes and the host reads back through its
    // own view. The 300 characters are cut to 255, the largest length byte, so the text ends at
    // 1179 and offset 1180 stays zero.
    globals.SetReplacedProcAddress(nullptr);
    globals.SetRemoteHookProc(reinterpret_cast<void*>(0x00401000));
    globals.SetSharedPath(std::string(300, 'p'));
    EXPECT_EQ(host.At<int32_t>(272), 0);
    EXPECT_EQ(host.At<int32_t>(280), 0x00401000);
    EXPECT_EQ(host.At<uint8_t>(924), 255);
    EXPECT_EQ(host.At<uint8_t>(924 + 255), 'p');
    EXPECT_EQ(host.At<uint8_t>(924 + 256), 0) << "the cut text stays in its slot";
}

TEST(SharedBlocks, HostCountsAreClampedToThePage)
{
    HostBlock host("MEMTRACK_GLOBVARS", 4096);
    ASSERT_NE(host.bytes(), nullptr);
    for (int i = 0; i < 10; ++i)
        host.PutText(1440 + 256 * i, "ext" + std::to_string(i) + ".hxl");
    for (int i = 0; i < 8; ++i)
        host.PutText(316 + 76 * i, "m" + std::to_string(i));
    TGlobalVars globals;

    // The limits follow from the layout. Eight records of 76 bytes from 316 end at 924, where the
    // shared path begins. Ten names of 256 bytes from 1440 end at 4000, and an eleventh would run
    // past the 4096-byte page. The same number is written to both counts, so 9 gives 9 extensions
    // but 8 records.
    const struct {
        int32_t written, extensions, moduleRecords;
    } cases[] = {
        {-1, 0, 0},
        {0, 0, 0},
        {3, 3, 3},
        {8, 8, 8},
        {9, 9, 8},
        {10, 10, 8},
        {11, 10, 8},
        {INT_MAX, 10, 8},
    };
    for (const auto& c : cases) {
        // The counts change after the library's view was opened, so the getters have to read and
        // clamp them at the time of the call.
        host.Put<int32_t>(1436, c.written);
        host.Put<int32_t>(312, c.written);
        EXPECT_EQ(globals.GetExtensionCount(), c.extensions) << c.written;
        EXPECT_EQ(globals.GetModuleRecordCount(), c.moduleRecords) << c.written;
    }
    EXPECT_EQ(globals.GetExtensionName(9), "ext9.hxl");
    EXPECT_EQ(globals.GetExtensionName(10), "");
    EXPECT_EQ(globals.GetExtensionName(-1), "");
    EXPECT_EQ(globals.GetModuleRecord(7).ModuleName.Get(), "m7");
    // Record 8 would start at 924, inside the shared path; an index out of range must give a
    // zeroed record instead of those bytes.
    TCrtModuleRecord outside = globals.GetModuleRecord(8);
    EXPECT_TRUE(AllZero(&outside, sizeof(outside)));

    // A length byte beyond its slot is cut to the slot.
    host.Put<uint8_t>(316, 200);
    // The 68-byte name slot holds the length byte and 67 characters, so a length of 200 must not
    // carry the read into the hook offset behind it.
    EXPECT_EQ(globals.GetModuleRecord(0).ModuleName.Get().size(), 67u);
}

TEST(SharedBlocks, ProductFolderIsReadAsAtMost260Characters)
{
    const DWORD pid = GetCurrentProcessId();
    HostBlock host(TSharedVariables::BlockName(pid), 1100);
    ASSERT_NE(host.bytes(), nullptr);
    TSharedVariables perProcess(pid);
    // The block pointer looks straight into the mapping: the zero seen here becomes 99 as soon as
    // the host writes offset 20.
    EXPECT_EQ(perProcess.GetBlock()->ChannelId, 0);
    host.Put<int32_t>(20, 99);
    host.Put<int32_t>(36, 32);
    EXPECT_EQ(perProcess.GetBlock()->ChannelId, 99);
    EXPECT_EQ(perProcess.GetBlock()->MaxStackDepth, 32);

    // This path is zero-terminated, unlike the length-prefixed texts of the global block. The 15
    // bytes are ten characters, the terminator and "junk", which must not appear in the result.
    std::memcpy(host.bytes() + 837, "C:\\Product\0junk", 15);
    EXPECT_EQ(perProcess.GetProductPath(), "C:\\Product");
    // Fills the block to its end with no terminator. 263 bytes follow offset 837, but the read
    // must stop after 260 of them.
    std::memset(host.bytes() + 837, 'x', 1100 - 837);
    EXPECT_EQ(perProcess.GetProductPath(), std::string(260, 'x'));
}

TEST(SharedBlocks, SetInfoKeepsTheLimitBitInStepAndNeverWritesTheLimitFields)
{
    const struct {
        uint8_t check;
        int32_t limit, flags, count, expectedFlags;
    } cases[] = {
        {1, 5, 0, 4, 0}, // below the limit
        {1, 5, 0, 5, 1}, // reaching it sets the bit
        {1, 5, 0, 9, 1}, {1, 5, 1, 6, 1}, // stays set above it
        {1, 5, 1, 4, 0}, // falling below clears it
        {1, 5, 0x10, 5, 0x11}, // other bits are kept
        {1, 5, 0x11, 0, 0x10}, {1, -2, 0, -2, 1}, // signed comparison
        {1, 0, 0, 100, 0}, // limit 0: no limit
        {1, 0, 1, 0, 1}, {0, 5, 0, 5, 0}, // check off: the bit never changes
        {0, 5, 1, 0, 1}, {2, 5, 0, 5, 1}, // any non-zero check byte is on
    };
    for (const auto& c : cases) {
        // A new block in each pass; the previous one is gone at the end of its pass, so no state
        // carries over between cases.
        TSharedResource block(9);
        uint8_t* bytes = static_cast<uint8_t*>(block.GetMemory());
        // Marks offsets 276 to 287 first, then lays flags, limit and check byte over the marks.
        // Bytes 285 to 287 keep 0xEE and reveal a write that goes too far.
        std::memset(bytes + 276, 0xEE, 12);
        std::memcpy(bytes + 276, &c.flags, 4);
        std::memcpy(bytes + 280, &c.limit, 4);
        bytes[284] = c.check;

        TCounterRecord record;
        // Fills the whole record before its fields are set, so that padding and the unused end of
        // the name have known values. The memcmp calls below compare those bytes as well.
        std::memset(&record, 0x5A, sizeof(record));
        record.ImageIndex = 2;
        record.Name.Set("VCL Memory");
        record.Count = c.count;
        block.SetInfo(record);

        int32_t flags;
        std::memcpy(&flags, bytes + 276, 4);
        EXPECT_EQ(flags, c.expectedFlags) << "check " << int(c.check) << " limit " << c.limit << " flags "
                                          << c.flags << " count " << c.count;
        int32_t limit;
        std::memcpy(&limit, bytes + 280, 4);
        EXPECT_EQ(limit, c.limit);
        EXPECT_EQ(bytes[284], c.check);
        for (int i = 285; i < 288; ++i)
            EXPECT_EQ(bytes[i], 0xEE) << i;
        EXPECT_EQ(std::memcmp(bytes, &record, 276), 0);

        TCounterRecord back;
        block.GetInfo(back);
        EXPECT_EQ(std::memcmp(&back, &record, sizeof(back)), 0);
        EXPECT_EQ(reinterpret_cast<uint8_t*>(block.GetFlagsPtr()), bytes + 276);
    }
}

TEST(SharedBlocks, OpeningFailuresNameTheMapping)
{
    // Events, mutexes and mappings share one namespace, so an open event with this name makes
    // creating the mapping fail. It has to stay open until the call has been made.
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, "WiretapTestNotAMapping");
    EXPECT_EQ(ExceptionText([] { TMMFile().OpenMapping("WiretapTestNotAMapping", 288); }),
        "Could not create memory mapped file WiretapTestNotAMapping");
    CloseHandle(event);

    // Here the name does open, since the requested size is ignored for an existing mapping. The
    // failure comes one step later, because a 65536-byte view is larger than the mapping.
    HostBlock small("WiretapTestSmallMapping", 16);
    EXPECT_EQ(ExceptionText([] { TMMFile().OpenMapping("WiretapTestSmallMapping", 65536); }),
        "Could not Map View of memory mapped file WiretapTestSmallMapping");

    // The mapping handle was obtained before the view failed, so the object must drop it and be
    // left as if nothing had been opened.
    TMMFile failed;
    EXPECT_THROW(failed.OpenMapping("WiretapTestSmallMapping", 65536), Exception);
    EXPECT_EQ(failed.GetHandle(), nullptr);
    EXPECT_EQ(failed.GetMemory(), nullptr);
    EXPECT_EQ(failed.GetViewSize(), 0);
}

TEST(SharedBlocks, FreeGlobalsReleasesEveryBlockAndClearsTheGlobals)
{
    CreateGlobals();
    ASSERT_NE(GlobalVars, nullptr);
    ASSERT_NE(SharedResources, nullptr);
    ASSERT_NE(ModulesFileNames, nullptr);
    EXPECT_TRUE(SharedResources->empty());
    // The list owns these blocks through unique_ptr, so freeing the list has to close their
    // mappings too.
    SharedResources->push_back(std::make_unique<TSharedResource>(0));
    SharedResources->push_back(std::make_unique<TSharedResource>(1));
    EXPECT_TRUE(MappingExists("MEMTRACK_GLOBVARS"));
    EXPECT_TRUE(MappingExists("MEMTRACK_FILENAMES_"));
    EXPECT_TRUE(MappingExists("KESTR_TRACK_RES_1"));

    FreeGlobals();
    EXPECT_EQ(GlobalVars, nullptr);
    EXPECT_EQ(SharedResources, nullptr);
    EXPECT_EQ(ModulesFileNames, nullptr);
    // A name disappears with its last handle and view, so a failed open shows that the blocks were
    // really closed and not just that the pointers were cleared.
    for (const char* name :
        {"MEMTRACK_GLOBVARS", "MEMTRACK_FILENAMES_", "KESTR_TRACK_RES_0", "KESTR_TRACK_RES_1"})
        EXPECT_FALSE(MappingExists(name)) << name;
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, "MEMTRACK_MODULESFILENAMES");
    EXPECT_EQ(mutex, nullptr);
    if (mutex)
        CloseHandle(mutex);

    FreeGlobals(); // nothing left to free
    EXPECT_EQ(GlobalVars, nullptr);
}

// Reads the entry as an access-allowed one, so callers also check the returned type. SidStart is
// the first part of the SID itself, and the result points into the list and is valid as long as
// the list is. On failure mask and type stay untouched.
PSID AceSid(PACL acl, DWORD index, ACCESS_MASK* mask, BYTE* type)
{
    void* ace = nullptr;
    if (!GetAce(acl, index, &ace))
        return nullptr;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    *mask = allowed->Mask;
    *type = allowed->Header.AceType;
    return &allowed->SidStart;
}

// The first query has no buffer and serves to learn the needed size. The returned SID points into
// the caller's buffer, which must stay alive and unresized while the SID is in use.
PSID TokenUserSid(std::vector<uint8_t>& buffer)
{
    HANDLE token;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD needed = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
    buffer.resize(needed);
    GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed);
    CloseHandle(token);
    return reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
}

TEST(SharedSecurity, GrantsTheTokenUserThenAdministratorsOnly)
{
    SECURITY_ATTRIBUTES* attributes = GetSecurityAttributes();
    ASSERT_NE(attributes, nullptr);
    // Three members of four bytes each, as in a 32-bit build.
    EXPECT_EQ(attributes->nLength, 12u);
    EXPECT_FALSE(attributes->bInheritHandle);
    EXPECT_EQ(attributes->lpSecurityDescriptor, GetSecurityDescriptor());

    // Both flags start opposite to the expected values, so an output that was never filled in
    // fails the test.
    BOOL present = FALSE, defaulted = TRUE;
    PACL acl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(GetSecurityDescriptor(), &present, &acl, &defaulted));
    EXPECT_TRUE(present);
    EXPECT_FALSE(defaulted);
    ASSERT_NE(acl, nullptr);
    EXPECT_EQ(acl->AclRevision, ACL_REVISION);
    ASSERT_EQ(acl->AceCount, 2);

    std::vector<uint8_t> tokenBuffer;
    PSID user = TokenUserSid(tokenBuffer);
    BYTE adminsBuffer[SECURITY_MAX_SID_SIZE], worldBuffer[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(adminsBuffer);
    ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, adminsBuffer, &size));
    // The call above replaced size with the length of the SID it wrote, so the full capacity has
    // to be set again.
    size = sizeof(worldBuffer);
    ASSERT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, worldBuffer, &size));
    // The 24 bytes are the 8-byte list header plus, for each of the two entries, a 4-byte header
    // and a 4-byte mask. An exact match means no room is left over.
    EXPECT_EQ(acl->AclSize, GetLengthSid(user) + GetLengthSid(adminsBuffer) + 24);

    ACCESS_MASK mask;
    BYTE type;
    PSID first = AceSid(acl, 0, &mask, &type);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(EqualSid(first, user));
    EXPECT_EQ(type, ACCESS_ALLOWED_ACE_TYPE);
    // The top four bits are the generic read, write, execute and all rights.
    EXPECT_EQ(mask, 0xF0000000u);
    PSID second = AceSid(acl, 1, &mask, &type);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(EqualSid(second, adminsBuffer));
    EXPECT_FALSE(EqualSid(second, worldBuffer));
    EXPECT_EQ(type, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(mask, 0xF0000000u);

    // The blocks the library creates carry that list.
    TSharedResource block(123);
    DWORD needed = 0;
    GetKernelObjectSecurity(block.GetHandle(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    std::vector<uint8_t> objectDescriptor(needed);
    ASSERT_TRUE(GetKernelObjectSecurity(
        block.GetHandle(), DACL_SECURITY_INFORMATION, objectDescriptor.data(), needed, &needed));
    PACL objectAcl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(objectDescriptor.data(), &present, &objectAcl, &defaulted));
    ASSERT_NE(objectAcl, nullptr);
    ASSERT_EQ(objectAcl->AceCount, 2);
    // The masks are not compared here, because the system turns generic rights into
    // mapping-specific ones when it creates the object.
    EXPECT_TRUE(EqualSid(AceSid(objectAcl, 0, &mask, &type), user));
    EXPECT_TRUE(EqualSid(AceSid(objectAcl, 1, &mask, &type), adminsBuffer));
}

} // namespace
