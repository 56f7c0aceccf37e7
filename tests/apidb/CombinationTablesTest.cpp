// The value combination tables: the rules a posted rule must pass and the columns as the interface
// shows them.
#include "ValueTablesFixture.h"

namespace {

// Tries to store a rule with combination 1 and turns the outcome into text, "stored" or the
// message of the exception, so that a table of cases can compare both kinds of result in one way.
std::string PostRule(ValueTables& fx, int32_t first, int32_t second, int32_t platform)
{
    try {
        fx.Rule(first, second, 1, platform);
        return "stored";
    } catch (const std::exception& e) {
        // A refused row stays pending in the table; without the cancel it would still be there
        // when the next case starts.
        fx.rules.t().Cancel();
        return e.what();
    }
}

TEST(CombinationTable, ARuleOfAValueWithItselfIsDroppedSilently)
{
    Messages shown;
    ValueTables fx;
    // The refusal does not depend on the reference checks. It raises an exception but shows no
    // message, which is why the captured messages must stay empty.
    for (bool checks : {true, false}) {
        fx.db.checks = checks;
        EXPECT_THROW(fx.Rule(4, 4, 1, -1), Exception);
        EXPECT_EQ(fx.rules.t().State(), TDataSetState::Insert);
        fx.rules.t().Cancel();
    }
    EXPECT_EQ(fx.rules.t().StoredCount(), 0);
    EXPECT_TRUE(shown.shown.empty());
}

TEST(CombinationTable, PostedRulesNameKnownValuesThatApplyOnTheirPlatform)
{
    ValueTables fx;
    fx.AddPlatform(2, "Windows 95");
    fx.AddPlatform(3, "Windows NT");
    const int32_t a = fx.AddValue(), b = fx.AddValue(), onNT = fx.AddValue();
    fx.db.checks = false;
    // This link ties onNT to platform 3. The values a and b have no links and so apply on both
    // platforms.
    fx.Link(onNT, 3);
    const std::string unsupported = "Parameter value (ID = " + std::to_string(onNT)
        + ") is not supported on the specified platform (2).";
    // IDs 50 and 51 were never added as values, nor 9 as a platform. Platform -1 names none and
    // passes even with checks on. Refused cases therefore differ from stored ones in a single ID
    // or in the checks flag.
    struct Case {
        bool checks;
        int32_t first, second, platform;
        std::string result;
    } cases[] = {
        {true, a, 50, -1, "Invalid param value id."}, {true, 50, a, -1, "Invalid param value id."},
        {true, a, b, 9, "Invalid platform id."}, {true, onNT, b, 2, unsupported},
        {true, b, onNT, 2, unsupported}, {true, onNT, b, 3, "stored"}, {true, a, b, -1, "stored"},
        {false, 50, 51, -1, "stored"}, {false, 50, 51, 2, "stored"}, // values without links apply everywhere
        {false, onNT, b, 2, unsupported}, // the platform test runs whatever the checks say
    };
    for (const Case& c : cases) {
        fx.db.checks = c.checks;
        EXPECT_EQ(PostRule(fx, c.first, c.second, c.platform), c.result)
            << c.first << "," << c.second << " on " << c.platform << " checks " << c.checks;
    }
}

TEST(CombinationTable, ColumnsThroughTheInterface)
{
    ValueTables fx;
    fx.AddPlatform(2, "  Windows 95 ");
    fx.db.checks = false;
    // The relation is stored as 0x102 (258), wider than the BYTE the getter returns, so reading it
    // gives 0x02.
    fx.Rule(1, 2, 0, -1, 0x102);
    IGVWinAPIParamValuesCombination* i = fx.rules.obj;
    VARIANT_BOOL together = VARIANT_TRUE;
    ASSERT_EQ(i->Get_Combination(&together), S_OK);
    EXPECT_EQ(together, VARIANT_FALSE); // 0 is no together rule
    BYTE relation = 0;
    ASSERT_EQ(i->Get_ValuesRelation(&relation), S_OK);
    EXPECT_EQ(relation, 2); // the low byte
    Bstr name;
    ASSERT_EQ(CallSlot(i, 84, name.out()), S_OK);
    EXPECT_EQ(name.str(), "");

    // False is written as -1, not as the 0 the row started with, although 0 also reads as false.
    ASSERT_EQ(CallSlot(i, 79, VARIANT_FALSE), S_OK);
    EXPECT_EQ(fx.rules->CombinationField().AsInteger(), -1);
    ASSERT_EQ(CallSlot(i, 79, VARIANT_TRUE), S_OK);
    EXPECT_EQ(fx.rules->CombinationField().AsInteger(), 1);
    // Platform 2 was added with blanks around its name; the getter returns it trimmed.
    ASSERT_EQ(CallSlot(i, 83, 2), S_OK);
    ASSERT_EQ(i->Get_PlatformName(name.out()), S_OK);
    EXPECT_EQ(name.str(), "Windows 95");
    ASSERT_EQ(CallSlot(i, 75, 5), S_OK);
    ASSERT_EQ(CallSlot(i, 77, 6), S_OK);
    ASSERT_EQ(CallSlot(i, 81, BYTE(1)), S_OK);
    int32_t first = 0, second = 0;
    ASSERT_EQ(CallSlot(i, 74, &first), S_OK);
    ASSERT_EQ(CallSlot(i, 76, &second), S_OK);
    EXPECT_EQ(first, 5);
    EXPECT_EQ(second, 6);
    // The columns are first value, second value, combination, platform and relation. The last is 1
    // and not 0x101, so the setter replaces the whole stored relation and not just its low byte.
    EXPECT_EQ(StoredRows(*fx.rules.obj), "5,6,1,2,1");

    // A setter whose post is refused reports the rule's text and leaves the row in edit mode.
    HRESULT hr = i->Set_FirstID(6);
    // The second value is already 6, so this would pair 6 with itself, which the post refuses.
    EXPECT_NE(hr, S_OK);
    EXPECT_EQ(fx.rules.t().State(), TDataSetState::Edit);
    fx.rules.t().Cancel();
}

} // namespace
