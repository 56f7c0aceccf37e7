// The parameter ignore lists: their columns, the parameter reference, the lookups by name, the value
// text, and the upkeep of the parameters' "HasIgnoreConditions".
#include "ParamTablesFixture.h"
#include "ValueTablesFixture.h"

#include <gtest/gtest.h>

namespace {

TEST(IgnoreLists, Columns)
{
    ParamsDb d;
    const char* names[] = {"ParamID", "ParamValueID", "PlatformID", "Ignore", "Notify", "FunctionID"};
    const TFieldType types[] = {ftInteger, ftInteger, ftInteger, ftBoolean, ftBoolean, ftInteger};
    TGVCustomWinAPITable* lists[] = {d.db->FunctionParamsIgnoreList, d.db->StructureParamsIgnoreList};
    for (int l = 0; l < 2; ++l) {
        TMemData& t = lists[l]->Table();
        // Both lists share the record ID and five columns; the structure list adds FunctionID, so
        // the counts are 6 and 7. The loop skips field 0, hence the i - 1 into the names and
        // types.
        ASSERT_EQ(t.FieldCount(), 6 + l);
        for (int i = 1; i < t.FieldCount(); ++i) {
            EXPECT_EQ(t.Fields(i).FieldName(), names[i - 1]);
            EXPECT_EQ(t.Fields(i).DataType(), types[i - 1]) << names[i - 1];
        }
    }
    EXPECT_EQ(d.db->FunctionParamsIgnoreList->TableName, "FunctionParamsIgnoreList");
    EXPECT_EQ(d.db->FunctionParamsIgnoreList->FileName, "FunctionParamsIgnoreList.dat");
    EXPECT_EQ(d.db->StructureParamsIgnoreList->TableName, "StructureParamsIgnoreList");
    EXPECT_EQ(d.db->StructureParamsIgnoreList->FileName, "StructureParamsIgnoreList.dat");

    ComRef<IGVWinAPIStructureParamsIgnoreList> list;
    ASSERT_EQ(d.db->Get_StructureParamsIgnoreList(list.put()), S_OK);
    ComRef<IGVWinAPIParametersTable> params;
    // Calls the method by its position in the interface, so adding or moving a method ahead of it
    // would break this call even though everything still compiles.
    ASSERT_EQ(CallSlot(list.get(), 89, params.put()), S_OK); // Get_ParamsTable
    // The casts pick the parameters interface within the object. Its address can differ from that
    // of the object itself, so comparing without them could fail for the right table.
    EXPECT_EQ(params.get(),
        static_cast<IGVWinAPIParametersTable*>(static_cast<TGVWinAPICustomParamsTable*>(&d.sp)));
    int32_t f = d.Function("CreateWindowExA");
    d.Add(*d.db->StructureParamsIgnoreList, {{"ParamID", I(0)}, {"FunctionID", I(f)}});
    int32_t id = 0;
    ASSERT_EQ(CallSlot(list.get(), 91, &id), S_OK); // Get_FunctionID
    EXPECT_EQ(id, f);
}

// The members are initialized in the order they are declared, so the functions exist before the
// parameters that refer to them. Parameters a and c share a name but belong to different
// functions, which shows which one a lookup by name takes.
struct IgnoreFixture : ParamsDb {
    TGVWinAPIFunctionParamsIgnoreList& rules = *db->FunctionParamsIgnoreList;
    int32_t f = Function("CreateFileA");
    int32_t g = Function("OpenFile");
    int32_t a = Param(fp, f, 0, "lpFileName");
    int32_t b = Param(fp, f, 1, "dwDesiredAccess");
    int32_t c = Param(fp, g, 0, "lpFileName");
    int32_t Rule(int32_t paramID)
    {
        Add(rules, {{"ParamID", I(paramID)}});
        return Pos(rules);
    }
    // "HasIgnoreConditions" of the parameters a, b and c as stored.
    std::vector<int32_t> Marks()
    {
        std::vector<int32_t> out;
        for (int p = 0; p < 3; ++p)
            out.push_back(fp.Table().StoredValue(p, fp.HasIgnoreConditionsField()).i);
        return out;
    }
};

// With checks on, a rule needs an existing parameter. A lookup by an unknown name puts -1 into the
// field and leaves it to the post to refuse it.
TEST(IgnoreLists, TheParameterMustExist)
{
    IgnoreFixture d;
    d.Rule(d.a);
    EXPECT_EQ(Failure(d.rules.Set_ParamID(99)), "Invalid param id.");
    EXPECT_EQ(d.rules.Table().State(), TDataSetState::Edit);
    d.rules.Table().Cancel();
    EXPECT_EQ(d.Marks(), (std::vector<int32_t>{1, 0, 0})); // the refused post marked nothing

    // By name: the first parameter of that name, whatever its function; an unknown name gives -1.
    EXPECT_EQ(Failure(d.rules.Set_ParamName(Bstr("lpFileName"))), "");
    EXPECT_EQ(d.Int(d.rules, "ParamID"), d.a);
    EXPECT_EQ(Failure(d.rules.Set_ParamName(Bstr("nope"))), "Invalid param id.");
    EXPECT_EQ(d.Int(d.rules, "ParamID"), -1);
    d.rules.Table().Cancel();
    // With checks off the -1 is stored, and reading the name back gives an empty text instead of
    // an error.
    d.db->CheckReferences = false;
    EXPECT_EQ(Failure(d.rules.Set_ParamName(Bstr("nope"))), "");
    Bstr name;
    ASSERT_EQ(d.rules.Get_ParamName(name.out()), S_OK);
    EXPECT_EQ(name.str(), "");
    d.rules.Set_ParamID(d.b);
    ASSERT_EQ(d.rules.Get_ParamName(name.out()), S_OK);
    EXPECT_EQ(name.str(), "dwDesiredAccess");
}

// A parameter is 0 until it gets its first rule, 1 while at least one rule refers to it, and -1
// once the last one has moved away or been deleted. Moving a rule therefore updates two
// parameters, the old and the new.
TEST(IgnoreLists, PostsAndDeletesKeepTheParametersMarked)
{
    struct Step {
        const char* what;
        std::function<void(IgnoreFixture&)> act;
        std::vector<int32_t> marks;
    };
    const std::vector<Step> steps = {
        {"a rule marks its parameter", [](IgnoreFixture& d) { d.Rule(d.a); }, {1, 0, 0}},
        {"moving the only rule", [](IgnoreFixture& d) { d.rules.Set_ParamID(d.b); }, {-1, 1, 0}},
        {"a second rule", [](IgnoreFixture& d) { d.Rule(d.b); }, {-1, 1, 0}},
        {"moving one of two rules", [](IgnoreFixture& d) { d.rules.Set_ParamID(d.c); }, {-1, 1, 1}},
        {"a third rule", [](IgnoreFixture& d) { d.Rule(d.b); }, {-1, 1, 1}},
        {"deleting one of two",
            [](IgnoreFixture& d) {
                // The rules now belong to b, c and b in that order. Removing the first leaves one
                // for b, so b stays at 1.
                d.Go(d.rules, 0); // b's first rule
                d.rules.Intf()->Delete();
            },
            {-1, 1, 1}},
        {"deleting the last",
            [](IgnoreFixture& d) {
                // What remains is c at position 0 and b at position 1. Deleting this one takes the
                // last rule from b, which turns to -1, while c keeps its 1.
                d.Go(d.rules, 1); // b's other rule
                d.rules.Intf()->Delete();
            },
            {-1, -1, 1}},
    };
    IgnoreFixture d;
    // The steps build on each other in one fixture, so they cannot be reordered or run alone.
    for (auto& s : steps) {
        s.act(d);
        EXPECT_EQ(d.Marks(), s.marks) << s.what;
    }

    // With reference checks off, and a post that changes nothing, the parameter is still marked.
    IgnoreFixture e;
    e.db->CheckReferences = false;
    e.Rule(e.a);
    e.fp.Table().First();
    e.fp.Table().Edit();
    // Spoils the mark by hand. The post of Ignore below does not touch ParamID, so a return to 1
    // shows that every such post marks the parameter anew.
    e.fp.HasIgnoreConditionsField().SetValue(I(-1));
    e.fp.Table().Post();
    e.Go(e.rules, 0);
    EXPECT_EQ(Failure(e.rules.Set_Ignore(VARIANT_TRUE)), "");
    EXPECT_EQ(e.Marks(), (std::vector<int32_t>{1, 0, 0}));
}

// Marking a parameter means moving about in the parameters table and editing it, so the cursor,
// the filter and the browse state must be the same afterwards, even when the post fails.
TEST(IgnoreLists, TheUpkeepLeavesTheParametersTableAsItWas)
{
    IgnoreFixture d;
    d.fp.DoAddFilter("ParamName", S("lpFileName"), uint8_t(FilterOperation::Equal), FilterConnectorAnd);
    d.fp.DoSetFiltered(true);
    d.fp.Table().Last(); // c
    d.Rule(d.b); // hidden by the filter
    EXPECT_EQ(d.Marks(), (std::vector<int32_t>{0, 1, 0}));
    // The cursor is back on c, at stored position 2, although b at position 1 was the row marked.
    EXPECT_EQ(d.Pos(d.fp), 2);
    EXPECT_TRUE(d.fp.Table().Filtered());
    EXPECT_EQ(d.fp.Table().RecordCount(), 2);

    // A parameter row refused by its own rules fails the rule's post, and the parameters table is not
    // left in edit mode.
    d.fp.Table().First();
    d.fp.Table().Edit();
    // This row breaks the parameters' own rule and is stored with checks off. With checks on
    // again, marking it for the new rule posts it once more, and that post is refused.
    d.fp.ArraySizeKindField().SetValue(I(2)); // a fixed size of 0
    d.db->CheckReferences = false;
    d.fp.Table().Post();
    d.db->CheckReferences = true;
    d.rules.Table().Append();
    d.rules.ParamIDField().SetValue(I(d.a));
    EXPECT_EQ(Failure(d.rules.Intf()->Post()), "Invalid array size.");
    // The half-done edit of the parameter is dropped, while the rule itself stays in insert state,
    // so the caller can correct or cancel it.
    EXPECT_EQ(d.fp.Table().State(), TDataSetState::Browse);
    EXPECT_EQ(d.rules.Table().State(), TDataSetState::Insert);
    EXPECT_EQ(d.Pos(d.fp), 0);
}

TEST(IgnoreLists, PlatformsByName)
{
    // A database double with a plain Platforms table.
    TestDatabase db;
    Held<PlainTable> platforms{PlainTable::New(&db, {{"PlatformID", ftInteger}, {"PlatformName", ftString}})};
    db.platforms = platforms.obj;
    for (auto [id, name] : {std::pair{1, "Windows 95"}, std::pair{3, "Windows NT"}}) {
        platforms.t().Append();
        platforms.t().FieldByName("PlatformID").SetValue(I(id));
        platforms.t().FieldByName("PlatformName").SetValue(S(name));
        platforms.t().Post();
    }
    db.checks = false; // there is no parameters table here
    Held<TGVWinAPIFunctionParamsIgnoreList> rules{
        TCustomHLBAutoIntfObject::Create<TGVWinAPIFunctionParamsIgnoreList>(&db)};
    rules.t().Open();
    // Stores a blank rule, because the setters below need a current row to edit.
    rules.t().Append();
    rules.t().Post();
    struct Case {
        const char* name;
        int32_t id;
    } cases[] = {{"Windows NT", 3}, {"Windows 3.1", -1}, {"Windows 95", 1}};
    // All cases write to the same row, with the miss between two hits. An unknown platform
    // overwrites the 3 with -1, and -1 reads back as an empty name.
    for (auto& c : cases) {
        EXPECT_EQ(Failure(rules->Set_PlatformName(Bstr(c.name))), "");
        EXPECT_EQ(rules->PlatformIDField().AsInteger(), c.id) << c.name;
        Bstr name;
        rules->Get_PlatformName(name.out());
        EXPECT_EQ(name.str(), c.id == -1 ? "" : c.name);
    }
    ComRef<IGVWinAPIParamValues> values;
    // This database supplies no table of parameter values; the call still succeeds and hands out a
    // null pointer.
    ASSERT_EQ(rules->Get_ParamValuesTable(values.put()), S_OK);
    EXPECT_FALSE(values);
}

TEST(IgnoreLists, TextOfTheValue)
{
    IgnoreFixture d;
    TGVWinAPIParamValuesTable& values = *d.db->FunctionParamValues;
    d.Value(values, d.a, 7);
    int32_t hex = d.Value(values, d.a, 255);
    // Selects the second value, 255, and flags it as hexadecimal, which is why its text is "$FF"
    // and not "255".
    d.Go(values, 1);
    d.db->CheckReferences = false;
    PostValue(values.Table(), values.ValueHexadecimalField(), B(true));
    values.DoAddFilter("ParamValueID", I(hex), uint8_t(FilterOperation::NotEqual), FilterConnectorAnd);
    values.DoSetFiltered(true);
    values.Table().First();
    d.Add(d.rules, {{"ParamID", I(d.a)}, {"ParamValueID", I(hex)}});
    Bstr text;
    ASSERT_EQ(d.rules.Get_ParamValueText(text.out()), S_OK);
    EXPECT_EQ(text.str(), "$FF"); // found although the filter hides it
    // Finding the text must not move the values table: its cursor stays on the first row, the
    // value 7.
    EXPECT_EQ(d.Pos(values), 0);
    EXPECT_TRUE(values.Table().Filtered());
    // An ID with no value row gives an empty text, not an error.
    d.rules.Set_ParamValueID(99);
    ASSERT_EQ(d.rules.Get_ParamValueText(text.out()), S_OK);
    EXPECT_EQ(text.str(), "");
}

// The function name is only a view of FunctionID. Reading trims the stored name, and an ID without
// a function reads as empty, as -1 does.
TEST(IgnoreLists, FunctionOfAStructureRule)
{
    ParamsDb d;
    TGVWinAPIStructureParamsIgnoreList& rules = *d.db->StructureParamsIgnoreList;
    d.Function("  CreateWindowExA ");
    int32_t g = d.Function("GetMessageA");
    d.Add(rules, {{"ParamID", I(0)}, {"FunctionID", I(-1)}});
    EXPECT_EQ(rules.GetFunctionName(), ""); // any function
    // The search ignores case and the blanks around the stored name, so this finds "
    // CreateWindowExA ".
    rules.SetFunctionName("createwindowexa");
    EXPECT_EQ(rules.GetFunctionName(), "CreateWindowExA");
    // The leading blank makes the search fail, and a failed search leaves FunctionID as it was,
    // unlike the setters for parameter and platform names, which store -1.
    rules.SetFunctionName(" getmessagea"); // the argument keeps its blanks
    EXPECT_EQ(rules.GetFunctionName(), "CreateWindowExA");
    rules.SetFunctionName("GETMESSAGEA");
    EXPECT_EQ(d.Int(rules, "FunctionID"), g);
    rules.Set_FunctionID(99);
    EXPECT_EQ(rules.GetFunctionName(), "");
}

} // namespace
