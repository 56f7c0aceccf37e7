// The value platform links tables: which platforms a value applies on, adding and removing links, and
// the reference rules of a posted link.
#include "ValueTablesFixture.h"

namespace {

TEST(ValuePlatformLinks, AValueAppliesWhereItIsLinkedOrEverywhere)
{
    ValueTables fx;
    const int32_t free = fx.AddValue(), some = fx.AddValue(), all = fx.AddValue(), mixed = fx.AddValue();
    fx.db.checks = false;
    fx.Link(some, 2);
    fx.Link(some, 3);
    fx.Link(all, -1);
    fx.Link(mixed, 3);
    fx.Link(mixed, -1);
    struct Case {
        int32_t value, platform;
        bool applies;
    } cases[] = {
        {free, 1, true},
        {free, -1, true},
        {some, 2, true},
        {some, 3, true},
        {some, 1, false},
        {some, -1, false},
        {all, 1, true},
        {all, 7, true},
        {mixed, 1, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fx.links->IsValueOnPlatform(c.value, c.platform), c.applies)
            << c.value << " on " << c.platform;

    // Filters and the cursor do not hide links.
    fx.links->DoAddFilter("ParamValueID", TValue::OfInt(all), uint8_t(FilterOperation::Equal), 0);
    fx.links->DoSetFiltered(true);
    VARIANT_BOOL on = VARIANT_TRUE;
    ASSERT_EQ(CallSlot(static_cast<IGVWinAPIParamValuePlatformLinks*>(fx.links.obj), 79, some, 1, &on), S_OK);
    EXPECT_EQ(on, VARIANT_FALSE);
}

TEST(ValuePlatformLinks, SetLinkAddsOneRowRemovesItAndRestoresTheTable)
{
    ValueTables fx;
    fx.AddPlatform(2, "Windows 95");
    fx.AddPlatform(3, "Windows NT");
    const int32_t v = fx.AddValue(), w = fx.AddValue();
    fx.Link(w, 3);
    fx.Link(v, 3);
    IGVWinAPIParamValuePlatformLinks* i = fx.links.obj;
    // The cursor on the first row, a filter that shows only value w.
    fx.links->DoAddFilter("ParamValueID", TValue::OfInt(w), uint8_t(FilterOperation::Equal), 0);
    fx.links->DoSetFiltered(true);
    fx.links.t().First();

    ASSERT_EQ(CallSlot(i, 80, v, 2, VARIANT_TRUE), S_OK);
    ASSERT_EQ(i->SetLink(v, 2, VARIANT_TRUE), S_OK);
    EXPECT_EQ(StoredRows(*fx.links.obj), "2,3 1,3 1,2");
    ASSERT_EQ(i->SetLink(v, 7, VARIANT_FALSE), S_OK); // no such link: nothing changes
    EXPECT_EQ(StoredRows(*fx.links.obj), "2,3 1,3 1,2");
    ASSERT_EQ(i->SetLink(v, 3, VARIANT_FALSE), S_OK);
    EXPECT_EQ(StoredRows(*fx.links.obj), "2,3 1,2");

    EXPECT_TRUE(fx.links.t().Filtered());
    EXPECT_EQ(fx.links.t().RecordCount(), 1);
    EXPECT_EQ(fx.links->ParamValueIDField().AsInteger(), w);
}

TEST(ValuePlatformLinks, PostedLinksNameKnownValuesAndPlatforms)
{
    Messages shown;
    ValueTables fx;
    fx.AddPlatform(2, "Windows 95");
    const int32_t v = fx.AddValue();
    IGVWinAPIParamValuePlatformLinks* i = fx.links.obj;

    EXPECT_THROW(
        {
            try {
                fx.Link(v + 10, 2);
            } catch (const std::exception& e) {
                EXPECT_STREQ(e.what(), "Invalid ParamValueID.");
                throw;
            }
        },
        EDatabaseError);
    EXPECT_EQ(fx.links.t().State(), TDataSetState::Insert);
    fx.links.t().Cancel();

    // A new row is compared with the values left by the last post: 0 is not looked up.
    fx.Link(0, 2);
    fx.Link(v, 2);
    EXPECT_EQ(i->SetLink(v, 5, VARIANT_TRUE), E_UNEXPECTED);
    EXPECT_EQ(LastErrorText(), "Invalid PlatformID.");
    fx.links.t().Cancel();

    // An edited row: all platforms needs no Platforms row, an unknown platform is refused.
    ASSERT_EQ(i->Set_PlatformID(-1), S_OK);
    HRESULT hr = i->Set_PlatformID(9);
    EXPECT_EQ(FailureText(hr), "Invalid PlatformID.");
    EXPECT_EQ(fx.links.t().State(), TDataSetState::Edit);
    fx.links.t().Cancel();
    int32_t platform = 0;
    ASSERT_EQ(CallSlot(i, 76, &platform), S_OK);
    EXPECT_EQ(platform, -1);

    // An unchanged id is not looked up again, and nothing is with the checks off.
    fx.values.t().First();
    fx.values.t().Delete();
    ASSERT_EQ(i->Set_PlatformID(2), S_OK);
    fx.db.checks = false;
    ASSERT_EQ(i->Set_ParamValueID(99), S_OK);
    ASSERT_EQ(CallSlot(i, 77, 42), S_OK);
    int32_t value = 0;
    ASSERT_EQ(CallSlot(i, 74, &value), S_OK);
    EXPECT_EQ(value, 99);
    EXPECT_TRUE(shown.shown.empty());

    IGVWinAPIParamValues* owner = nullptr;
    ASSERT_EQ(CallSlot(i, 78, &owner), S_OK);
    EXPECT_EQ(owner, static_cast<IGVWinAPIParamValues*>(fx.values.obj));
    owner->Release();
}

} // namespace
