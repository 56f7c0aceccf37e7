// The parameter values tables: value-pair rules set and read through the values table, what a deleted
// value takes with it, and the rules on a posted value's own columns.
#include "ValueTablesFixture.h"

namespace {

// Joins the list into one text so that order and count are compared in a single expectation; an
// empty list gives "". The cast needs a non-null list that really is a TGVIntegers.
std::string Items(IGVIntegers* list)
{
    std::string out;
    for (int32_t v : static_cast<TGVIntegers*>(list)->List)
        out += (out.empty() ? "" : ",") + std::to_string(v);
    return out;
}

TEST(ParamValues, SetCombinationStoresPairsInOrderAndRemovesByTheStoredKey)
{
    ValueTables fx;
    fx.AddPlatform(3, "Windows NT");
    for (int n = 0; n < 7; ++n)
        fx.AddValue();
    IGVWinAPIParamValues* i = fx.values.obj;
    ASSERT_EQ(i->SetCombination(7, 3, 1, -1, 1), S_OK);
    EXPECT_EQ(StoredRows(*fx.rules.obj), "3,7,1,-1,2");
    for (int32_t platform : {-1, 0, 2}) {
        int32_t rule = 0;
        ASSERT_EQ(CallSlot(i, 96, 7, 3, platform, &rule), S_OK);
        EXPECT_EQ(rule, 1) << platform;
    }
    // A swapped removal keeps its relation, so only the stored key removes the rule.
    ASSERT_EQ(i->SetCombination(7, 3, 0, -1, 1), S_OK);
    EXPECT_EQ(fx.rules.t().StoredCount(), 1);
    ASSERT_EQ(CallSlot(i, 97, 3, 7, 0, -1, BYTE(2)), S_OK);
    EXPECT_EQ(fx.rules.t().StoredCount(), 0);
    EXPECT_TRUE(fx.db.checks);

    // Setting an existing key changes its rule; relation 2 swapped becomes 1, 0 stays 0.
    ASSERT_EQ(i->SetCombination(5, 2, 1, -1, 2), S_OK);
    ASSERT_EQ(i->SetCombination(5, 2, -1, -1, 2), S_OK);
    ASSERT_EQ(i->SetCombination(6, 4, 5, 3, 0), S_OK);
    EXPECT_EQ(StoredRows(*fx.rules.obj), "2,5,-1,-1,1 4,6,-1,3,0");

    // A removal gives the caller its reference checks back as they were, off here.
    fx.db.checks = false;
    ASSERT_EQ(i->SetCombination(2, 5, 0, -1, 1), S_OK);
    EXPECT_FALSE(fx.db.checks);
    EXPECT_EQ(StoredRows(*fx.rules.obj), "4,6,-1,3,0");

    // A rule the combination table refuses fails the call.
    fx.db.checks = true;
    EXPECT_EQ(FailureText(i->SetCombination(1, 40, 1, -1, 0)), "Invalid param value id.");
}

TEST(ParamValues, ARuleForAllPlatformsWinsOverOneForThePlatform)
{
    ValueTables fx;
    // With the checks off, rules can be stored for ids and platforms that have no rows.
    fx.db.checks = false;
    fx.Rule(1, 2, -1, -1);
    fx.Rule(1, 2, 1, 4);
    fx.Rule(3, 5, 1, 4);
    // Pair 1,2 has -1 for all platforms and 1 for platform 4, and platform 4 still gets -1. Pair
    // 3,5 has a rule for platform 4 alone, so platform 2 gets 0, and so does -1, which asks for a
    // general rule. A pair without a rule gives 0.
    struct Case {
        int32_t first, second, platform, rule;
    } cases[] = {{2, 1, 4, -1}, {1, 2, 9, -1}, {5, 3, 4, 1}, {3, 5, 2, 0}, {3, 5, -1, 0}, {1, 3, 4, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(fx.values->GetCombination(c.first, c.second, c.platform), c.rule)
            << c.first << "," << c.second << " on " << c.platform;
}

TEST(ParamValues, CombinationListsFollowTheRulesDirection)
{
    ValueTables fx;
    fx.db.checks = false;
    fx.Rule(5, 8, 1, -1, 0); // both ways
    fx.Rule(5, 9, 1, 2, 1); // 5 requires 9
    fx.Rule(3, 5, 1, -1, 1); // 3 requires 5: passed over for 5
    fx.Rule(4, 5, 1, 3, 2); // 5 requires 4
    fx.Rule(5, 6, -1, 300, 1); // incompatible, whatever the relation; the platform ID whole
    fx.Rule(1, 5, -1, -1, 2);
    fx.Rule(1, 2, 1, -1, 0);
    struct Case {
        int32_t value;
        const char *together, *togetherPlatforms, *incompatible, *incompatiblePlatforms;
    } cases[] = {
        {5, "8,9,4", "-1,2,3", "6,1", "300,-1"},
        {9, "", "", "", ""},
        {3, "5", "-1", "", ""},
        {1, "2", "-1", "5", "-1"},
        {77, "", "", "", ""},
    };
    for (const Case& c : cases) {
        ComRef<IGVIntegers> t, in, tp, ip;
        ASSERT_EQ(CallSlot(static_cast<IGVWinAPIParamValues*>(fx.values.obj), 98, c.value, t.put(), in.put(),
                      tp.put(), ip.put()),
            S_OK);
        EXPECT_EQ(Items(t.get()), c.together) << c.value;
        EXPECT_EQ(Items(tp.get()), c.togetherPlatforms) << c.value;
        EXPECT_EQ(Items(in.get()), c.incompatible) << c.value;
        EXPECT_EQ(Items(ip.get()), c.incompatiblePlatforms) << c.value;
    }
}

TEST(ParamValues, ADeletedValueTakesItsRulesButNotItsLinks)
{
    ValueTables fx;
    const int32_t a = fx.AddValue(), b = fx.AddValue(), c = fx.AddValue();
    // The link to platform 3 is stored without a platform row, which needs the checks off.
    fx.db.checks = false;
    fx.Rule(a, b, 1, -1);
    fx.Rule(b, c, -1, -1);
    fx.Rule(a, c, 1, -1);
    fx.Link(b, 3);
    // A filter on the rules that shows none of them, and one more view of the table's state.
    fx.rules->DoAddFilter("FirstID", TValue::OfInt(a), uint8_t(FilterOperation::Equal), 0);
    fx.rules->DoSetFiltered(true);

    // Delete works on the current row, so the cursor must stand on b first. Of the three rules,
    // 1,2 and 2,3 name b and go, while 1,3 stays.
    ASSERT_TRUE(fx.values->DoLocateRecord("ParamValueID", {TValue::OfInt(b)}, false));
    ASSERT_EQ(fx.values.I()->Delete(), S_OK);
    EXPECT_EQ(StoredRows(*fx.rules.obj), "1,3,1,-1,0");
    EXPECT_EQ(StoredRows(*fx.links.obj), "2,3");
    EXPECT_TRUE(fx.rules.t().Filtered());
}

TEST(ParamValues, AValueIdHeldByAnotherRowIsRefused)
{
    ValueTables fx;
    const int32_t a = fx.AddValue(), b = fx.AddValue();
    // The id must be unique even with the reference checks off.
    fx.db.checks = false;
    IGVWinAPIParamValues* i = fx.values.obj;
    ASSERT_TRUE(fx.values->DoLocateRecord("ParamValueID", {TValue::OfInt(b)}, false));
    EXPECT_EQ(FailureText(CallSlot(i, 75, a)), "Invalid param value id.");
    // Drops the edit begun by the refused call, so the next setter starts from the stored row.
    fx.values.t().Cancel();
    ASSERT_EQ(i->Set_ParamValueID(b), S_OK); // its own id
    ASSERT_EQ(i->Set_ParamValueID(9), S_OK);
    EXPECT_EQ(StoredRows(*fx.values.obj), "1,1,0,1,0,0,0,0,0 9,1,0,1,0,0,0,0,0");
}

TEST(ParamValues, FlagsAndColumnsThroughTheInterface)
{
    ValueTables fx;
    // The blanks around the name are deliberate: the name read back further down comes without
    // them.
    fx.AddPlatform(3, " Windows NT ");
    fx.AddValue();
    fx.db.checks = false;
    IGVWinAPIParamValues* i = fx.values.obj;
    ASSERT_EQ(CallSlot(i, 86, VARIANT_BOOL(5)), S_OK); // any non-zero is True
    ASSERT_EQ(CallSlot(i, 88, VARIANT_TRUE), S_OK);
    ASSERT_EQ(CallSlot(i, 90, VARIANT_TRUE), S_OK);
    ASSERT_EQ(CallSlot(i, 92, 3), S_OK);
    // A value above 0x7F shows that the byte comes back without being changed by a sign.
    ASSERT_EQ(CallSlot(i, 95, BYTE(0x83)), S_OK);
    ASSERT_EQ(CallSlot(i, 77, 12), S_OK);
    VARIANT_BOOL active = 0, hex = 0, notify = 0;
    ASSERT_EQ(CallSlot(i, 85, &active), S_OK);
    ASSERT_EQ(CallSlot(i, 87, &hex), S_OK);
    ASSERT_EQ(CallSlot(i, 89, &notify), S_OK);
    EXPECT_EQ(active, VARIANT_TRUE);
    EXPECT_EQ(hex, VARIANT_TRUE);
    EXPECT_EQ(notify, VARIANT_TRUE);
    BYTE condition = 0, type = 0;
    ASSERT_EQ(CallSlot(i, 94, &condition), S_OK);
    ASSERT_EQ(CallSlot(i, 82, &type), S_OK);
    EXPECT_EQ(condition, 0x83);
    EXPECT_EQ(type, 1);
    int32_t id = 0, param = 0, platform = 0;
    ASSERT_EQ(CallSlot(i, 74, &id), S_OK);
    ASSERT_EQ(CallSlot(i, 76, &param), S_OK);
    ASSERT_EQ(CallSlot(i, 91, &platform), S_OK);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(param, 12);
    EXPECT_EQ(platform, 3);
    Bstr name;
    ASSERT_EQ(CallSlot(i, 93, name.out()), S_OK);
    EXPECT_EQ(name.str(), "Windows NT");
    // Platform -1 stands for no single platform, so its name is empty; the call must replace the
    // name read before.
    ASSERT_EQ(i->Set_PlatformID(-1), S_OK);
    ASSERT_EQ(i->Get_PlatformName(name.out()), S_OK);
    EXPECT_EQ(name.str(), "");

    IGVWinAPIParamValuesCombination* rules = nullptr;
    IGVWinAPIParamValuePlatformLinks* links = nullptr;
    // A non-null start value that is not dereferenced: finding null afterwards proves that the
    // call wrote its result.
    IGVWinAPIParametersTable* params = reinterpret_cast<IGVWinAPIParametersTable*>(1);
    ASSERT_EQ(CallSlot(i, 80, &rules), S_OK);
    ASSERT_EQ(CallSlot(i, 79, &links), S_OK);
    ASSERT_EQ(CallSlot(i, 78, &params), S_OK);
    EXPECT_EQ(rules, static_cast<IGVWinAPIParamValuesCombination*>(fx.rules.obj));
    EXPECT_EQ(links, static_cast<IGVWinAPIParamValuePlatformLinks*>(fx.links.obj));
    EXPECT_EQ(params, nullptr);
    // The getters hand out a counted reference, which the caller has to release.
    rules->Release();
    links->Release();
}

} // namespace
