// Rules of the call checker that span several parameters: union members, ignore rules, value pairs
// that exclude or need each other, and arrays of structures checked element by element.
#include "CheckFixture.h"

#include <algorithm>

namespace {

using Texts = std::vector<std::string>;

// Each test runs on the plain searches and on the lookup indexes the preparation for checks sets.
class CallRulesPaths : public testing::TestWithParam<bool> {
protected:
    // Tests call this after their last row is posted and before their first check, so each rule is
    // tried once by plain search and once with the indexes set.
    void Prepared(CheckDatabase& f)
    {
        if (GetParam())
            f.BuildCheckIndexes();
    }
};
INSTANTIATE_TEST_SUITE_P(Searches, CallRulesPaths, testing::Values(false, true),
    [](const testing::TestParamInfo<bool>& info) { return info.param ? "Indexed" : "Plain"; });

// Runs one check that is expected to complete: anything but S_OK fails the test. The messages are
// copied into plain strings before the list is released, and a null list reads as no messages. The
// stack is handed over as a bare address, so the caller's array has to outlive the call.
Texts CheckEx(CheckDatabase& f, int32_t functionID, const void* stack, std::string* text = nullptr)
{
    Bstr callText;
    ComRef<IGVStrings> messages;
    EXPECT_EQ(S_OK, f.db->Intf()->CheckCallEx(functionID, Addr(stack), callText.out(), messages.put()));
    if (text)
        *text = callText.str();
    return MessageTexts(messages.get());
}

TEST(CallRules, ArrayOfStructuresIsCheckedElementByElement)
{
    CheckDatabase f;
    int32_t fn = f.Function("Items");
    int32_t item = f.Structure("ITEM");
    f.Member({.Owner = item, .Pos = 0, .Name = "id"});
    f.Member({.Owner = item, .Pos = 1, .Name = "ptr", .Checks = int32_t(CheckConditions::NotNil)});
    int32_t countID = f.FunctionParam({.Owner = fn, .Pos = 0, .Name = "count"});
    // With ArraySizeKind 1, ArraySize holds the ParamID of the parameter that carries the count,
    // not its position: count is at position 0, but its ParamID is 3 because the two members took
    // 1 and 2.
    f.FunctionParam({.Owner = fn,
        .Pos = 1,
        .Name = "items",
        .Type = item,
        .TypeRef = 2,
        .ArrayRef = 1,
        .ArraySize = countID,
        .ArraySizeKind = 1});
    // ArraySizeKind 2 makes ArraySize the element count itself, so this parameter covers two
    // elements of the same memory that items reads as three.
    f.FunctionParam({.Owner = fn,
        .Pos = 2,
        .Name = "fixed",
        .Type = item,
        .TypeRef = 2,
        .ArrayRef = 1,
        .ArraySize = 2,
        .ArraySizeKind = 2});
    // Each pair is one element, id then ptr. Elements 1 and 2 have a nil ptr, so items reports
    // both, while fixed stops after element 1 and leaves the third alone.
    uint32_t items[3][2] = {{1, 5}, {2, 0}, {3, 0}};
    uint32_t stack[] = {3, Addr(items), Addr(items)};
    std::string text;
    // The extra parentheses are needed because the preprocessor splits macro arguments at commas
    // inside braces.
    EXPECT_EQ((Texts{"E: The items[1].ptr parameter is nil.", "E: The items[2].ptr parameter is nil.",
                  "E: The fixed[1].ptr parameter is nil."}),
        CheckEx(f, fn, stack, &text));
    EXPECT_EQ("(3, $" + HexText(Addr(items)) + ", $" + HexText(Addr(items)) + ")", text);

    // A nil array has no elements to walk; an array pointer that leads nowhere is named once, by the
    // read of the parameter.
    uint32_t nil[] = {3, 0, UnreadableAddress()};
    char hex[16];
    // Addresses in messages are padded to eight digits, unlike those in the call text above, which
    // HexText writes without leading zeros.
    std::snprintf(hex, sizeof hex, "%08X", UnreadableAddress());
    EXPECT_EQ(
        Texts{std::string("E: An invalid address ($") + hex + ") was specified in the fixed parameter."},
        CheckEx(f, fn, nil));
}

TEST(CallRules, ArrayWalkEndsWhereTheMemoryEnds)
{
    CheckDatabase f;
    int32_t fn = f.Function("Huge");
    int32_t item = f.Structure("ITEM");
    f.Member({.Owner = item, .Pos = 0, .Name = "v", .Checks = int32_t(CheckConditions::NotNil)});
    f.Member({.Owner = item, .Pos = 1, .Name = "w"});
    f.FunctionParam({.Owner = fn,
        .Pos = 0,
        .Name = "items",
        .Type = item,
        .TypeRef = 2,
        .ArrayRef = 1,
        .ArraySize = 0x7FFFFFFF,
        .ArraySizeKind = 2});
    // Two elements at the end of a page whose next page cannot be read.
    auto* pages = static_cast<uint8_t*>(VirtualAlloc(nullptr, 8192, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_TRUE(pages);
    ASSERT_TRUE(VirtualAlloc(pages, 4096, MEM_COMMIT, PAGE_READWRITE));
    auto* items = reinterpret_cast<uint32_t*>(pages + 4096 - 16);
    items[0] = 1;
    items[2] = 0;
    uint32_t stack[] = {Addr(items)};
    // The elements past the readable memory are not walked: one warning names the array instead.
    EXPECT_EQ((Texts{"E: The items[1].v parameter is nil.",
                  "W: The items parameter holds 2147483647 elements, but only 2 can be read; the others are "
                  "not checked."}),
        CheckEx(f, fn, stack));
    VirtualFree(pages, 0, MEM_RELEASE);
}

TEST(CallRules, ElementsOfASizedStructureGiveTheirOwnSize)
{
    CheckDatabase f;
    int32_t fn = f.Function("Sized");
    int32_t item = f.Structure("SIZED");
    int32_t cb = f.Member({.Owner = item, .Pos = 0, .Name = "cb"});
    int32_t v = f.Member({.Owner = item, .Pos = 1, .Name = "v"});
    // Listing 1 as the one value of v makes the 2 in items[1] below an error, which shows that the
    // second element was read at the right place.
    f.MemberValue({.ParamID = v, .Value = 1});
    // The size member can be named only now, because its ParamID exists once the member row has
    // been posted.
    f.SetStructureSize(item, cb);
    int32_t countID = f.FunctionParam({.Owner = fn, .Pos = 0, .Name = "count"});
    f.FunctionParam({.Owner = fn,
        .Pos = 1,
        .Name = "items",
        .Type = item,
        .TypeRef = 2,
        .ArrayRef = 1,
        .ArraySize = countID,
        .ArraySizeKind = 1});
    // The first number of each element is its cb: 8 bytes, two members of 4, which leads from one
    // element to the next.
    uint32_t items[3][2] = {{8, 1}, {8, 2}, {8, 1}};
    uint32_t stack[] = {3, Addr(items)};
    EXPECT_EQ(Texts{"E: The items[1].v parameter uses an invalid value -  2"}, CheckEx(f, fn, stack));
    // An element that takes no room: the next one could only be read at the same place.
    uint32_t empty[2][2] = {{0, 1}, {0, 1}};
    // With cb at 0, v at offset 4 lies outside the element and gives the warning. The count claims
    // 100000 elements but the buffer holds two, so the walk has to end after the first instead of
    // repeating the message.
    uint32_t many[] = {100000, Addr(empty)};
    EXPECT_EQ(
        Texts{"W: The items[0].v parameter is out of the specified structure size."}, CheckEx(f, fn, many));
}

TEST_P(CallRulesPaths, ArrayCountFromAConstant)
{
    CheckDatabase f;
    int32_t fn = f.Function("Counted");
    int32_t item = f.Structure("ITEM");
    f.Member({.Owner = item, .Pos = 0, .Name = "v", .Checks = int32_t(CheckConditions::NotNil)});
    // The constant is not a whole number and has to act as a count of 2. Taken as 3, it would make
    // the zero in the third element an error in the first check below.
    int32_t two = f.Constant("ITEM_COUNT", 2.4, TypeKind::Signed32);
    // ArraySizeKind 3 makes ArraySize the ID of a Constants row, so the Indexed run also looks up
    // the constant with that table's ID index set.
    f.FunctionParam({.Owner = fn,
        .Pos = 0,
        .Name = "items",
        .Type = item,
        .TypeRef = 2,
        .ArrayRef = 1,
        .ArraySize = two,
        .ArraySizeKind = 3});
    Prepared(f);
    uint32_t items[] = {1, 1, 0};
    uint32_t stack[] = {Addr(items)};
    EXPECT_TRUE(CheckEx(f, fn, stack).empty()) << "the third element lies beyond the count";
    items[1] = 0;
    EXPECT_EQ(Texts{"E: The items[1].v parameter is nil."}, CheckEx(f, fn, stack));
}

TEST(CallRules, BrokenRulesEndTheCheckWithAnError)
{
    CheckDatabase f;
    int32_t fn = f.Function("Broken");
    int32_t a = f.FunctionParam({.Owner = fn, .Pos = 0, .Name = "a"});
    int32_t a1 = f.FunctionValue({.ParamID = a, .Value = 1});
    f.FunctionCombination(a1, 999, 1, 1); // a = 1 requires a value that does not exist
    uint32_t stack[] = {1};
    Bstr text("stale");
    ComRef<IGVStrings> messages;
    // The broken rule is named, and the rest of the check stands.
    EXPECT_EQ(S_OK, f.db->Intf()->CheckCallEx(fn, Addr(stack), text.out(), messages.put()));
    EXPECT_EQ(Texts{"E: Invalid param value ID"}, MessageTexts(messages.get()));
    EXPECT_EQ("(1)", text.str());
    // The call text alone does not look at the rules.
    TMemData& functions = f.db->Functions->Table();
    ASSERT_TRUE(functions.Locate("ID", {I(fn)}));
    EXPECT_EQ(S_OK, f.db->Intf()->GetCallText(-1, Addr(stack), text.out()));
    EXPECT_EQ("(1)", text.str());
}

TEST(CallRules, ArrayOfPointersToStructures)
{
    CheckDatabase f;
    int32_t fn = f.Function("Pointers");
    int32_t item = f.Structure("ITEM");
    f.Member({.Owner = item, .Pos = 0, .Name = "v", .Checks = int32_t(CheckConditions::NotNil)});
    // ByRef together with ArrayRef means that the elements are pointers to structures, not
    // structures in a row. list[1].v is thus read through pointers[1] from b, which is 0, and the
    // message names it just as it would for a plain array.
    f.FunctionParam({.Owner = fn,
        .Pos = 0,
        .Name = "list",
        .Type = item,
        .TypeRef = 2,
        .ByRef = true,
        .ArrayRef = 1,
        .ArraySize = 3,
        .ArraySizeKind = 2});
    uint32_t a = 1, b = 0, c = 2;
    uint32_t pointers[] = {Addr(&a), Addr(&b), Addr(&c)};
    uint32_t stack[] = {Addr(pointers)};
    EXPECT_EQ(Texts{"E: The list[1].v parameter is nil."}, CheckEx(f, fn, stack));
}

TEST(CallRules, UnionMembersMarkedNotSetAreAlwaysTaken)
{
    CheckDatabase f;
    int32_t fn = f.Function("Unions");
    int32_t un = f.Structure("VALUE_UNION", 4, true);
    f.Member({.Owner = un,
        .Pos = 0,
        .Name = "number",
        .Checks = int32_t(CheckConditions::NotNil),
        .ValueIsNotSet = true});
    f.Member({.Owner = un,
        .Pos = 1,
        .Name = "(anonymous)",
        .Checks = int32_t(CheckConditions::NotNil),
        .ValueIsNotSet = true});
    f.FunctionParam({.Owner = fn, .Pos = 0, .Name = "u", .Type = un, .TypeRef = 4});
    uint32_t stack[] = {0};
    // Both members are taken, which is an error for a union whatever the slot holds. The first is
    // still checked and reported as nil; the second adds the error about several members but no
    // nil message of its own.
    EXPECT_EQ((Texts{"E: The u.number parameter is nil.", "E: Several members of the u union are used."}),
        CheckEx(f, fn, stack));
    // The call text shows a union as the address its members are read at.
    std::string text;
    // A value other than 0 removes the nil message and leaves the error about several members. The
    // address in the call text is decimal, without the $ used for pointers.
    uint32_t set[] = {7};
    EXPECT_EQ(Texts{"E: Several members of the u union are used."}, CheckEx(f, fn, set, &text));
    EXPECT_EQ("(" + std::to_string(Addr(set)) + ")", text);
}

TEST_P(CallRulesPaths, UnionMemberIsChosenByAUsedValue)
{
    // A member of the structure selects the union's member through a value of the members' values
    // table, as union members name them.
    CheckDatabase f;
    int32_t fn = f.Function("Variant");
    int32_t msg = f.Structure("MESSAGE");
    int32_t kind = f.Member({.Owner = msg, .Pos = 0, .Name = "kind"});
    int32_t isNumber = f.MemberValue({.ParamID = kind, .Value = 1});
    int32_t isText = f.MemberValue({.ParamID = kind, .Value = 2});
    int32_t un = f.Structure("DATA_UNION", 4, true);
    f.Member({.Owner = un,
        .Pos = 0,
        .Name = "number",
        .Checks = int32_t(CheckConditions::NotNil),
        .ValueID = isNumber});
    f.Member({.Owner = un,
        .Pos = 1,
        .Name = "text",
        .Type = tText,
        .Checks = int32_t(CheckConditions::NotNil),
        .ValueID = isText});
    f.Member({.Owner = msg, .Pos = 1, .Name = "data", .Type = un, .TypeRef = 4});
    f.FunctionParam({.Owner = fn, .Pos = 0, .Name = "msg", .Type = msg, .TypeRef = 2, .ByRef = true});
    Prepared(f);
    uint32_t number[] = {1, 0};
    uint32_t stack[] = {Addr(number)};
    EXPECT_EQ(Texts{"E: The msg.data.number parameter is nil."}, CheckEx(f, fn, stack));
    uint32_t text[] = {2, 0};
    stack[0] = Addr(text);
    EXPECT_EQ(Texts{"E: The msg.data.text parameter is nil."}, CheckEx(f, fn, stack));
    uint32_t neither[] = {3, 0};
    stack[0] = Addr(neither);
    EXPECT_EQ(Texts{"E: The msg.kind parameter uses an invalid value -  3"}, CheckEx(f, fn, stack));
}

TEST_P(CallRulesPaths, IgnoreRulesDropAParametersMessages)
{
    CheckDatabase f;
    int32_t fn = f.Function("Ignore");
    int32_t mode = f.FunctionParam({.Owner = fn, .Pos = 0, .Name = "mode"});
    int32_t special = f.FunctionValue({.ParamID = mode, .Value = 1});
    // Mode 2 is listed so that the second call below is valid. Without this row the check would
    // also report an invalid value for mode.
    f.FunctionValue({.ParamID = mode, .Value = 2});
    int32_t quiet = f.FunctionParam(
        {.Owner = fn, .Pos = 1, .Name = "quiet", .Checks = int32_t(CheckConditions::NotNil)});
    int32_t loud = f.FunctionParam(
        {.Owner = fn, .Pos = 2, .Name = "loud", .Checks = int32_t(CheckConditions::NotNil)});
    f.FunctionIgnore(quiet, special, true, false); // ignored unless mode is 1, silently
    f.FunctionIgnore(loud, special, false, true); // ignored when mode is 1, with a warning
    Prepared(f);
    // Both pointers are nil. With mode 1 the rule for quiet does not apply, so its error stays,
    // while the error for loud is replaced by the warning.
    uint32_t one[] = {1, 0, 0};
    EXPECT_EQ(
        (Texts{"E: The quiet parameter is nil.", "W: The loud parameter is ignored."}), CheckEx(f, fn, one));
    uint32_t two[] = {2, 0, 0};
    EXPECT_EQ(Texts{"E: The loud parameter is nil."}, CheckEx(f, fn, two));
}

TEST_P(CallRulesPaths, IncompatibleAndMissingPartners)
{
    CheckDatabase f;
    int32_t fn = f.Function("Pairs");
    int32_t a = f.FunctionParam({.Owner = fn, .Pos = 0, .Name = "a"});
    int32_t b = f.FunctionParam({.Owner = fn, .Pos = 1, .Name = "b"});
    int32_t c = f.FunctionParam({.Owner = fn, .Pos = 2, .Name = "c", .Type = tText});
    int32_t a1 = f.FunctionValue({.ParamID = a, .Value = 1});
    int32_t a2 = f.FunctionValue({.ParamID = a, .Value = 2});
    int32_t b1 = f.FunctionValue({.ParamID = b, .Value = 1});
    f.FunctionValue({.ParamID = b, .Value = 2});
    int32_t cOpen = f.FunctionText(c, "open");
    f.FunctionText(c, "close");
    f.FunctionCombination(a1, b1, -1); // a = 1 and b = 1 exclude each other
    f.FunctionCombination(a2, cOpen, 1, 1); // a = 2 requires c = 'open'
    f.FunctionCombination(b1, a2, 1, 2); // a = 2 requires b = 1: the rule's direction is from a2
    Prepared(f);
    // Here b is 1 and c is 'open' while a is not 2, yet no missing partner is reported. The two
    // needs run from a = 2 to its partners and not back.
    uint32_t clash[] = {1, 1, Addr("open")};
    EXPECT_EQ(Texts{"E: Incompatible values - \"a = 1\" and \"b = 1\""}, CheckEx(f, fn, clash));
    // b = 2 and 'close' are listed values, so they raise no errors of their own and just the two
    // missing partners of a = 2 are reported.
    uint32_t missing[] = {2, 2, Addr("close")};
    EXPECT_EQ((Texts{"E: The following values should be used together: \"a =  2\" and \"c = open\"",
                  "E: The following values should be used together: \"a =  2\" and \"b = 1\""}),
        CheckEx(f, fn, missing));
    // Both partners of a = 2 are present. The upper case text still matches the stored 'open', so
    // texts are compared without regard to case here.
    uint32_t fine[] = {2, 1, Addr("OPEN")};
    EXPECT_TRUE(CheckEx(f, fn, fine).empty());
}

} // namespace
