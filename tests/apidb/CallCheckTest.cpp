// The call checker end to end: a traced call's stack slots built in the test, checked against a small
// database, answered with messages and a call text; and the checks of a traced result.
#include "CheckFixture.h"

namespace {

// The mode without a call text: text stays empty in the answer, so only hr and messages mean
// anything here.
Check CallOnly(CheckDatabase& f, int32_t functionID, const void* stack)
{
    Check r;
    ComRef<IGVStrings> messages;
    r.hr = f.db->Intf()->CheckCall(functionID, Addr(stack), messages.put());
    r.messages = MessageTexts(messages.get());
    return r;
}

// GetCallText is given -1 instead of a function ID, so the function has to be made the current
// record of the Functions table first. Without the Locate the text would be made for whatever
// record the table happens to stand on.
std::string CallText(CheckDatabase& f, int32_t functionID, const void* stack)
{
    TMemData& functions = f.db->Functions->Table();
    EXPECT_TRUE(functions.Locate("ID", {I(functionID)}));
    Bstr text;
    EXPECT_EQ(S_OK, f.db->Intf()->GetCallText(-1, Addr(stack), text.out()));
    return text.str();
}

using Texts = std::vector<std::string>;

// Each test runs on the plain searches and on the lookup indexes the preparation for checks sets.
class CallCheckPaths : public testing::TestWithParam<bool> {
protected:
    // Call this after the test's rows are in the database and before its first check. In the plain
    // run it does nothing.
    void Prepared(CheckDatabase& f)
    {
        if (GetParam())
            f.BuildCheckIndexes();
    }
};
// The generator gives the two runs readable names that end in Plain and Indexed.
INSTANTIATE_TEST_SUITE_P(Searches, CallCheckPaths, testing::Values(false, true),
    [](const testing::TestParamInfo<bool>& info) { return info.param ? "Indexed" : "Plain"; });

// An unknown ID is a finding and not a failed call: the result is S_OK and the message carries the
// number. A function without parameters is valid and gives the text of an empty argument list.
TEST(CallCheck, BadFunctionIDAndEmptyFunctions)
{
    CheckDatabase f;
    int32_t none = f.Function("GetTickCount");
    uint32_t stack[1] = {0};
    Check zero = CallOnly(f, 0, stack);
    EXPECT_EQ(S_OK, zero.hr);
    EXPECT_EQ(Texts{"E: WinAPI Database does not contain the specified function ID - 0"}, zero.messages);
    Check empty = CallEx(f, none, stack);
    EXPECT_EQ(S_OK, empty.hr);
    EXPECT_EQ("()", empty.text);
    EXPECT_TRUE(empty.messages.empty());
}

// A function with a number, a text, a structure by reference, flags, a 64-bit value and a last slot,
// and a call of it whose count and structure member are out of range.
struct CreateThingCall {
    // Set by the constructor to the ID of the new function; the tests pass it to the checker.
    int32_t fn = 0;
    const char name[6] = "thing";
    // The members are left = 1, which has no rule, and right = 250, which breaks the limit of 100.
    int32_t rc[2] = {1, 250};
    // Seven slots serve six parameters, because the 64-bit one takes two: low half 0xFFFFFFFE and
    // high half 0xFFFFFFFF together are -2, and the last parameter is therefore read from the
    // seventh slot. The flags value 5 is 1 + 4. The slots hold addresses of this object's own name
    // and rc, so a copy of the object would still point into the one it was copied from.
    uint32_t stack[7] = {12, Addr(name), Addr(rc), 5, 0xFFFFFFFE, 0xFFFFFFFF, 77};
    std::string text() const
    {
        // The structure argument shows as its address, which differs from run to run, so the
        // expected text has to be built from this object. TF_EIGHT is missing because 5 does not
        // contain 8.
        return "(12, 'thing', $" + HexText(Addr(rc)) + ", TF_ONE or TF_FOUR, -2, 77)";
    }
    // Messages follow the order of the parameters, and a structure member is named with its
    // parameter in front. The two spaces before the number belong to the checker's wording.
    Texts messages() const
    {
        return {"E: The count parameter uses an invalid value -  12",
            "E: The lprc.right parameter uses an invalid value -  250"};
    }

    // The rows must match the slots above: Pos gives the order of the parameters, not the slot
    // index, since the 64-bit parameter at position 4 moves the one at position 5 to slot 6.
    explicit CreateThingCall(CheckDatabase& f)
    {
        fn = f.Function("CreateThing");
        int32_t rect = f.Structure("RECT");
        f.Member({.Owner = rect, .Pos = 0, .Name = "left"});
        int32_t right = f.Member({.Owner = rect, .Pos = 1, .Name = "right"});
        f.MemberValue({.ParamID = right, .Value = 100, .Condition = 2}); // right <= 100
        int32_t count = f.FunctionParam({.Owner = fn, .Pos = 0, .Name = "count"});
        f.FunctionValue({.ParamID = count, .Value = 10, .Condition = 2}); // count <= 10
        f.FunctionParam({.Owner = fn, .Pos = 1, .Name = "name", .Type = tText});
        f.FunctionParam({.Owner = fn, .Pos = 2, .Name = "lprc", .Type = rect, .TypeRef = 2, .ByRef = true});
        int32_t flags
            = f.FunctionParam({.Owner = fn, .Pos = 3, .Name = "flags", .Type = tFlags, .ValueUsage = true});
        // A row of Type 4 refers to a constant: Value carries what f.Constant returned, and the
        // call text can then show the constant's name instead of a number.
        f.FunctionValue({.ParamID = flags, .Value = double(f.Constant("TF_ONE", 1)), .Type = 4});
        f.FunctionValue({.ParamID = flags, .Value = double(f.Constant("TF_FOUR", 4)), .Type = 4});
        f.FunctionValue({.ParamID = flags, .Value = double(f.Constant("TF_EIGHT", 8)), .Type = 4});
        f.FunctionParam({.Owner = fn, .Pos = 4, .Name = "wide", .Type = tInt64});
        f.FunctionParam({.Owner = fn, .Pos = 5, .Name = "last"});
    }
};

// Compares one call across the ways to check it: with text, messages only, text only, by name, and
// again after the database has prepared itself. All have to agree, so a change to one path that
// the others do not follow shows up here.
TEST_P(CallCheckPaths, ParametersStructuresAndConstantsEndToEnd)
{
    CheckDatabase f;
    CreateThingCall call(f);
    Prepared(f);
    const int32_t fn = call.fn;
    const uint32_t* stack = call.stack;
    Check r = CallEx(f, fn, stack);
    EXPECT_EQ(S_OK, r.hr);
    EXPECT_EQ(call.text(), r.text);
    EXPECT_EQ(call.messages(), r.messages);

    // The same call in the other two modes.
    EXPECT_EQ(r.messages, CallOnly(f, fn, stack).messages);
    EXPECT_EQ(r.text, CallText(f, fn, stack));

    Bstr text;
    ComRef<IGVStrings> messages;
    EXPECT_EQ(S_OK,
        f.db->Intf()->CheckCallByName(
            Bstr("CreateThing"), Bstr("KERNEL32.DLL"), Addr(stack), text.out(), messages.put()));
    EXPECT_EQ(r.text, text.str());
    EXPECT_EQ(r.messages, MessageTexts(messages.get()));

    // As the database prepares itself for checks.
    EXPECT_EQ(S_OK, f.db->Intf()->PrepareForCheck());
    Check prepared = CallEx(f, fn, stack);
    EXPECT_EQ(r.text, prepared.text);
    EXPECT_EQ(r.messages, prepared.messages);
}

// Shows that a database loses nothing the checker needs when it is written to a file and read back
// with deferred table loading. The inner scope ends the first database before the file is opened
// again.
TEST(CallCheck, SavedDatabaseOpenedDeferredChecksAlike)
{
    TempFolder dir;
    std::string file = dir.path + "sigbase.wdb";
    {
        CheckDatabase f;
        CreateThingCall call(f);
        for (TGVCustomWinAPITable* table : f.db->Tables)
            table->Saved = false;
        ASSERT_EQ(S_OK, f.db->Intf()->Set_FileName(Bstr(file)));
        ASSERT_EQ(S_OK, f.db->Intf()->Save());
    }
    Messages shown;
    auto db = MakeDatabase();
    // Deferral is chosen before Open, so that it applies to the loading of this file.
    ASSERT_EQ(S_OK, db->Intf()->Set_DeferTableLoading(VARIANT_TRUE));
    ASSERT_EQ(S_OK, db->Intf()->Set_FileName(Bstr(file)));
    ASSERT_EQ(S_OK, db->Intf()->Open());
    ASSERT_EQ(S_OK, db->Intf()->PrepareForCheck());
    // Opening and preparing must not have shown any message up to this point.
    EXPECT_TRUE(shown.shown.empty());

    CheckDatabase layout; // only for the call's memory
    // The expected text contains the address of this object's structure, so the stack, the text
    // and the messages must all come from the same object. The database under test is db, not
    // layout.
    CreateThingCall call(layout);
    Bstr text;
    ComRef<IGVStrings> messages;
    // The library is given here without its extension and in lower case, while other tests pass
    // KERNEL32.DLL or kernel32.dll; the lookup has to accept each of these.
    EXPECT_EQ(S_OK,
        db->Intf()->CheckCallByName(
            Bstr("CreateThing"), Bstr("kernel32"), Addr(call.stack), text.out(), messages.put()));
    EXPECT_EQ(call.text(), text.str());
    EXPECT_EQ(call.messages(), MessageTexts(messages.get()));
}

// An ID of -1 marks the platform as not yet determined, so a check has to find it out and replace
// the name. The test only asks that the old name is gone, because the new one depends on the
// machine.
TEST(CallCheck, UnknownPlatformIsDeterminedFirst)
{
    CheckDatabase f;
    int32_t fn = f.Function("Any");
    f.db->CurrentPlatformID = -1;
    f.db->CurrentPlatformName = "stale";
    uint32_t stack[1] = {0};
    EXPECT_EQ(S_OK, CallOnly(f, fn, stack).hr);
    EXPECT_NE("stale", f.db->CurrentPlatformName);
}

TEST(CallCheck, CallTextOfEmptyAndNilArguments)
{
    CheckDatabase f;
    int32_t fn = f.Function("Texts");
    f.FunctionParam({.Owner = fn, .Pos = 0, .Name = "text", .Type = tText});
    int32_t flags = f.FunctionParam({.Owner = fn, .Pos = 1, .Name = "flags", .ValueUsage = true});
    f.FunctionValue({.ParamID = flags, .Value = double(f.Constant("F_TWO", 2)), .Type = 4});
    f.FunctionValue(
        {.ParamID = flags, .Value = double(f.Constant("F_NOT_FOUR", 4)), .Type = 4, .Condition = 1});
    f.FunctionParam({.Owner = fn, .Pos = 2, .Name = "out", .ByRef = true});
    f.FunctionParam({.Owner = fn, .Pos = 3, .Name = "wide", .Type = tWide});
    // A by-reference argument shows as its pointer and the value read through it.
    uint32_t value = 0x1F;
    uint32_t stack[] = {0, 1, Addr(&value), Addr(L"w")};
    EXPECT_EQ("('', 0, $" + HexText(Addr(&value)) + " (31), 'w')", CallText(f, fn, stack));
    uint32_t flagged[] = {Addr("t"), 3, 0xCDCDCDCD, 0};
    EXPECT_EQ("('t', F_TWO, nil, '')", CallText(f, fn, flagged));
}

// Both lookups by name, for calls and for results, must give the same single message. A known
// function under the wrong library is reported as a missing library, not as a missing function.
TEST(CallCheck, UnknownLibraryOrFunctionByName)
{
    CheckDatabase f;
    f.Function("Known");
    uint32_t stack[1] = {0};
    struct Case {
        const char* function;
        const char* library;
        const char* error;
    } cases[] = {
        {"Known", "user32.dll", "E: WinAPI Database does not contain the user32.dll library."},
        {"Unknown", "kernel32.dll", "E: WinAPI Database does not contain the Unknown function."},
    };
    for (auto& c : cases) {
        Bstr text;
        ComRef<IGVStrings> messages;
        EXPECT_EQ(S_OK,
            f.db->Intf()->CheckCallByName(
                Bstr(c.function), Bstr(c.library), Addr(stack), text.out(), messages.put()));
        EXPECT_EQ(Texts{c.error}, MessageTexts(messages.get()));
        ComRef<IGVStrings> result;
        Var zero(0);
        EXPECT_EQ(
            S_OK, f.db->Intf()->CheckResultByName(Bstr(c.function), Bstr(c.library), &zero.v, result.put()));
        EXPECT_EQ(Texts{c.error}, MessageTexts(result.get()));
    }
}

// Separates two kinds of failure: a slot that can be read but holds a bad pointer, and a slot that
// cannot be read at all. Neither stops the walk, so the parameter after it is still handled.
TEST(CallCheck, ReadErrorsNameTheAddress)
{
    CheckDatabase f;
    int32_t fn = f.Function("ReadErrors");
    f.FunctionParam({.Owner = fn, .Pos = 0, .Name = "lpValue", .ByRef = true});
    f.FunctionParam({.Owner = fn, .Pos = 1, .Name = "after"});
    uint32_t stack[] = {0, 3};
    Check r = CallEx(f, fn, stack);
    EXPECT_EQ(Texts{"E: An invalid address ($00000000) was specified in the lpValue parameter."}, r.messages);
    EXPECT_EQ("(nil, 3)", r.text);

    // Now the stack itself is unreadable. Each parameter reports its own slot, and the second
    // address is 4 bytes above the first.
    uint32_t bad = UnreadableAddress();
    Check s = CallEx(f, fn, reinterpret_cast<void*>(uintptr_t(bad)));
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", bad);
    char hex2[16];
    std::snprintf(hex2, sizeof hex2, "%08X", bad + 4);
    EXPECT_EQ((Texts{std::string("E: An invalid address in stack ($") + hex + ") for the lpValue parameter.",
                  std::string("E: An invalid address in stack ($") + hex2 + ") for the after parameter."}),
        s.messages);
}

// Positions start at 0, and a gap ends the walk at once: b and c exist but are neither checked nor
// printed, and one message names the missing index.
TEST(CallCheck, MissingPositionStopsTheWalk)
{
    CheckDatabase f;
    int32_t fn = f.Function("Gaps");
    f.FunctionParam({.Owner = fn, .Pos = 1, .Name = "b"});
    f.FunctionParam({.Owner = fn, .Pos = 2, .Name = "c"});
    uint32_t stack[] = {1, 2, 3};
    Check r = CallEx(f, fn, stack);
    EXPECT_EQ(Texts{"E: WinAPI Database has no information for the parameter with index 0."}, r.messages);
    EXPECT_EQ("()", r.text);
}

TEST_P(CallCheckPaths, StructureSizeMemberBoundsTheWalk)
{
    CheckDatabase f;
    int32_t fn = f.Function("Sized");
    int32_t st = f.Structure("DATA");
    int32_t cb = f.Member({.Owner = st, .Pos = 0, .Name = "cb"});
    f.Member({.Owner = st, .Pos = 1, .Name = "b", .Checks = int32_t(CheckConditions::NotNil)});
    f.Member({.Owner = st, .Pos = 2, .Name = "c", .Checks = int32_t(CheckConditions::NotNil)});
    // Makes cb the member whose value at the time of the call tells how many bytes of the
    // structure count.
    f.SetStructureSize(st, cb);
    f.FunctionParam({.Owner = fn, .Pos = 0, .Name = "lpData", .Type = st, .TypeRef = 2, .ByRef = true});
    Prepared(f);
    // With cb = 8 the members at offsets 0 and 4 lie inside and c at offset 8 lies outside. So b
    // gets its nil error, while c gets only the size warning and its own nil test is skipped.
    uint32_t data[] = {8, 0, 0};
    uint32_t stack[] = {Addr(data)};
    EXPECT_EQ((Texts{"E: The lpData.b parameter is nil.",
                  "W: The lpData.c parameter is out of the specified structure size."}),
        CallEx(f, fn, stack).messages);
    // Now 12 bytes cover offset 8 too, and c is tested like b. The stack needs no change, because
    // it holds the address of data.
    data[0] = 12;
    EXPECT_EQ((Texts{"E: The lpData.b parameter is nil.", "E: The lpData.c parameter is nil."}),
        CallEx(f, fn, stack).messages);
}

// The next member has the type of the structure it sits in, so following it without a limit could
// go on forever in a circular list. The walk has to stop there and still go on to n, the parameter
// after the list. The nil at the end of the second node draws no message.
TEST(CallCheck, StructureLeadingToItselfIsWalkedOnce)
{
    CheckDatabase f;
    int32_t fn = f.Function("List");
    int32_t node = f.Structure("NODE");
    f.Member({.Owner = node, .Pos = 0, .Name = "value"});
    f.Member({.Owner = node, .Pos = 1, .Name = "next", .Type = node, .TypeRef = 2, .ByRef = true});
    f.FunctionParam({.Owner = fn, .Pos = 0, .Name = "head", .Type = node, .TypeRef = 2, .ByRef = true});
    f.FunctionParam({.Owner = fn, .Pos = 1, .Name = "n"});
    uint32_t second[2] = {2, 0};
    uint32_t first[2] = {1, Addr(second)};
    uint32_t stack[] = {Addr(first), 9};
    TMemData& functions = f.db->Functions->Table();
    ASSERT_TRUE(functions.Locate("ID", {I(fn)}));
    Check r = CallEx(f, fn, stack);
    EXPECT_TRUE(r.messages.empty());
    EXPECT_EQ("($" + HexText(Addr(first)) + ", 9)", r.text);
}

// Several condition bits on one parameter are tested separately, so the nil hWnd gives two
// messages. Locale 0x0409 and the readable, writable buffer give none. For lpText the code pointer
// message comes before the string pointer message, whatever the order of the bits in the row.
TEST(CallCheck, ConditionBitsOnValues)
{
    CheckDatabase f;
    int32_t fn = f.Function("Conditions");
    using namespace CheckConditions;
    f.FunctionParam({.Owner = fn, .Pos = 0, .Name = "hWnd", .Checks = int32_t(NotNil | WindowHandle)});
    f.FunctionParam({.Owner = fn, .Pos = 1, .Name = "Locale", .Checks = int32_t(LocaleID)});
    f.FunctionParam(
        {.Owner = fn, .Pos = 2, .Name = "lpBuffer", .Checks = int32_t(ReadPointer | WritePointer)});
    f.FunctionParam(
        {.Owner = fn, .Pos = 3, .Name = "lpText", .Checks = int32_t(StringPointer | CodePointer)});
    f.FunctionParam({.Owner = fn, .Pos = 4, .Name = "hMenu", .Checks = int32_t(MenuHandle)});
    uint32_t buffer = 0;
    uint32_t stack[] = {0, 0x0409, Addr(&buffer), 0x20, 0};
    EXPECT_EQ(
        (Texts{"E: The hWnd parameter is nil.", "E: The hWnd parameter is not a window handle.",
            "E: The lpText parameter is invalid code pointer.", "E: The lpText is invalid string pointer.",
            "E: The hMenu parameter is not a menu handle."}),
        CallEx(f, fn, stack).messages);
    uint32_t bad[] = {0, 0x0409, UnreadableAddress(), Addr("text"), 0};
    // This stack also breaks rules of other parameters, so the test looks for the two buffer
    // messages instead of comparing the whole list.
    Texts messages = CallEx(f, fn, bad).messages;
    EXPECT_NE(messages.end(),
        std::find(messages.begin(), messages.end(), "E: The lpBuffer parameter is invalid read pointer."));
    EXPECT_NE(messages.end(),
        std::find(messages.begin(), messages.end(), "E: The lpBuffer parameter is invalid write pointer."));
}

TEST(CallCheck, FlagsAndComparisons)
{
    CheckDatabase f;
    int32_t fn = f.Function("Flags");
    int32_t even = f.FunctionParam({.Owner = fn, .Pos = 0, .Name = "even", .ValueUsage = true});
    // Against this row 6 and 2 pass and 7 is refused.
    f.FunctionValue({.ParamID = even, .Value = 0, .Condition = 0});
    int32_t notBit = f.FunctionParam({.Owner = fn, .Pos = 1, .Name = "notBit", .ValueUsage = true});
    // Condition 1 asks that the bit is absent: 0x20 and 0 pass, while 0x30 contains 0x10 and is
    // reported in decimal as 48.
    f.FunctionValue({.ParamID = notBit, .Value = 0x10, .Condition = 1});
    int32_t text = f.FunctionParam({.Owner = fn, .Pos = 2, .Name = "verb", .Type = tText});
    // Texts are compared without regard to case, so OPEN and open both match this row. A refused
    // text is quoted in its message, unlike a number.
    f.FunctionText(text, "Open");
    struct Case {
        uint32_t even, notBit;
        const char* verb;
        Texts messages;
    } cases[] = {
        {6, 0x20, "OPEN", {}},
        {7, 0x30, "open",
            {"E: The even parameter uses an invalid value -  7",
                "E: The notBit parameter uses an invalid value -  48"}},
        {2, 0, "print", {"E: The verb parameter uses an invalid value - \"print\""}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.even);
        uint32_t stack[] = {c.even, c.notBit, Addr(c.verb)};
        EXPECT_EQ(c.messages, CallEx(f, fn, stack).messages);
    }
}

// A nil text counts as different from any listed text. That breaks the rule of verb, which must
// equal Open, and satisfies the rule of other, whose last argument 1 turns the comparison into
// "not equal". Hence one message and not two.
TEST(CallCheck, NilTextDiffersFromEveryText)
{
    CheckDatabase f;
    int32_t fn = f.Function("Texts");
    int32_t verb = f.FunctionParam({.Owner = fn, .Pos = 0, .Name = "verb", .Type = tText});
    f.FunctionText(verb, "Open");
    int32_t other = f.FunctionParam({.Owner = fn, .Pos = 1, .Name = "other", .Type = tText});
    f.FunctionText(other, "Close", 1);
    uint32_t stack[] = {0, 0};
    EXPECT_EQ(Texts{"E: The verb parameter uses an invalid value - \"\""}, CallEx(f, fn, stack).messages);
}

TEST_P(CallCheckPaths, PlatformAndNotifyWarnings)
{
    CheckDatabase f;
    int32_t fn = f.Function("Platforms");
    int32_t mode = f.FunctionParam({.Owner = fn, .Pos = 0, .Name = "mode"});
    int32_t only98 = f.FunctionValue({.ParamID = mode, .Value = 3});
    // Ties the value 3 to a platform other than the one checked for. The value then no longer
    // counts as allowed: the checker warns that it has no effect, and with only 4 left to match,
    // it also reports 3 as invalid.
    f.FunctionValuePlatform(only98, 3);
    // An allowed value can still ask to be mentioned: 4 passes the check, and Notify adds a
    // warning but no error.
    f.FunctionValue({.ParamID = mode, .Value = 4, .Notify = true});
    Prepared(f);
    uint32_t three[] = {3};
    EXPECT_EQ((Texts{"W: Value '=3' of the mode parameter has no effect on the Windows NT platform.",
                  "E: The mode parameter uses an invalid value -  3"}),
        CallEx(f, fn, three).messages);
    uint32_t four[] = {4};
    EXPECT_EQ(Texts{"W: The mode parameter - the value 4 is used"}, CallEx(f, fn, four).messages);
    EXPECT_EQ("(4)", CallText(f, fn, four));
}

// Covers what a function's return value may be. The conditions belong to the function row itself,
// not to a parameter, and the result arrives as a VARIANT, so its type matters as well as its
// value.
TEST(CallCheck, ResultConditions)
{
    CheckDatabase f;
    using namespace ResultConditions;
    int32_t nilOrFalse = f.Function("Alloc", int32_t(NotNil | FalseIsError));
    int32_t trueIsError = f.Function("Fails", int32_t(TrueIsError));
    int32_t window = f.Function("MakeWindow", int32_t(WindowHandle | MenuHandle));
    auto check = [&](int32_t id, VARIANT v) {
        ComRef<IGVStrings> messages;
        EXPECT_EQ(S_OK, f.db->Intf()->CheckResult(id, &v, messages.put()));
        return MessageTexts(messages.get());
    };
    // Without the "ID" index of the preparation no function is found.
    EXPECT_EQ(Texts{"E: WinAPI Database does not contain the specified function ID - 1"},
        check(nilOrFalse, Var(0)));
    // Result checks find the function through this index only, whereas the call checks above also
    // work without it. Leave it out and each check below would answer with the unknown ID message.
    f.db->Functions->DoBuildIndex("ID");
    // A zero is both nil and False, so one result breaks both conditions and gives two messages; 5
    // breaks neither.
    EXPECT_EQ((Texts{"E: The Alloc function returns nil.",
                  "E: The Alloc  function returns an invalid value - False."}),
        check(nilOrFalse, Var(0)));
    EXPECT_TRUE(check(nilOrFalse, Var(5)).empty());
    Var yes;
    // A real boolean is needed here, so the variant's type is set by hand. True is an error for
    // Fails but a good result for Alloc.
    yes.v.vt = VT_BOOL;
    yes.v.boolVal = VARIANT_TRUE;
    EXPECT_EQ(Texts{"E: The Fails  function returns an invalid value - True."}, check(trueIsError, yes));
    EXPECT_TRUE(check(nilOrFalse, yes).empty());
    // The number is tested once as a window and once as a menu, and each failed test has its own
    // message.
    EXPECT_EQ((Texts{"E: The MakeWindow function returns an invalid window handle.",
                  "E: The MakeWindow function returns an invalid menu handle."}),
        check(window, Var(0x1234)));
    EXPECT_TRUE(check(window, Var("text")).empty()) << "texts pass the handle tests";
    EXPECT_EQ(Texts{"E: WinAPI Database does not contain the specified function ID - 99"}, check(99, Var(0)));
}

} // namespace
