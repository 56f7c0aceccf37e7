// Checks of real Windows calls against the project's own signature database of a few real functions
// (winapi/: CreateFileA, CreateFileW and ReadFile with their real parameter types and sizes, the
// SECURITY_ATTRIBUTES structure, the union inside OVERLAPPED, flag parameters), opened as the library
// opens a database: deferred, then prepared for checks.
#include "CheckFixture.h"

#include "tests/BesideThisProgram.h"

#include <windows.h>

#include <map>
#include <thread>

namespace {

using Texts = std::vector<std::string>;

enum : int32_t { idCreateFileA = 1, idCreateFileW = 2, idReadFile = 3 };

ComRef<TGVWinAPIDatabase> OpenWinAPIDatabase()
{
    auto db = MakeDatabase();
    EXPECT_EQ(S_OK, db->Intf()->Set_DeferTableLoading(VARIANT_TRUE));
    EXPECT_EQ(S_OK, db->Intf()->Set_FileName(Bstr(BesideThisProgram("winapi\\sigbase.wdb"))));
    EXPECT_EQ(S_OK, db->Intf()->Open());
    EXPECT_EQ(S_OK, db->Intf()->PrepareForCheck());
    return db;
}

// The stack of a CreateFile call, as the hook sees it on entry.
struct CreateFileCall {
    uint32_t slots[7];
    CreateFileCall(const void* name, uint32_t access, uint32_t share, const void* security,
        uint32_t disposition, uint32_t flags = FILE_ATTRIBUTE_NORMAL, uint32_t templateFile = 0)
        : slots{Addr(name), access, share, Addr(security), disposition, flags, templateFile}
    {
    }
};

TEST(WinAPICalls, CreateFileAArgumentsAreCheckedAsTheyAre)
{
    auto db = OpenWinAPIDatabase();
    const char* name = "C:\\data\\report.txt";
    struct Case {
        const char* what;
        CreateFileCall call;
        std::string text;
        Texts messages;
    } cases[] = {
        {"a valid call", {name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING},
            "('C:\\data\\report.txt', GENERIC_READ, FILE_SHARE_READ, nil, 3, 128, nil)", {}},
        {"read and write, shared both ways",
            {name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS},
            "('C:\\data\\report.txt', GENERIC_READ or GENERIC_WRITE, FILE_SHARE_READ or FILE_SHARE_WRITE, "
            "nil, "
            "2, 128, nil)",
            {}},
        {"a name of digits is a name, not a pointer", {"12345", GENERIC_READ, FILE_SHARE_READ, nullptr, 3},
            "('12345', GENERIC_READ, FILE_SHARE_READ, nil, 3, 128, nil)", {}},
        {"no name", {nullptr, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING},
            "('', GENERIC_READ, FILE_SHARE_READ, nil, 3, 128, nil)",
            {"E: The lpFileName parameter is nil.", "E: The lpFileName is invalid string pointer."}},
        {"no such creation disposition", {name, GENERIC_READ, FILE_SHARE_READ, nullptr, 0},
            "('C:\\data\\report.txt', GENERIC_READ, FILE_SHARE_READ, nil, 0, 128, nil)",
            {"E: The dwCreationDisposition parameter uses an invalid value -  0"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Check r = CallEx(*db, idCreateFileA, c.call.slots);
        EXPECT_EQ(S_OK, r.hr);
        EXPECT_EQ(c.text, r.text);
        EXPECT_EQ(c.messages, r.messages);
    }
}

TEST(WinAPICalls, CreateFileWAndItsSecurityAttributes)
{
    auto db = OpenWinAPIDatabase();
    const wchar_t* name = L"C:\\data\\report.txt";
    SECURITY_ATTRIBUTES security = {sizeof(security), nullptr, TRUE};
    CreateFileCall call(name, GENERIC_WRITE, 0x7, &security, OPEN_ALWAYS);
    Check r = CallEx(*db, idCreateFileW, call.slots);
    EXPECT_EQ(S_OK, r.hr);
    EXPECT_EQ(
        "('C:\\data\\report.txt', GENERIC_WRITE, FILE_SHARE_READ or FILE_SHARE_WRITE or FILE_SHARE_DELETE, $"
            + HexText(Addr(&security)) + ", 4, 128, nil)",
        r.text);
    EXPECT_TRUE(r.messages.empty()) << r.messages.front();
    // A structure that says it is shorter than its members: the last is out of its size.
    security.nLength = 8;
    EXPECT_EQ(
        Texts{"W: The lpSecurityAttributes.bInheritHandle parameter is out of the specified structure size."},
        CallEx(*db, idCreateFileW, call.slots).messages);
}

TEST(WinAPICalls, ReadFileShowsItsHandleAndItsReferences)
{
    auto db = OpenWinAPIDatabase();
    char buffer[100];
    DWORD read = 0;
    // A handle is a number, not an address; the count passed by reference shows its pointer and value.
    uint32_t stack[] = {0x44, Addr(buffer), sizeof(buffer), Addr(&read), 0};
    Check r = CallEx(*db, idReadFile, stack);
    EXPECT_EQ(S_OK, r.hr);
    EXPECT_TRUE(r.messages.empty()) << r.messages.front();
    EXPECT_EQ("($44, $" + HexText(Addr(buffer)) + ", 100, $" + HexText(Addr(&read)) + " (0), nil)", r.text);

    // OVERLAPPED holds its position in an anonymous union of a structure and a pointer.
    OVERLAPPED overlapped = {};
    overlapped.Offset = 4096;
    stack[4] = Addr(&overlapped);
    r = CallEx(*db, idReadFile, stack);
    EXPECT_EQ(S_OK, r.hr);
    EXPECT_TRUE(r.messages.empty()) << r.messages.front();
    EXPECT_EQ("($44, $" + HexText(Addr(buffer)) + ", 100, $" + HexText(Addr(&read)) + " (0), $"
            + HexText(Addr(&overlapped)) + ")",
        r.text);

    // The buffer must be writable.
    stack[1] = Addr("constant text");
    EXPECT_EQ(Texts{"E: The lpBuffer parameter is invalid write pointer."},
        CallEx(*db, idReadFile, stack).messages);
}

TEST(WinAPICalls, UnknownFunctionIDIsAnError)
{
    auto db = OpenWinAPIDatabase();
    uint32_t stack[7] = {};
    Bstr text("stale");
    ComRef<IGVStrings> messages;
    EXPECT_EQ(S_OK, db->Intf()->CheckCallEx(9999, Addr(stack), text.out(), messages.put()));
    EXPECT_EQ(Texts{"E: WinAPI Database does not contain the specified function ID - 9999"},
        MessageTexts(messages.get()));
    EXPECT_EQ(nullptr, text.s);
}

TEST(WinAPICalls, CallTextOfTheFunctionGiven)
{
    auto db = OpenWinAPIDatabase();
    TMemData& functions = db->Functions->Table();
    ASSERT_TRUE(functions.Locate("ID", {I(idCreateFileA)}));
    char buffer[8];
    DWORD read = 5;
    uint32_t stack[] = {0x44, Addr(buffer), 8, Addr(&read), 0};
    Bstr text;
    ASSERT_EQ(S_OK, db->Intf()->GetCallText(idReadFile, Addr(stack), text.out()));
    EXPECT_EQ("($44, $" + HexText(Addr(buffer)) + ", 8, $" + HexText(Addr(&read)) + " (5), nil)", text.str());
    // Without a function id the one at the cursor is meant.
    CreateFileCall call("a.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING);
    Bstr cursor;
    ASSERT_EQ(S_OK, db->Intf()->GetCallText(-1, Addr(call.slots), cursor.out()));
    EXPECT_EQ("('a.txt', GENERIC_READ, FILE_SHARE_READ, nil, 3, 128, nil)", cursor.str());
}

TEST(WinAPICalls, LibraryNamesInAnyCase)
{
    auto db = OpenWinAPIDatabase();
    struct Case {
        const char* library;
        const char* name;
        bool in;
    } cases[] = {
        {"kernel32.dll", "CreateFileA", true},
        {"KERNEL32.DLL", "CreateFileA", true},
        {"Kernel32.Dll", "ReadFile", true},
        {"KERNEL32.DLL", "createfilea", false}, // function names are compared exactly
        {"user32.dll", "CreateFileA", false},
    };
    for (auto& c : cases) {
        VARIANT_BOOL in = VARIANT_FALSE;
        ASSERT_EQ(S_OK, db->Intf()->IsNameInLibrary(Bstr(c.library), Bstr(c.name), &in));
        EXPECT_EQ(c.in ? VARIANT_TRUE : VARIANT_FALSE, in) << c.name << " in " << c.library;
    }
}

TEST(WinAPICalls, ResultsOfEveryIntegerTypeAreNumbers)
{
    auto db = OpenWinAPIDatabase();
    // ReadFile fails with FALSE: every integer variant type that holds 0 is that failure.
    for (VARTYPE type : {VT_I1, VT_I2, VT_I4, VT_I8, VT_UI1, VT_UI2, VT_UI4, VT_UI8, VT_INT, VT_UINT}) {
        SCOPED_TRACE(type);
        VARIANT zero;
        VariantInit(&zero);
        zero.vt = type;
        zero.llVal = 0;
        ComRef<IGVStrings> messages;
        ASSERT_EQ(S_OK, db->Intf()->CheckResult(idReadFile, &zero, messages.put()));
        EXPECT_EQ(Texts{"E: The ReadFile  function returns an invalid value - False."},
            MessageTexts(messages.get()));
        VARIANT one = zero;
        one.llVal = 1;
        ASSERT_EQ(S_OK, db->Intf()->CheckResult(idReadFile, &one, messages.put()));
        EXPECT_TRUE(MessageTexts(messages.get()).empty());
    }
}

// Calls of CreateFileW and ReadFile of several kinds, each with the results one thread gets for it.
struct ThreadCase {
    int32_t function;
    std::wstring name;
    std::vector<uint32_t> slots;
    Check expected;
};

TEST(WinAPICalls, ChecksFromManyThreadsAgreeWithOneThread)
{
    auto db = OpenWinAPIDatabase();
    static const wchar_t* const names[] = {L"C:\\a.txt", L"\\\\server\\share\\b.log", L"CONOUT$", L""};
    static char buffer[64];
    static DWORD read = 0;
    std::vector<ThreadCase> cases;
    const uint32_t dispositions[] = {0, CREATE_NEW, OPEN_EXISTING, 9};
    const uint32_t shares[] = {FILE_SHARE_READ, FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0};
    for (const wchar_t* name : names)
        for (uint32_t disposition : dispositions)
            for (uint32_t share : shares) {
                CreateFileCall call(nullptr, GENERIC_READ, share, nullptr, disposition);
                cases.push_back({idCreateFileW, name, {std::begin(call.slots), std::end(call.slots)}, {}});
                cases.push_back({idReadFile, {}, {0x44, Addr(buffer), share, Addr(&read), 0}, {}});
            }
    for (auto& c : cases) {
        if (c.function == idCreateFileW)
            c.slots[0] = Addr(c.name.c_str());
        c.expected = CallEx(*db, c.function, c.slots.data());
        EXPECT_EQ(S_OK, c.expected.hr);
    }
    constexpr int threads = 8, rounds = 300;
    std::vector<int> mismatches(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                const ThreadCase& c = cases[size_t(i * 7 + t) % cases.size()];
                if (!(CallEx(*db, c.function, c.slots.data()) == c.expected))
                    ++mismatches[size_t(t)];
            }
        });
    for (auto& w : workers)
        w.join();
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(0, mismatches[size_t(t)]) << "thread " << t;
}

} // namespace
