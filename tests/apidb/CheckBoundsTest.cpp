// The call checker runs inside the traced process on memory and table data it does not control:
// broken objects in arguments, objects kept past their database, deep and wide structure graphs, counts
// read from the call, arguments wider than a slot, and rules whose ids belong to another table.
#include "CheckFixture.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <thread>

namespace {

using Texts = std::vector<std::string>;

const char* const kStopped
    = "W: The check was stopped after 20000 parameters and members; the rest of the call is not checked.";

// --- broken objects in variant arguments ------------------------------------------------------------

// An object whose first three slots lead to readable data: a copy that calls AddRef would run it.
uint32_t dataSlots[4] = {};
const void* dataVtable[3] = {dataSlots, dataSlots, dataSlots};
const void* dataObject[1] = {dataVtable};

// An object whose slots lead to code that faults: mov eax, [0]; ret 4.
const void* FaultingObject()
{
    static const void* object[1] = {};
    static const void* vtable[3] = {};
    if (!object[0]) {
        auto* code = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_EXECUTE_READWRITE));
        const uint8_t faults[] = {0xA1, 0, 0, 0, 0, 0xC2, 4, 0};
        std::copy(std::begin(faults), std::end(faults), code);
        vtable[0] = vtable[1] = vtable[2] = code;
        object[0] = vtable;
    }
    return object;
}

TEST(CheckBounds, BrokenObjectsInVariantsAreBadValuesNotCrashes)
{
    CheckDatabase f;
    int32_t fn = f.Function("Invoke");
    int32_t arg = f.FunctionParam({.Owner = fn, .Pos = 0, .Name = "vArg", .Type = tVariant});
    f.FunctionParam({.Owner = fn, .Pos = 1, .Name = "after"});
    auto objectVariant = [](const void* object) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_UNKNOWN;
        v.punkVal = reinterpret_cast<IUnknown*>(const_cast<void*>(object));
        return v;
    };
    for (const void* object : {static_cast<const void*>(dataObject), FaultingObject()}) {
        struct {
            VARIANT v;
            uint32_t after;
        } stack = {objectVariant(object), 7};
        auto p = f.ParamObject(arg);
        p->ReadValue(Addr(&stack.v), 1);
        EXPECT_EQ(TGVReadStatus::BadVariant, p->ReadStatus);
        EXPECT_TRUE(p->Value.IsEmpty());
        Check r = CallEx(f, fn, &stack);
        EXPECT_EQ(S_OK, r.hr);
        EXPECT_EQ(Texts{"E: The vArg parameter holds an invalid value (bad variable type)."}, r.messages);
        EXPECT_EQ("(0, 7)", r.text);
    }
    // A sound object is copied with a reference of its own.
    auto* list = new TGVIntegers;
    list->AddRef();
    VARIANT sound = objectVariant(static_cast<IGVIntegers*>(list));
    {
        auto p = f.ParamObject(arg);
        p->ReadValue(Addr(&sound), 1);
        EXPECT_EQ(TGVReadStatus::Read, p->ReadStatus);
        EXPECT_EQ(VT_UNKNOWN, p->Value.Type());
    }
    EXPECT_EQ(0u, list->Release()) << "the copy's reference went with the parameter";
}

// --- objects kept past their database ---------------------------------------------------------------

TEST(CheckBounds, ParameterAndValueObjectsOutlivingTheirDatabaseFail)
{
    CheckDatabase f;
    int32_t fn = f.Function("Kept");
    int32_t param = f.FunctionParam({.Owner = fn, .Pos = 0, .Name = "mode"});
    f.FunctionValue({.ParamID = param, .Value = 3});
    ComRef<TGVParam> p = f.ParamObject(param);
    ASSERT_EQ(1, p->GetValueObjectCount());
    ComRef<TGVParamValue> v(p->GetValueObject(0));
    v->AddRef();
    f.db = ComRef<TGVWinAPIDatabase>();

    VARIANT_BOOL valid = VARIANT_TRUE;
    EXPECT_TRUE(FAILED(p->IsValid(&valid)));
    EXPECT_EQ(VARIANT_FALSE, valid);
    EXPECT_TRUE(FAILED(p->Refresh()));
    EXPECT_TRUE(FAILED(p->ReloadValues()));
    EXPECT_TRUE(FAILED(p->Delete()));
    uint32_t slot = 3;
    EXPECT_TRUE(FAILED(p->ReadValueAt(Addr(&slot))));
    ComRef<IGVWinAPIParametersTable> table;
    EXPECT_TRUE(FAILED(p->Get_ParamsTable(table.put())));
    EXPECT_FALSE(table);
    valid = VARIANT_TRUE;
    EXPECT_TRUE(FAILED(v->IsValid(&valid)));
    EXPECT_EQ(VARIANT_FALSE, valid);
    EXPECT_TRUE(FAILED(v->Refresh()));
    ComRef<IGVWinAPIParamValues> values;
    EXPECT_TRUE(FAILED(v->Get_ParamValuesTable(values.put())));
    EXPECT_FALSE(values);
    // What they hold of their own still answers.
    Bstr name;
    EXPECT_EQ(S_OK, p->Get_ParamName(name.out()));
    EXPECT_EQ("mode", name.str());
}

// --- deep and wide structure graphs -------------------------------------------------------------------

struct ThreadCheck {
    CheckDatabase* f;
    int32_t fn;
    const void* stack;
    Check result;
};

DWORD WINAPI RunThreadCheck(void* arg)
{
    auto& w = *static_cast<ThreadCheck*>(arg);
    w.result = CallEx(*w.f, w.fn, w.stack);
    return 0;
}

// Runs the check on a thread whose stack is reserved at 1 MB, as a traced thread's often is.
Check CallOnSmallStack(CheckDatabase& f, int32_t fn, const void* stack)
{
    ThreadCheck work{&f, fn, stack, {}};
    HANDLE thread
        = CreateThread(nullptr, 1 << 20, &RunThreadCheck, &work, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    EXPECT_NE(nullptr, thread);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 120000));
    CloseHandle(thread);
    return work.result;
}

TEST(CheckBounds, DeepStructureChainsStayOffTheStack)
{
    CheckDatabase f;
    constexpr int depth = 2000;
    // A list through 2,000 distinct structures, each pointing at the next; and 2,000 structures each
    // holding the next in place.
    int32_t first = 0, firstInline = 0;
    for (int i = 0; i < depth; ++i) {
        int32_t s = f.Structure("LINK" + std::to_string(i));
        first = first ? first : s;
        f.Member({.Owner = s, .Pos = 0, .Name = "v"});
        if (i + 1 < depth)
            f.Member({.Owner = s, .Pos = 1, .Name = "next", .Type = s + 1, .TypeRef = 2, .ByRef = true});
    }
    for (int i = 0; i < depth; ++i) {
        int32_t s = f.Structure("NEST" + std::to_string(i));
        firstInline = firstInline ? firstInline : s;
        if (i + 1 < depth)
            f.Member({.Owner = s, .Pos = 0, .Name = "inner", .Type = s + 1, .TypeRef = 2});
        f.Member({.Owner = s, .Pos = 1, .Name = "v"});
    }
    f.BuildCheckIndexes();
    int32_t list = f.Function("WalkList");
    f.FunctionParam({.Owner = list, .Pos = 0, .Name = "head", .Type = first, .TypeRef = 2, .ByRef = true});
    int32_t nest = f.Function("WalkNest");
    f.FunctionParam(
        {.Owner = nest, .Pos = 0, .Name = "outer", .Type = firstInline, .TypeRef = 2, .ByRef = true});

    std::vector<uint32_t> nodes(2 * depth, 1);
    for (int i = 0; i + 1 < depth; ++i)
        nodes[size_t(2 * i + 1)] = Addr(&nodes[size_t(2 * i + 2)]);
    uint32_t stack[] = {Addr(nodes.data())};
    Check r = CallOnSmallStack(f, list, stack);
    EXPECT_EQ(S_OK, r.hr);
    ASSERT_EQ(1u, r.messages.size());
    EXPECT_EQ(0u, r.messages[0].rfind("W: The head.next.next.", 0)) << r.messages[0];
    EXPECT_NE(std::string::npos,
        r.messages[0].find(" parameter lies more than 32 structures deep; its members are not checked."))
        << r.messages[0];

    std::vector<uint32_t> nested(depth, 1);
    stack[0] = Addr(nested.data());
    r = CallOnSmallStack(f, nest, stack);
    EXPECT_EQ(S_OK, r.hr);
    EXPECT_FALSE(r.messages.empty());
}

TEST(CheckBounds, CountsFromTheCallAreBoundByWhatCanBeRead)
{
    CheckDatabase f;
    int32_t item = f.Structure("ITEM");
    f.Member({.Owner = item, .Pos = 0, .Name = "v", .Checks = int32_t(CheckConditions::NotNil)});
    f.Member({.Owner = item, .Pos = 1, .Name = "w"});
    int32_t pointers = f.Function("Pointers");
    f.FunctionParam({.Owner = pointers,
        .Pos = 0,
        .Name = "list",
        .Type = item,
        .TypeRef = 2,
        .ByRef = true,
        .ArrayRef = 1,
        .ArraySize = 0x7FFFFFFF,
        .ArraySizeKind = 2});
    int32_t inlineItems = f.Function("Items");
    f.FunctionParam({.Owner = inlineItems,
        .Pos = 0,
        .Name = "items",
        .Type = item,
        .TypeRef = 2,
        .ArrayRef = 1,
        .ArraySize = 0x7FFFFFFF,
        .ArraySizeKind = 2});
    f.BuildCheckIndexes();

    // 64 KB of pointers that lead nowhere, then memory that cannot be read.
    constexpr size_t small = 64 << 10;
    auto* pages = static_cast<uint8_t*>(VirtualAlloc(nullptr, small + 4096, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_TRUE(VirtualAlloc(pages, small, MEM_COMMIT, PAGE_READWRITE));
    std::fill_n(reinterpret_cast<uint32_t*>(pages), small / 4, UnreadableAddress());
    uint32_t stack[] = {Addr(pages)};
    Check r = CallEx(f, pointers, stack);
    EXPECT_EQ(S_OK, r.hr);
    EXPECT_EQ(Texts{"W: The list parameter holds 2147483647 elements, but only 0 can be read; the others are "
                    "not checked."},
        r.messages);
    VirtualFree(pages, 0, MEM_RELEASE);

    // 4 MB of sound elements: the check stops after its share of work.
    constexpr size_t large = 4 << 20;
    auto* big = static_cast<uint32_t*>(VirtualAlloc(nullptr, large, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_TRUE(big);
    std::fill_n(big, large / 4, 1u);
    stack[0] = Addr(big);
    r = CallEx(f, inlineItems, stack);
    EXPECT_EQ(S_OK, r.hr);
    EXPECT_EQ(Texts{kStopped}, r.messages);
    EXPECT_EQ("($" + HexText(Addr(big)) + ")", r.text);
    VirtualFree(big, 0, MEM_RELEASE);
}

TEST(CheckBounds, ArraysLeadingBackToThemselvesEndWithTheWorkBound)
{
    CheckDatabase f;
    int32_t node = f.Structure("NODE");
    f.Member({.Owner = node, .Pos = 0, .Name = "v", .Checks = int32_t(CheckConditions::NotNil)});
    f.Member({.Owner = node,
        .Pos = 1,
        .Name = "children",
        .Type = node,
        .TypeRef = 2,
        .ByRef = true,
        .ArrayRef = 1,
        .ArraySize = 5,
        .ArraySizeKind = 2});
    int32_t fn = f.Function("Tree");
    f.FunctionParam({.Owner = fn, .Pos = 0, .Name = "root", .Type = node, .TypeRef = 2, .ByRef = true});
    f.FunctionParam({.Owner = fn, .Pos = 1, .Name = "depth"});
    f.BuildCheckIndexes();
    // One node whose five children are itself.
    uint32_t self[2] = {1, 0};
    uint32_t children[5];
    std::fill(std::begin(children), std::end(children), Addr(self));
    self[1] = Addr(children);
    uint32_t stack[] = {Addr(self), 3};
    Check r = CallEx(f, fn, stack);
    EXPECT_EQ(S_OK, r.hr);
    EXPECT_EQ(Texts{kStopped}, r.messages);
    EXPECT_EQ("($" + HexText(Addr(self)) + ", 3)", r.text);
}

// --- arguments as wide as their types ---------------------------------------------------------------

TEST(CheckBounds, ArgumentsWiderThanASlotMoveTheWalkByTheirSize)
{
    CheckDatabase f;
    int32_t fn = f.Function("Scale");
    f.FunctionParam({.Owner = fn, .Pos = 0, .Name = "factor", .Type = tDouble});
    int32_t n = f.FunctionParam({.Owner = fn, .Pos = 1, .Name = "n"});
    f.FunctionValue({.ParamID = n, .Value = 100, .Condition = 2}); // n <= 100
    int32_t point = f.Structure("POINT");
    f.Member({.Owner = point, .Pos = 0, .Name = "x"});
    f.Member({.Owner = point, .Pos = 1, .Name = "y"});
    f.Member({.Owner = point, .Pos = 2, .Name = "flag", .Type = tByte});
    int32_t at = f.Function("MoveTo");
    f.FunctionParam({.Owner = at, .Pos = 0, .Name = "pt", .Type = point, .TypeRef = 2});
    f.FunctionParam({.Owner = at, .Pos = 1, .Name = "n"});

    struct {
        double factor;
        uint32_t n;
    } scale = {1.5, 77};
    Check r = CallEx(f, fn, &scale);
    EXPECT_EQ(S_OK, r.hr);
    EXPECT_EQ("(1.5, 77)", r.text);
    EXPECT_TRUE(r.messages.empty()) << r.messages.front();

    // A structure of 9 bytes passed by value takes three slots.
    uint32_t move[] = {3, 4, 1, 77};
    r = CallEx(f, at, move);
    EXPECT_EQ("($" + HexText(Addr(move)) + ", 77)", r.text);
}

TEST(CheckBounds, ValuesAreReadWhereAndAsWideAsTheirTypesSay)
{
    CheckDatabase f;
    int32_t fn = f.Function("Typed");
    // A union passed through a pointer: its member is read behind the pointer.
    int32_t un = f.Structure("NUMBER_UNION", 4, true);
    int32_t number = f.Member({.Owner = un, .Pos = 0, .Name = "number", .ValueIsNotSet = true});
    f.MemberValue({.ParamID = number, .Value = 5});
    f.FunctionParam({.Owner = fn, .Pos = 0, .Name = "pu", .Type = un, .TypeRef = 4, .ByRef = true});
    // A BOOL is four bytes wide.
    f.FunctionParam(
        {.Owner = fn, .Pos = 1, .Name = "bWait", .Type = tBool, .Checks = int32_t(CheckConditions::NotNil)});
    // A callback is a code pointer, whatever function row it names.
    f.FunctionParam({.Owner = fn,
        .Pos = 2,
        .Name = "lpfnCallback",
        .Type = 99,
        .TypeRef = 1,
        .Checks = int32_t(CheckConditions::CodePointer)});
    f.FunctionParam({.Owner = fn, .Pos = 3, .Name = "last"});
    uint32_t five = 5;
    uint32_t stack[] = {Addr(&five), 0x100, Addr(reinterpret_cast<void*>(&UnreadableAddress)), 9};
    Check r = CallEx(f, fn, stack);
    EXPECT_EQ(S_OK, r.hr);
    EXPECT_TRUE(r.messages.empty()) << r.messages.front();
    EXPECT_EQ("($" + HexText(Addr(&five)) + ", True, " + std::to_string(int32_t(stack[2])) + ", 9)", r.text);
    five = 6;
    EXPECT_EQ(Texts{"E: The pu.number parameter uses an invalid value -  6"}, CallEx(f, fn, stack).messages);
}

// --- ids of the right table -------------------------------------------------------------------------

TEST(CheckBounds, RulesMatchValuesOfTheirOwnTable)
{
    CheckDatabase f;
    int32_t fn = f.Function("Families");
    // A function value and a structure value that share the number 50, and another pair at 60.
    int32_t a = f.FunctionParam({.Owner = fn, .Pos = 0, .Name = "a"});
    f.FunctionValue({.ParamID = a, .Value = 1, .ID = 50});
    f.FunctionValue({.ParamID = a, .Value = 2, .ID = 60});
    int32_t st = f.Structure("DATA");
    int32_t m = f.Member({.Owner = st, .Pos = 0, .Name = "m", .Checks = int32_t(CheckConditions::NotNil)});
    int32_t kind = f.Member({.Owner = st, .Pos = 1, .Name = "kind"});
    f.MemberValue({.ParamID = kind, .Value = 7, .ID = 50});
    // m is exempt while the structure's value 50 (kind = 7) is used.
    f.MemberIgnore(m, 50, false, false);
    f.FunctionParam({.Owner = fn, .Pos = 1, .Name = "s", .Type = st, .TypeRef = 2, .ByRef = true});
    // The union's member is chosen by the structure value 60, which no member has.
    int32_t un = f.Structure("CHOICE", 4, true);
    f.Member(
        {.Owner = un, .Pos = 0, .Name = "number", .Checks = int32_t(CheckConditions::NotNil), .ValueID = 60});
    f.FunctionParam({.Owner = fn, .Pos = 2, .Name = "u", .Type = un, .TypeRef = 4});
    f.BuildCheckIndexes();

    uint32_t data[] = {0, 7};
    uint32_t stack[] = {2, Addr(data), 0};
    EXPECT_EQ(Texts{}, CallEx(f, fn, stack).messages) << "kind = 7 exempts m; a = 2 chooses no member";
    data[1] = 8;
    stack[0] = 1;
    EXPECT_EQ((Texts{"E: The s.m parameter is nil.", "E: The s.kind parameter uses an invalid value -  8"}),
        CallEx(f, fn, stack).messages)
        << "the function's value 50 is not the structure's";
}

TEST(CheckBounds, RuleNamingAValueTheFilterHidesStillHolds)
{
    CheckDatabase f;
    int32_t fn = f.Function("Pairs");
    int32_t a = f.FunctionParam({.Owner = fn, .Pos = 0, .Name = "a"});
    int32_t a1 = f.FunctionValue({.ParamID = a, .Value = 1});
    int32_t b = f.FunctionParam({.Owner = fn, .Pos = 1, .Name = "b"});
    int32_t b2 = f.FunctionValue({.ParamID = b, .Value = 2});
    f.FunctionValue({.ParamID = b, .Value = 3});
    f.FunctionCombination(a1, b2, 1, 1); // a = 1 requires b = 2
    f.BuildCheckIndexes();
    TGVWinAPIParamValuesTable& values = *f.db->FunctionParamValues;
    values.DoAddFilter("ParamValueID", I(a1), uint8_t(FilterOperation::Equal), FilterConnectorAnd);
    values.DoSetFiltered(true);
    uint32_t stack[] = {1, 3};
    Check r = CallEx(f, fn, stack);
    EXPECT_EQ(S_OK, r.hr);
    EXPECT_EQ(Texts{"E: The following values should be used together: \"a =  1\" and \"b = 2\""}, r.messages);
}

TEST(CheckBounds, PointerToAnArrayOfItsOwnStructureIsPointerSized)
{
    CheckDatabase f;
    int32_t fn = f.Function("Outer");
    int32_t node = f.Structure("NODE");
    f.Member({.Owner = node, .Pos = 0, .Name = "v"});
    f.Member({.Owner = node,
        .Pos = 1,
        .Name = "items",
        .Type = node,
        .TypeRef = 2,
        .ArrayRef = 1,
        .ArraySize = 0,
        .ArraySizeKind = 2});
    int32_t outer = f.Structure("OUTER");
    f.Member({.Owner = outer, .Pos = 0, .Name = "inner", .Type = node, .TypeRef = 2});
    f.Member({.Owner = outer, .Pos = 1, .Name = "after", .Checks = int32_t(CheckConditions::NotNil)});
    f.FunctionParam({.Owner = fn, .Pos = 0, .Name = "o", .Type = outer, .TypeRef = 2, .ByRef = true});
    uint32_t data[] = {1, 0, 0};
    uint32_t stack[] = {Addr(data)};
    Check r = CallEx(f, fn, stack);
    EXPECT_EQ(S_OK, r.hr);
    EXPECT_EQ(Texts{"E: The o.after parameter is nil."}, r.messages);
    auto member = f.ParamObject(
        f.Member({.Owner = node, .Pos = 2, .Name = "more", .Type = node, .TypeRef = 2, .ArrayRef = 1}), true);
    EXPECT_EQ(4, member->Size);
}

// --- the database's copies of parameter and value objects -----------------------------------------

TEST(CheckBounds, ChecksSeeEveryEditOfTheTables)
{
    CheckDatabase f;
    int32_t fn = f.Function("Edited");
    int32_t mode = f.FunctionParam({.Owner = fn, .Pos = 0, .Name = "mode"});
    int32_t three = f.FunctionValue({.ParamID = mode, .Value = 3});
    f.BuildCheckIndexes();
    uint32_t stack[] = {4};
    EXPECT_EQ(Texts{"E: The mode parameter uses an invalid value -  4"}, CallEx(f, fn, stack).messages);
    // A new allowed value.
    f.FunctionValue({.ParamID = mode, .Value = 4});
    EXPECT_EQ(Texts{}, CallEx(f, fn, stack).messages);
    // A changed condition of the parameter's row.
    TMemData& params = f.db->FunctionParams->Table();
    ASSERT_TRUE(params.Locate("ParamID", {I(mode)}));
    params.Edit();
    params.FieldByName("CheckConditions").SetValue(I(int32_t(CheckConditions::NotNil)));
    params.Post();
    stack[0] = 0;
    EXPECT_EQ((Texts{"E: The mode parameter is nil.", "E: The mode parameter uses an invalid value -  0"}),
        CallEx(f, fn, stack).messages);
    // A value row that goes.
    TMemData& values = f.db->FunctionParamValues->Table();
    ASSERT_TRUE(values.Locate("ParamValueID", {I(three)}));
    values.Delete();
    stack[0] = 3;
    EXPECT_EQ(Texts{"E: The mode parameter uses an invalid value -  3"}, CallEx(f, fn, stack).messages);
}

// --- checks from several threads ---------------------------------------------------------------------

TEST(CheckBounds, ChecksOnManyThreadsTakeTurns)
{
    // Every parameter has values, so that each check loads value objects for each of them.
    CheckDatabase f;
    int32_t fn = f.Function("Busy");
    for (int pos = 0; pos < 4; ++pos) {
        int32_t p = f.FunctionParam({.Owner = fn, .Pos = pos, .Name = "p" + std::to_string(pos)});
        for (int v = 1; v <= 6; ++v)
            f.FunctionValue({.ParamID = p, .Value = double(v * (pos + 1))});
    }
    f.BuildCheckIndexes();
    std::vector<std::array<uint32_t, 4>> calls;
    for (uint32_t k = 0; k < 12; ++k)
        calls.push_back({k, 2 * (k % 7), 3 * k, 4 * (k % 5)});
    std::vector<Check> expected;
    for (auto& call : calls)
        expected.push_back(CallEx(f, fn, call.data()));
    constexpr int threads = 8, rounds = 300;
    std::vector<int> mismatches(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                const size_t k = size_t(i + t) % calls.size();
                Check r = CallEx(f, fn, calls[k].data());
                if (r.hr != expected[k].hr || r.text != expected[k].text
                    || r.messages != expected[k].messages)
                    ++mismatches[size_t(t)];
            }
        });
    for (auto& w : workers)
        w.join();
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(0, mismatches[size_t(t)]) << "thread " << t;
}

} // namespace
