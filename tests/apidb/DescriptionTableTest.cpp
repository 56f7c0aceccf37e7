// The Descriptions table: a row may name only a function that exists, and only while reference checks
// are on and the row changes hands.
#include "OpenDatabaseFixture.h"

#include "apidb/WAPIDescriptionTable.h"
#include "apidb/WAPIFunctionsTable.h"

namespace {

const char kInvalid[] = "Invalid function id.";

struct DescriptionFixture : OpenDatabase {
    TGVWinAPIDescriptionTable& t = *db->Descriptions;
    IGVWinAPIDescriptionTable& i = *db->Descriptions;
    DescriptionFixture()
    {
        Unchecked([&] {
            for (const char* name : {"CreateFileA", "CloseHandle"}) {
                db->Functions->Table().Append();
                db->Functions->NameField().SetValue(TValue::OfStr(name));
                db->Functions->Table().Post();
            }
        });
    }
    // A new row for the function through the interface; the error text of its post.
    std::string Add(int32_t functionID)
    {
        EXPECT_EQ(S_OK, i.Add());
        return ErrorTextOf(i.Set_IdentifireID(functionID));
    }
};

} // namespace

TEST(Descriptions, ColumnsInOrder)
{
    DescriptionFixture fx;
    TMemData& t = fx.t.Table();
    ASSERT_EQ(t.FieldCount(), 4);
    const std::pair<const char*, int> columns[]
        = {{"IdentifireID", 0}, {"Description", 512}, {"IdentifireURL", 128}};
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(t.Fields(c + 1).FieldName(), columns[c].first);
        EXPECT_EQ(t.Fields(c + 1).Size(), columns[c].second);
    }
    EXPECT_EQ(t.Fields(1).DataType(), ftInteger);
}

TEST(Descriptions, ANewRowMustNameAFunctionWhileChecksAreOn)
{
    DescriptionFixture fx;
    EXPECT_EQ(fx.Add(2), "");
    EXPECT_EQ(fx.Add(7), kInvalid);
    EXPECT_EQ(fx.t.Table().State(), TDataSetState::Insert);
    EXPECT_EQ(S_OK, fx.i.CancelRecord());
    EXPECT_EQ(fx.Add(0), ""); // 0 is the reset value: not looked for

    fx.Unchecked([&] { EXPECT_EQ(fx.Add(7), ""); });
    EXPECT_EQ(fx.t.Table().StoredCount(), 3);

    // Moving a row to another missing function is refused; to an existing one it posts.
    EXPECT_EQ(ErrorTextOf(fx.i.Set_IdentifireID(8)), kInvalid);
    EXPECT_EQ(S_OK, fx.i.CancelRecord());
    EXPECT_EQ(ErrorTextOf(fx.i.Set_IdentifireID(1)), "");
}

TEST(Descriptions, TextsOfARowWhoseFunctionIsGoneCanStillBeChanged)
{
    DescriptionFixture fx;
    ASSERT_EQ(fx.Add(2), "");
    const std::string description(512, 'd'), url(128, 'u');
    ASSERT_EQ(S_OK, fx.i.Set_Description(Bstr(description)));
    fx.Unchecked([&] {
        ASSERT_TRUE(fx.db->Functions->Table().Locate("ID", {TValue::OfInt(2)}));
        fx.db->Functions->Table().Delete();
    });
    EXPECT_EQ(ErrorTextOf(fx.i.Set_IdentifireURL(Bstr(url))), "");
    Bstr d, u;
    int32_t id = 0;
    ASSERT_EQ(S_OK, fx.i.Get_Description(d.out()));
    ASSERT_EQ(S_OK, fx.i.Get_IdentifireURL(u.out()));
    ASSERT_EQ(S_OK, fx.i.Get_IdentifireID(&id));
    EXPECT_EQ(d.str(), description);
    EXPECT_EQ(u.str(), url);
    EXPECT_EQ(id, 2);
}

TEST(Descriptions, TwoRowsMayDescribeOneFunction)
{
    DescriptionFixture fx;
    EXPECT_EQ(fx.Add(1), "");
    EXPECT_EQ(fx.Add(1), "");
    EXPECT_EQ(fx.t.Table().CountValue(fx.t.IdentifireIDField(), TValue::OfInt(1)), 2);
}
